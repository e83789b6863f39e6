/*
 * Turns BMP pictures into packed B, G, R bytes, three to a pixel, with row 0 at the bottom.
 * Reading the info and decoding both start with ReadHeader, which fetches the first bytes and has
 * ParseHeader check them; the decoders then rely on the resulting Header without checking its
 * fields again. Uncompressed pixels are read a block of rows at a time and handed over top row
 * first, while run-length pictures are read and decoded whole. BmpBytesNeeded stands apart: it
 * works out a file's length from its first bytes without that validation.
 */
#include "formats/BmpDecoder.h"

#include <cstdlib>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <new>

#include "formats/ByteOrder.h"

namespace conveyor::formats {
namespace {

// The second header starts here, so a field at offset 4 of `dib` in ParseHeader is at offset 18 of
// the file, which is how BmpBytesNeeded reads it.
constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kCoreHeader = 12;
constexpr std::uint32_t kInfoHeader = 40;
// Pixels per metre above this (25,400 dpi) are not a real density.
constexpr std::int64_t kMaxDensity = 1'000'000;

// Values of the header's compression field. JPEG and PNG are named only so that ParseHeader can
// answer Unsupported for them, where an unknown number gives BadHeader.
enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6,
};

// The four bytes taken as two's complement: 0xFFFFFFFE is -2, which as a height means two rows
// stored top-down.
std::int32_t LoadS32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(LoadLE32(b, at));
}

