// The BMP decoder over arbitrary bytes: a decoded picture has exactly the
// pixels its header announces.
#include <cstdint>
#include <span>

#include "formats/BmpDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto decoded = conveyor::formats::DecodeBmp(std::span(data, size));
  if (decoded && decoded->bgr.size() != static_cast<std::size_t>(decoded->info.width) *
                                            static_cast<std::size_t>(decoded->info.height) * 3)
    __builtin_trap();
  return 0;
}
