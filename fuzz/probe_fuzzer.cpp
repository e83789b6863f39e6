// The picture probe over arbitrary bytes, read through an in-memory stream.
#include <cstdint>
#include <cstdio>

#include "formats/PictureProbe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  const auto kind = conveyor::formats::ProbePictureStream(stream);
  std::fclose(stream);
  const int value = static_cast<int>(kind);
  if (value < 0 || value > 3) __builtin_trap();
  return 0;
}