// Where one colour sits in a 16- or 32-bit pixel. From() lets through only a non-empty, unbroken
// run of mask bits, so `bits` is 1 to 32 by the time Extract uses it.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  static std::expected<Channel, BmpError> From(std::uint32_t mask) {
    if (mask == 0) return std::unexpected(BmpError::BadHeader);
    Channel c;
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    // Refuses a mask with gaps. 0x7C00 shifted down by 10 is 0x1F, five ones in a row and five in
    // all; 0x5000 shifted by 12 is binary 101, one in a row but two in all.
    if (std::countr_one(mask >> c.shift) != c.bits) return std::unexpected(BmpError::BadHeader);
    return c;
  }
  std::uint8_t Extract(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    // Wide channels keep their top eight bits. Returning here also keeps the shift below from
    // reaching 32, which would be undefined for a full 32-bit mask.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const std::uint32_t max = (1u << bits) - 1;
    // Stretches the value to 0..255, rounded to nearest, so that the largest value becomes 255.
    // With 5 bits, 16 gives (16 * 255 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// What ParseHeader has checked. The palette is filled only for 8 bits per pixel or less and the
// channels only for 16 and 32; 24-bit pixels use neither.
struct Header {
  BmpInfo info;
  std::uint32_t compression = kRgb;
  std::uint32_t pixelOffset = 0;
  std::uint32_t headerSize = 0;
  std::uint32_t imageSize = 0;
  std::array<Channel, 3> channels{};                 // R, G, B for 16 and 32 bits
  std::vector<std::array<std::uint8_t, 3>> palette;  // B, G, R
};

// Stored rows are padded to a multiple of four bytes: 5 pixels of 24 bits are 120 bits, (120 + 31)
// / 32 = 4 words, so 16 bytes, the last one padding. The product is taken in 64 bits so a wide row
// cannot overflow it.
std::uint64_t StrideOf(const BmpInfo& info) {
  return (std::uint64_t{static_cast<std::uint32_t>(info.width)} * info.bitsPerPixel + 31) / 32 * 4;
}

// Stored rows read at once: a block of about kBmpReadBlock bytes.
int RowsPerBlock(const BmpInfo& info) {
  // At least one row, so that a row longer than the block is still read, and at most the picture's
  // height.
  const std::uint64_t rows = std::max<std::uint64_t>(kBmpReadBlock / StrideOf(info), 1);
  return static_cast<int>(std::min<std::uint64_t>(rows, static_cast<std::uint64_t>(info.height)));
}

// What decoding the rows holds beside the headers (see BmpInfo).
std::uint64_t DecodeBytesOf(const BmpInfo& info, std::uint64_t streamBytes) {
  // Mirrors what DecodeBmpRows allocates: for run lengths the compressed bytes and the whole
  // picture, otherwise one block of stored rows and one decoded row. Change the two together.
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(info.width) * 3;
  if (info.runLength) return streamBytes + rowBytes * static_cast<std::uint64_t>(info.height);
  return StrideOf(info) * static_cast<std::uint64_t>(RowsPerBlock(info)) + rowBytes;
}

// `head` is the file's first bytes (all of them when it is shorter than
// kBmpHeadBytes), `length` how far it may be read.
std::expected<Header, BmpError> ParseHeader(std::span<const std::uint8_t> head,
                                            std::uint64_t length, std::uint64_t wholeLength) {
  // 18 bytes reach to the end of the header size field at offset 14, the last one read before that
  // size itself is checked against `head`.
  if (head.size() < kFileHeader + 4 || head[0] != 'B' || head[1] != 'M')
    return std::unexpected(BmpError::NotBitmap);
  Header h;
  const std::uint32_t declaredSize = LoadLE32(head, 2);
  // A declared size of 0 passes as not given. Any other is held against the larger of the two
  // lengths, so a file that may be read only in part is not refused for stating its full size.
  if (declaredSize != 0 && declaredSize > std::max(wholeLength, length))
    return std::unexpected(BmpError::Truncated);
  h.pixelOffset = LoadLE32(head, 10);
  h.headerSize = LoadLE32(head, 14);
  switch (h.headerSize) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      break;
    default:
      return std::unexpected(BmpError::BadHeader);
  }
  if (!FitsIn(head.size(), kFileHeader, h.headerSize)) return std::unexpected(BmpError::Truncated);
  if (h.pixelOffset < kFileHeader + h.headerSize) return std::unexpected(BmpError::BadHeader);
  // Later code subtracts pixelOffset from the length in unsigned arithmetic, here and in
  // ReadStream; this check keeps that from wrapping round.
  if (h.pixelOffset > length) return std::unexpected(BmpError::Truncated);
  const auto dib = head.subspan(kFileHeader, h.headerSize);

  // 64 bits wide so that negating a height of -2147483648 and multiplying width by height cannot
  // overflow before the limits are checked.
  std::int64_t width, height;
  std::uint32_t planes, bits, colorsUsed = 0;
  if (h.headerSize == kCoreHeader) {
    width = LoadLE16(dib, 4);
    height = static_cast<std::int16_t>(LoadLE16(dib, 6));
    planes = LoadLE16(dib, 8);
    bits = LoadLE16(dib, 10);
  } else {
    width = LoadS32(dib, 4);
    height = LoadS32(dib, 8);
    planes = LoadLE16(dib, 12);
    bits = LoadLE16(dib, 14);
    // Each field is read only if the header is long enough to hold it. Of the sizes accepted above
    // only 16 falls short, and it keeps the defaults: no compression, no stated image size, a full
    // palette.
    if (h.headerSize >= 20) h.compression = LoadLE32(dib, 16);
    if (h.headerSize >= 24) h.imageSize = LoadLE32(dib, 20);
    if (h.headerSize >= 32) {
      const std::int64_t xDensity = LoadS32(dib, 24), yDensity = LoadS32(dib, 28);
      if (xDensity < 0 || yDensity < 0 || xDensity > kMaxDensity || yDensity > kMaxDensity)
        return std::unexpected(BmpError::BadHeader);
    }
    if (h.headerSize >= 36) colorsUsed = LoadLE32(dib, 32);
  }
  if (planes != 1) return std::unexpected(BmpError::BadHeader);
  switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return std::unexpected(BmpError::BadHeader);
  }
  if (width <= 0 || height == 0) return std::unexpected(BmpError::BadHeader);
  // Must be noted before the next line drops the sign: -480 becomes 480 rows stored top first.
  // Afterwards the height is positive everywhere.
  h.info.topDown = height < 0;
  if (height < 0) height = -height;
  if (width > kBmpMaxDimension || height > kBmpMaxDimension || width * height > kBmpMaxPixels)
    return std::unexpected(BmpError::TooLarge);
  h.info.width = static_cast<int>(width);
  h.info.height = static_cast<int>(height);
  h.info.bitsPerPixel = static_cast<int>(bits);

  // OS/2 2.x headers number their Huffman (3) and RLE24 (4) differently.
  const bool os2 = h.headerSize == 16 || h.headerSize == 64;
  // Run lengths are accepted only at their own depth, 8 or 4 bits, so DecodeRle can count on a
  // palette being there. Both kinds must also be bottom-up.
  switch (h.compression) {
    case kRgb:
      break;
    case kRle8:
      if (bits != 8 || h.info.topDown) return std::unexpected(BmpError::BadHeader);
      h.info.runLength = true;
      break;
    case kRle4:
      if (bits != 4 || h.info.topDown) return std::unexpected(BmpError::BadHeader);
      h.info.runLength = true;
      break;
    case kBitFields:
    case kAlphaBitFields:
      if (os2) return std::unexpected(BmpError::Unsupported);
      if (bits != 16 && bits != 32) return std::unexpected(BmpError::BadHeader);
      break;
    case kJpeg:
    case kPng:
      return std::unexpected(BmpError::Unsupported);
    default:
      return std::unexpected(BmpError::BadHeader);
  }

  std::size_t tableAt = kFileHeader + h.headerSize;
  if (bits == 16 || bits == 32) {
    // Masks used when the file gives none: five bits a colour in 16-bit pixels, eight in 32-bit
    // ones. The bits left over on top are ignored.
    std::array<std::uint32_t, 3> masks = bits == 16
                                             ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                             : std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
      // One offset serves both layouts. Headers of 52 bytes or more hold the masks from their byte
      // 40 on and were already checked to fit; after a 40-byte header they come next in the file
      // and need the check below.
      std::size_t masksAt = kFileHeader + 40;  // inside V2+ headers, else right after INFO
      if (h.headerSize == kInfoHeader) {
        const std::size_t count = h.compression == kAlphaBitFields ? 4 : 3;
        if (!FitsIn(head.size(), masksAt, 4 * count)) return std::unexpected(BmpError::Truncated);
        tableAt += 4 * count;
      } else if (h.headerSize < 52) {
        return std::unexpected(BmpError::BadHeader);
      }
      // Only red, green and blue are loaded. A fourth, alpha mask has to be present after a
      // 40-byte header but its value is not used.
      for (int i = 0; i < 3; ++i) masks[i] = LoadLE32(head, masksAt + 4 * i);
      if ((masks[0] & masks[1]) || (masks[0] & masks[2]) || (masks[1] & masks[2]))
        return std::unexpected(BmpError::BadHeader);
      // A 16-bit pixel has nothing above bit 15, so a mask reaching there would select bits that
      // do not exist.
      if (bits == 16 && ((masks[0] | masks[1] | masks[2]) >> 16) != 0)
        return std::unexpected(BmpError::BadHeader);
    }
    for (int i = 0; i < 3; ++i) {
      auto channel = Channel::From(masks[i]);
      if (!channel) return std::unexpected(channel.error());
      h.channels[i] = *channel;
    }
  }

  if (bits <= 8) {
    const std::uint32_t maxColors = 1u << bits;
    if (colorsUsed > maxColors) return std::unexpected(BmpError::BadHeader);
    // Zero colours used means a full palette: 256 entries at 8 bits, 2 at 1 bit.
    const std::uint32_t colors = colorsUsed == 0 ? maxColors : colorsUsed;
    // The 12-byte header has three-byte B, G, R entries; the others have a fourth byte, which is
    // skipped.
    const std::size_t entry = h.headerSize == kCoreHeader ? 3 : 4;
    // The palette ends where the pixels start at the latest; it may be cut
    // short there (entries past it are black).
    const std::size_t end = std::min<std::size_t>(tableAt + colors * entry,
                                                  std::max<std::size_t>(h.pixelOffset, tableAt));
    if (!FitsIn(head.size(), tableAt, end - tableAt)) return std::unexpected(BmpError::Truncated);
    // Whole entries only. With a 40-byte header, 8 bits and pixels starting at 118, the table runs
    // from 54 to 118: 64 bytes, so 16 entries although 256 were due.
    const std::size_t available = (end - tableAt) / entry;
    if (available == 0) return std::unexpected(BmpError::BadHeader);
    h.palette.resize(available);
    for (std::size_t i = 0; i < available; ++i)
      h.palette[i] = {head[tableAt + i * entry], head[tableAt + i * entry + 1],
                      head[tableAt + i * entry + 2]};
  }
  if (h.imageSize != 0 && h.imageSize > length - h.pixelOffset)
    return std::unexpected(BmpError::Truncated);
  // Without a stated size the compressed bytes are taken to run to the end of the file, as
  // ReadStream does too.
  const std::uint64_t streamBytes = h.imageSize != 0 ? h.imageSize : length - h.pixelOffset;
  h.info.decodeBytes = DecodeBytesOf(h.info, streamBytes);
  return h;
}

