// Bitmaps, by our own reader: only their headers are held; their rows are
// read from the file a block at a time as they are wanted.
#include <algorithm>
#include <new>

#include "formats/BmpDecoder.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging::decoders {

int BmpErrorCode(formats::BmpError error) {
  switch (error) {
    case formats::BmpError::TooLarge:
      return kErrorInvalidSize;
    case formats::BmpError::Truncated:
    case formats::BmpError::BadPixelData:
      return kErrorCorrupt;
    case formats::BmpError::ReadFailed:
      return kErrorFileRead;
    default:
      return kErrorInvalidFormat;
  }
}

namespace {

// The file as the bitmap decoder pulls it: up to what its headers say its
// pixels need, and a little slack, and never past its length when opened.
formats::BmpFile BitmapOf(const SourceFile& file) {
  std::uint64_t readable = file.Length();
  if (const auto needed = formats::BmpBytesNeeded(file.Bytes()))
    readable = std::min(readable, *needed + SourceFile::kBitmapSlack);
  return {readable, file.Length(),
          [&file](std::uint64_t offset, std::span<std::uint8_t> into) -> std::int64_t {
            const auto got = file.ReadAt(offset, into);
            return got ? static_cast<std::int64_t>(*got) : -1;
          }};
}

class BmpSource final : public SourceDecoder {
 public:
  BmpSource(SourceFile& file, const formats::BmpInfo& info)
      : file_(file), decodeBytes_(info.decodeBytes) {
    info_.width = info.width;
    info_.height = info.height;
    info_.bitsPerPixel = info.bitsPerPixel;
  }

  std::vector<std::uint8_t> Icc() override { return {}; }

  // A block of rows read ahead and a row of output; a run-length encoded
  // bitmap its compressed bytes and its whole picture.
  std::uint64_t DecodeNeed(int) const override { return decodeBytes_; }

  std::expected<Picture, int> DecodeWhole(int, ColorRef, const Progress& progress) override {
    Picture picture;
    try {
      auto decoded = formats::DecodeBmp(BitmapOf(file_));
      if (!decoded) return std::unexpected(BmpErrorCode(decoded.error()));
      picture.width = decoded->info.width;
      picture.height = decoded->info.height;
      picture.bitsPerPixel = decoded->info.bitsPerPixel;
      picture.bgr = std::move(decoded->bgr);
    } catch (const std::bad_alloc&) {
      return std::unexpected(kErrorNoMemory);
    }
    if (progress) progress(100);
    return picture;
  }

  int DecodeRows(int scale, ColorRef background, const RowSink& sink,
                 const Progress& progress) override {
    (void)scale, (void)background;
    bool wanted = true;
    const auto decoded = formats::DecodeBmpRows(
        BitmapOf(file_),
        [&](const formats::BmpInfo& info) { return wanted = sink.start(info.width, info.height); },
        sink.row);
    if (!decoded) return BmpErrorCode(decoded.error());
    if (!wanted) return kErrorCorrupt;
    if (progress) progress(100);
    return kImagingOk;
  }

 private:
  SourceFile& file_;
  std::uint64_t decodeBytes_ = 0;
};

}  // namespace

bool IsBmp(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

// The head read when the file was opened holds every header and palette
// (formats::kBmpHeadBytes); the pixels are read as their rows are wanted.
int ReadBmp(SourceFile&) {
  static_assert(SourceFile::kHeadBytes >= formats::kBmpHeadBytes);
  return kImagingOk;
}

OpenedDecoder OpenBmp(SourceFile& file) {
  const auto info = formats::ReadBmpInfo(BitmapOf(file));
  if (!info) return std::unexpected(BmpErrorCode(info.error()));
  return std::make_unique<BmpSource>(file, *info);
}

}  // namespace conveyor::imaging::decoders
