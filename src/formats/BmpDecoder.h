#pragma once

#include <cstddef>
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
  ReadFailed,    // the file could not be read
};

std::string_view Describe(BmpError error);

struct BmpInfo {
  int width = 0;
  int height = 0;  // always positive
  bool topDown = false;
  int bitsPerPixel = 0;  // as stored: 1, 2, 4, 8, 16, 24 or 32
  bool runLength = false;  // RLE4 or RLE8: decoded whole before its rows are handed on
  // The most that decoding its rows holds, in bytes: the block of rows read
  // ahead and a row of output, or a run-length encoded one's compressed
  // bytes and its whole picture.
  std::uint64_t decodeBytes = 0;
};

// A decoded bitmap: 24-bit pixels, rows bottom-up, B, G, R, rows packed
// (width * 3 bytes, no padding) as the JPEG writer takes them.
struct DecodedBitmap {
  BmpInfo info;
  PixelBytes bgr;
};

inline constexpr int kBmpMaxDimension = 32'768;
inline constexpr std::int64_t kBmpMaxPixels = std::int64_t{1} << 26;  // 192 MiB of 24-bit pixels
// Every header, bit-field mask and palette lies in a file's first bytes.
inline constexpr std::size_t kBmpHeadBytes = 2048;
// Uncompressed rows are read this many bytes at a time (one row at least):
// few reads, and a bottom-up file walked backwards stays cheap.
inline constexpr std::size_t kBmpReadBlock = std::size_t{1} << 20;

// A bitmap file as the decoder pulls it: its headers are read into memory,
// its pixels a block of rows at a time, where they are wanted.
struct BmpFile {
  // Nothing at or past this offset is read: a shorter file is cut short.
  std::uint64_t length = 0;
  // The whole file's length, when it goes on past `length` (0: it does not).
  std::uint64_t wholeLength = 0;
  // Reads into `into` from `offset` (below `length`): the count read, fewer
  // where the file ends sooner, -1 when it cannot be read.
  std::function<std::int64_t(std::uint64_t offset, std::span<std::uint8_t> into)> readAt;
};

// A file held in memory as a BmpFile (which must not outlive it).
BmpFile BmpInMemory(std::span<const std::uint8_t> file);

// Reads and checks the headers only.
std::expected<BmpInfo, BmpError> ReadBmpInfo(const BmpFile& file);
std::expected<BmpInfo, BmpError> ReadBmpInfo(std::span<const std::uint8_t> file);

// How many bytes of the file, from its start, the headers say the picture
// needs (headers, palette, pixel array); a decoder never looks further.
// Nothing when `head` is too short to say.
std::optional<std::uint64_t> BmpBytesNeeded(std::span<const std::uint8_t> head);

// Decodes a whole BMP file: BITMAPCOREHEADER, OS/2 2.x, INFO, V2..V5
// headers; 1, 2, 4, 8, 16, 24, 32 bits; RLE4, RLE8; bit fields; top-down
// rows. Every inconsistent value is refused, nothing is read outside the
// file.
std::expected<DecodedBitmap, BmpError> DecodeBmp(const BmpFile& file);
std::expected<DecodedBitmap, BmpError> DecodeBmp(std::span<const std::uint8_t> file);

// DecodeBmp a row at a time, top row first, holding neither the decoded
// picture nor the file's pixels (a run-length encoded one is decoded whole
// first): `start` learns the size (false: not wanted after all), `row`
// gets each row's B, G, R bytes with its number counted from the bottom.
// The same pixels as DecodeBmp, and the same refusals, though rows before
// a bad pixel, or before a part missing from a file cut short while it is
// read, may already have been handed over.
std::expected<BmpInfo, BmpError> DecodeBmpRows(
    const BmpFile& file, const std::function<bool(const BmpInfo&)>& start,
    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row);

}  // namespace conveyor::formats