// Reads the first bytes of `file` and parses its headers from them.
std::expected<Header, BmpError> ReadHeader(const BmpFile& file) {
  // Left uninitialised: only the first `held` bytes, those really read, are passed on to
  // ParseHeader.
  std::array<std::uint8_t, kBmpHeadBytes> head;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), file.length));
  const std::int64_t got = file.readAt(0, std::span(head).first(wanted));
  // Has to come before the unsigned conversion below, which would turn a negative result into a
  // huge count.
  if (got < 0) return std::unexpected(BmpError::ReadFailed);
  const auto held = static_cast<std::size_t>(std::min<std::uint64_t>(got, wanted));
  // A file cut short meanwhile ends where its reading did.
  const std::uint64_t length = held < wanted ? held : file.length;
  return ParseHeader(std::span(head).first(held), length, file.wholeLength);
}

// The whole picture DecodeRle writes into. It keeps a reference to the BmpInfo, so the Header it
// came from must outlive it, and Row must not be used after Take has moved the bytes out.
class Output {
 public:
  Output(const BmpInfo& info)
      : info_(info), bgr_(static_cast<std::size_t>(info.width) * info.height * 3, 0) {}
  // Row y counted from the top of the picture as stored.
  std::uint8_t* Row(int storedRow) {
    // The buffer's row 0 is the bottom of the picture. In a top-down one of 4 rows, stored row 0
    // goes to row 3; bottom-up rows keep their number.
    const int bottomUpRow = info_.topDown ? info_.height - 1 - storedRow : storedRow;
    return &bgr_[static_cast<std::size_t>(bottomUpRow) * info_.width * 3];
  }
  PixelBytes Take() { return std::move(bgr_); }

