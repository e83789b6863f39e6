// JPEG decoding through our libjpeg glue (header, DCT scaling, gray and
// CMYK paths) over arbitrary bytes: a decoded picture has the pixels its
// size announces, and a failure is a clean "no picture". Opened once, the
// same picture comes at the size announced for its scale, row by row, and
// decodes exactly when the one-shot decoding does.
#include <cstdint>
#include <span>

#include "formats/JpegReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> jpeg(data, size);
  const auto header = conveyor::formats::ReadJpegHeader(jpeg);
  if (!header) return 0;
  // Keep each run small: the picture sizes a fuzzer invents can be huge.
  if (static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height) >
      (1u << 22))
    return 0;
  const int scale = size > 0 ? 1 + data[size - 1] % 8 : 8;
  const auto decoded = conveyor::formats::DecodeJpeg(jpeg, scale);
  if (decoded && decoded->bgr.size() != static_cast<std::size_t>(decoded->width) *
                                            static_cast<std::size_t>(decoded->height) * 3)
    __builtin_trap();
  const auto opened = conveyor::formats::JpegDecoder::Open({jpeg, {}});
  if (!opened) __builtin_trap();  // its headers were read above
  const auto scaled = opened->ScaledSize(scale);
  int height = -1, rows = 0;
  const bool ok = opened->DecodeRows(
      scale,
      [&](int w, int h) {
        if (!scaled || w != scaled->first || h != scaled->second) __builtin_trap();
        height = h;
        return true;
      },
      [&](int, const std::uint8_t*) { ++rows; });
  if (ok != decoded.has_value() || (ok && rows != height)) __builtin_trap();
  return 0;
}
