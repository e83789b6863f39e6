// The Exif directory reader over arbitrary bytes: load, then walk every
// entry; each entry's data must lie inside the reader's TIFF data.
#include <cstdint>
#include <cstdio>

#include "formats/IfdReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  conveyor::formats::IfdReader reader;
  const std::uint32_t total = reader.Load(stream);
  std::fclose(stream);
  if (total == 0) {
    if (reader.Loaded()) __builtin_trap();
    return 0;
  }
  const auto tiff = reader.TiffStart();
  conveyor::formats::IfdCursor cursor;
  std::uint32_t walked = 0;
  while (reader.Next(cursor)) {
    if (++walked > total) __builtin_trap();  // the walk must end
    if (!cursor.data.empty() &&
        (cursor.data.data() < tiff.data() ||
         cursor.data.data() + cursor.data.size() > tiff.data() + tiff.size()))
      __builtin_trap();
  }
  return 0;
}