 private:
  const BmpInfo& info_;
  PixelBytes bgr_;  // zero-filled: RLE may skip pixels
};

// False, with nothing written, when the index lies past the palette's entries; both decoders then
// give BadPixelData.
bool PutIndex(const Header& h, std::uint8_t* pixel, std::uint32_t index) {
  if (index >= h.palette.size()) return false;
  pixel[0] = h.palette[index][0];
  pixel[1] = h.palette[index][1];
  pixel[2] = h.palette[index][2];
  return true;
}

// One stored row of an uncompressed pixel array (`src`, its stride long)
// into `dst`, B, G, R.
std::expected<void, BmpError> DecodeStoredRow(const Header& h, std::span<const std::uint8_t> src,
                                              std::uint8_t* dst) {
  const BmpInfo& info = h.info;
  for (int x = 0; x < info.width; ++x, dst += 3) {
    switch (info.bitsPerPixel) {
      case 1:
      case 2:
      case 4:
      case 8: {
        const int bits = info.bitsPerPixel;
        const std::size_t bit = static_cast<std::size_t>(x) * bits;
        // The leftmost pixel is in a byte's highest bits. At 4 bits, x = 2 starts at bit 8 and
        // shifts byte 1 down by 4; x = 3 starts at bit 12 and shifts it by 0.
        const std::uint32_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (!PutIndex(h, dst, index)) return std::unexpected(BmpError::BadPixelData);
        break;
      }
      case 16:
      case 32: {
        const std::uint32_t pixel =
            info.bitsPerPixel == 16 ? LoadLE16(src, x * 2u) : LoadLE32(src, x * 4u);
        // The channels are kept R, G, B but the output is B, G, R, hence the reversed order.
        dst[0] = h.channels[2].Extract(pixel);
        dst[1] = h.channels[1].Extract(pixel);
        dst[2] = h.channels[0].Extract(pixel);
        break;
      }
      default:  // 24
        std::copy_n(&src[x * 3u], 3, dst);
    }
  }
  return {};
}

