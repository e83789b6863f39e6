#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "formats/PixelBytes.h"

namespace conveyor::formats {

enum class BmpError {
  NotBitmap,     // no "BM", or too short for the headers
  BadHeader,     // a header field out of range (size, planes, depth, density, ...)
  Unsupported,   // a valid but unsupported form (embedded JPEG/PNG, Huffman, RLE24)
  TooLarge,      // dimensions beyond what the decoder accepts
  Truncated,     // pixel data or palette missing from the file
  BadPixelData,  // an RLE stream or palette index that does not fit the picture
};

std::string_view Describe(BmpError error);

struct BmpInfo {
  int width = 0;
  int height = 0;  // always positive
  bool topDown = false;
  int bitsPerPixel = 0;  // as stored: 1, 2, 4, 8, 16, 24 or 32
  bool runLength = false;  // RLE4 or RLE8: decoded whole before its rows are handed on
};

// A decoded bitmap: 24-bit pixels, rows bottom-up, B, G, R, rows packed
// (width * 3 bytes, no padding) as the JPEG writer takes them.
struct DecodedBitmap {
  BmpInfo info;
  PixelBytes bgr;
};

inline constexpr int kBmpMaxDimension = 32'768;
inline constexpr std::int64_t kBmpMaxPixels = std::int64_t{1} << 26;  // 192 MiB of 24-bit pixels

// Reads and checks the headers only.
// `wholeLength` is the file's length when `file` holds only its first part
// (0: all of it).
std::expected<BmpInfo, BmpError> ReadBmpInfo(std::span<const std::uint8_t> file,
                                             std::uint64_t wholeLength = 0);

// How many bytes of the file, from its start, the headers say the picture
// needs (headers, palette, pixel array); a decoder never looks further.
// Nothing when `head` is too short to say.
std::optional<std::uint64_t> BmpBytesNeeded(std::span<const std::uint8_t> head);

// Decodes a whole BMP file held in memory: BITMAPCOREHEADER, OS/2 2.x,
// INFO, V2..V5 headers; 1, 2, 4, 8, 16, 24, 32 bits; RLE4, RLE8; bit
// fields; top-down rows. Every inconsistent value is refused, nothing is
// read outside `file`.
std::expected<DecodedBitmap, BmpError> DecodeBmp(std::span<const std::uint8_t> file,
                                                 std::uint64_t wholeLength = 0);

// DecodeBmp a row at a time, top row first, without holding the decoded
// picture (a run-length encoded one is decoded whole first): `start`
// learns the size (false: not wanted after all), `row` gets each row's
// B, G, R bytes with its number counted from the bottom. The same pixels
// as DecodeBmp, and the same refusals, though rows before a bad pixel may
// already have been handed over.
std::expected<BmpInfo, BmpError> DecodeBmpRows(
    std::span<const std::uint8_t> file, std::uint64_t wholeLength,
    const std::function<bool(const BmpInfo&)>& start,
    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row);

}  // namespace conveyor::formats
