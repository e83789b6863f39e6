// The TIFF decoder's glue (libtiff from memory) over arbitrary bytes, taken as that format whatever
// their head says, opened once and asked everything: a picture that decodes hands over exactly its
// announced rows, each once, in order, and says what it holds first.
#include <cstddef>
#include <cstdint>

#include "StillAsFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::DecodeAsStill(conveyor::formats::StillFormat::kTiff, data, size);
}