// An uncompressed pixel array's rows, top row first, read a block of rows
// at a time: a bottom-up one's blocks from the end of the file backwards.
// `start` is called once the array is known to lie inside the file.
std::expected<void, BmpError> DecodeUncompressedRows(
    const Header& h, const BmpFile& file, const std::function<bool()>& start,
    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row) {
  const BmpInfo& info = h.info;
  const std::uint64_t stride = StrideOf(info);
  if (!FitsIn(file.length, h.pixelOffset, stride * static_cast<std::uint64_t>(info.height)))
    return std::unexpected(BmpError::Truncated);
  // A refusal by `start` is not an error: the call succeeds without giving a row.
  if (!start()) return {};
  const int blockRows = RowsPerBlock(info);
  const auto block =
      std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(stride) * blockRows);
  // One buffer reused for every row, so the pointer given to `row` holds that row only during the
  // call.
  const auto out =
      std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(info.width) * 3);
  for (int fromTop = 0; fromTop < info.height; fromTop += blockRows) {
    const int rows = std::min(blockRows, info.height - fromTop);
    // For a bottom-up picture of 10 rows in blocks of 4, the blocks start at stored rows 6, 2 and
    // 0, the last with 2 rows. The output thus still runs from the top down.
    const int firstStored = info.topDown ? fromTop : info.height - fromTop - rows;
    const std::span into(block.get(), static_cast<std::size_t>(stride) * rows);
    const std::int64_t got = file.readAt(h.pixelOffset + stride * firstStored, into);
    if (got < 0) return std::unexpected(BmpError::ReadFailed);
    for (int i = 0; i < rows; ++i) {
      // Bottom-up blocks are walked from their last row, which needs the whole block: after a
      // short read no row of that block is given.
      const int inBlock = info.topDown ? i : rows - 1 - i;
      // A file cut short while read: the rows before the missing part are given.
      if (static_cast<std::uint64_t>(got) < stride * (inBlock + 1u))
        return std::unexpected(BmpError::Truncated);
      if (auto done = DecodeStoredRow(h, into.subspan(stride * inBlock, stride), out.get()); !done)
        return done;
      // Rows are numbered from the bottom whatever the stored order, so the numbers count down
      // from height - 1 to 0.
      row(info.height - 1 - fromTop - i, out.get());
    }
  }
  return {};
}

// RLE8 and RLE4 (always bottom-up) from its compressed bytes, `stream`.
// Pixels a stream skips stay black; a run or a move past the picture is
// refused.
std::expected<void, BmpError> DecodeRle(const Header& h, std::span<const std::uint8_t> stream,
                                        Output& out) {
  const BmpInfo& info = h.info;
  const bool four = h.compression == kRle4;
  std::size_t at = 0;
  const std::size_t end = stream.size();
  int x = 0, y = 0;
  // Every pixel is written through here, so this one check keeps all writes inside the picture. x
  // may equal the width after a full row; that is refused only if another pixel follows.
  auto put = [&](std::uint32_t index) -> bool {
    if (x >= info.width || y >= info.height) return false;
    if (!PutIndex(h, out.Row(y) + static_cast<std::size_t>(x) * 3, index)) return false;
    ++x;
    return true;
  };
  // Ends after the last row even when the stream has no end-of-bitmap mark. `at` never passes
  // `end`, so the unsigned differences below cannot wrap.
  while (y < info.height) {
    if (end - at < 2) return std::unexpected(BmpError::Truncated);
    const std::uint8_t count = stream[at], value = stream[at + 1];
    at += 2;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        // In RLE4 the byte's two halves alternate, high one first: a count of 5 with 0x1A gives 1,
        // A, 1, A, 1.
        const std::uint32_t index = four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value;
        if (!put(index)) return std::unexpected(BmpError::BadPixelData);
      }
      continue;
    }
    switch (value) {
      case 0:
        x = 0;
        ++y;
        break;  // end of line
      case 1:
        return {};  // end of bitmap
      case 2: {     // delta
        if (end - at < 2) return std::unexpected(BmpError::Truncated);
        x += stream[at];
        y += stream[at + 1];
        at += 2;
        // Landing exactly on the width or height is allowed, since nothing is written there. A y
        // equal to the height ends the loop.
        if (x > info.width || y > info.height) return std::unexpected(BmpError::BadPixelData);
        break;
      }
      default: {  // absolute run of `value` pixels
        const std::size_t bytes = four ? (value + 1u) / 2 : value;
        // Absolute runs are padded to an even number of bytes: 5 pixels in RLE4 take 3 bytes and
        // occupy 4. The padding must be present too, even at the end of the stream.
        const std::size_t padded = bytes + bytes % 2;
        if (end - at < padded) return std::unexpected(BmpError::Truncated);
        for (int i = 0; i < value; ++i) {
          const std::uint8_t b = stream[at + (four ? i / 2 : i)];
          const std::uint32_t index = four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b;
          if (!put(index)) return std::unexpected(BmpError::BadPixelData);
        }
        at += padded;
      }
    }
  }
  return {};
}

// A run-length encoded bitmap's compressed bytes: as many as its header
// says, or up to the end of the file. One cut short while read gives what
// it has, and its stream ends there.
std::expected<PixelBytes, BmpError> ReadStream(const Header& h, const BmpFile& file) {
  const std::uint64_t bytes = h.imageSize != 0 ? h.imageSize : file.length - h.pixelOffset;
  // The size cannot exceed the file's stated length: ParseHeader refused an image size reaching
  // past it.
  PixelBytes stream(static_cast<std::size_t>(bytes));
  const std::int64_t got = file.readAt(h.pixelOffset, stream);
  if (got < 0) return std::unexpected(BmpError::ReadFailed);
  stream.resize(std::min<std::uint64_t>(stream.size(), static_cast<std::uint64_t>(got)));
  return stream;
}

}  // namespace

std::string_view Describe(BmpError error) {
  switch (error) {
    case BmpError::NotBitmap:
      return "not a BMP file";
    case BmpError::BadHeader:
      return "invalid BMP header";
    case BmpError::Unsupported:
      return "unsupported BMP variant";
    case BmpError::TooLarge:
      return "BMP dimensions too large";
    case BmpError::Truncated:
      return "BMP file is cut short";
    case BmpError::BadPixelData:
      return "invalid BMP pixel data";
    case BmpError::ReadFailed:
      return "BMP file could not be read";
  }
  return "BMP error";
}

// The reader holds the span, not a copy, so the bytes must outlive the BmpFile. With a whole
// length of 0, ParseHeader goes by the span's size.
BmpFile BmpInMemory(std::span<const std::uint8_t> file) {
  return {file.size(), 0, [file](std::uint64_t offset, std::span<std::uint8_t> into) {
            // Reading at or past the end gives 0 bytes, and the subtraction below cannot wrap.
            if (offset >= file.size()) return std::int64_t{0};
            const auto count = std::min<std::uint64_t>(into.size(), file.size() - offset);
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
            return static_cast<std::int64_t>(count);
          }};
}

// Looks at the headers alone. Success does not promise that the pixels are all there or can be
// decoded.
std::expected<BmpInfo, BmpError> ReadBmpInfo(const BmpFile& file) {
  auto header = ReadHeader(file);
  if (!header) return std::unexpected(header.error());
  return header->info;
}

std::expected<BmpInfo, BmpError> ReadBmpInfo(std::span<const std::uint8_t> file) {
  return ReadBmpInfo(BmpInMemory(file));
}

std::expected<DecodedBitmap, BmpError> DecodeBmp(const BmpFile& file) {
  auto header = ReadHeader(file);
  if (!header) return std::unexpected(header.error());
  if (header->info.runLength) {
    // The compressed bytes, held while decoded.
    auto stream = ReadStream(*header, file);
    if (!stream) return std::unexpected(stream.error());
    Output out(header->info);
    if (auto decoded = DecodeRle(*header, *stream, out); !decoded)
      return std::unexpected(decoded.error());
    return DecodedBitmap{header->info, out.Take()};
  }
  // Every row is written: no need to clear it first.
  DecodedBitmap decoded{header->info, PixelBytes(static_cast<std::size_t>(header->info.width) *
                                                 header->info.height * 3)};
  const auto rowBytes = static_cast<std::size_t>(decoded.info.width) * 3;
  const auto done = DecodeUncompressedRows(
      *header, file, [] { return true; },
      [&](int bottomUpRow, const std::uint8_t* bgr) {
        // Rows arrive top first but are stored by their bottom-up number, giving the same layout
        // as Output.
        std::copy_n(bgr, rowBytes, &decoded.bgr[static_cast<std::size_t>(bottomUpRow) * rowBytes]);
      });
  if (!done) return std::unexpected(done.error());
  return decoded;
}

std::expected<DecodedBitmap, BmpError> DecodeBmp(std::span<const std::uint8_t> file) {
  return DecodeBmp(BmpInMemory(file));
}

std::expected<BmpInfo, BmpError> DecodeBmpRows(
    const BmpFile& file, const std::function<bool(const BmpInfo&)>& start,
    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row) {
  auto header = ReadHeader(file);
  if (!header) return std::unexpected(header.error());
  const BmpInfo& info = header->info;
  if (info.runLength) {
    // A run may jump anywhere: decoded whole, then handed over.
    PixelBytes bgr;
    {
      auto stream = ReadStream(*header, file);
      if (!stream) return std::unexpected(stream.error());
      Output out(info);
      if (auto decoded = DecodeRle(*header, *stream, out); !decoded)
        return std::unexpected(decoded.error());
      // Taken out of the inner block so that the compressed bytes are freed before any row is
      // handed over.
      bgr = out.Take();
    }
    // Called only after decoding succeeded, so a damaged run-length picture fails without `start`
    // or `row` being called. If it declines, the info is still returned.
    if (!start(info)) return info;
    const auto rowBytes = static_cast<std::size_t>(info.width) * 3;
    for (int y = info.height - 1; y >= 0; --y) row(y, &bgr[static_cast<std::size_t>(y) * rowBytes]);
    return info;
  }
  // Here an error can come after `start` and some rows, so a caller must be ready to drop what it
  // was given.
  const auto done = DecodeUncompressedRows(
      *header, file, [&] { return start(info); }, row);
  if (!done) return std::unexpected(done.error());
  return info;
}

// Estimates the file's length from its first bytes; nothing is returned when they are too few or
// not a BMP's. Fields are read at file offsets and are not checked as ParseHeader does.
std::optional<std::uint64_t> BmpBytesNeeded(std::span<const std::uint8_t> head) {
  if (head.size() < kFileHeader + 16 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  const std::uint64_t pixelOffset = LoadLE32(head, 10);
  const std::uint32_t headerSize = LoadLE32(head, 14);
  std::uint64_t width, height, bits;
  std::uint32_t compression = kRgb, imageSize = 0;
  if (headerSize == kCoreHeader) {
    width = LoadLE16(head, 18);
    height = static_cast<std::uint64_t>(std::abs(static_cast<std::int16_t>(LoadLE16(head, 20))));
    bits = LoadLE16(head, 24);
  } else {
    if (head.size() < kFileHeader + 24) return std::nullopt;
    // Widened to 64 bits first, because the smallest 32-bit number has no positive counterpart in
    // 32 bits.
    width = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(LoadS32(head, 18))));
    height = static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(LoadS32(head, 22))));
    bits = LoadLE16(head, 28);
    if (headerSize >= 20) compression = LoadLE32(head, 30);
    if (headerSize >= 24) imageSize = LoadLE32(head, 34);
  }
  const std::uint64_t stride = (width * bits + 31) / 32 * 4;
  if (compression == kRle8 || compression == kRle4) {
    // Runs of one pixel cost two bytes, each row ends with two more: an
    // honest encoder never needs more than that.
    const std::uint64_t bound = (2 * width + 4) * height + 2;
    // The bound caps a stated size as well: at 100 by 50 pixels it is 204 * 50 + 2 = 10202, so a
    // stated 1000000 counts as 10202 and a stated 3000 stays.
    return pixelOffset + (imageSize != 0 ? std::min<std::uint64_t>(imageSize, bound) : bound);
  }
  // For 101 by 50 pixels of 24 bits starting at 54, the stride is 304 and the result 54 + 15200 =
  // 15254. The stated image size plays no part here.
  return pixelOffset + stride * height;
}

}  // namespace conveyor::formats
