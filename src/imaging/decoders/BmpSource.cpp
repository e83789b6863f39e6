// Bitmaps, by our own reader: their headers say how many bytes their pixels
// take, and only those are read.
#include "formats/BmpDecoder.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging::decoders {
namespace {

int CodeFor(formats::BmpError error) {
  switch (error) {
    case formats::BmpError::TooLarge:
      return kErrorInvalidSize;
    case formats::BmpError::Truncated:
    case formats::BmpError::BadPixelData:
      return kErrorCorrupt;
    default:
      return kErrorInvalidFormat;
  }
}

class BmpSource final : public SourceDecoder {
 public:
  BmpSource(SourceFile& file, const formats::BmpInfo& info) : file_(file) {
    info_.width = info.width;
    info_.height = info.height;
    info_.bitsPerPixel = info.bitsPerPixel;
  }

  std::vector<std::uint8_t> Icc() override { return {}; }

  std::expected<Picture, int> DecodeWhole(int, ColorRef, const Progress& progress) override {
    auto decoded = formats::DecodeBmp(file_.Bytes(), file_.Length());
    if (!decoded) return std::unexpected(CodeFor(decoded.error()));
    Picture picture;
    picture.width = decoded->info.width;
    picture.height = decoded->info.height;
    picture.bitsPerPixel = decoded->info.bitsPerPixel;
    picture.bgr = std::move(decoded->bgr);
    if (progress) progress(100);
    return picture;
  }

  int DecodeRows(int scale, ColorRef background, const RowSink& sink,
                 const Progress& progress) override {
    // The whole bitmap is decoded first: its rows may be stored either way up.
    const auto picture = DecodeWhole(scale, background, progress);
    if (!picture) return picture.error();
    if (!sink.start(picture->width, picture->height)) return kErrorCorrupt;
    for (int y = picture->height - 1; y >= 0; --y) sink.row(y, picture->row(y));
    return kImagingOk;
  }

 private:
  SourceFile& file_;
};

}  // namespace

bool IsBmp(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 'B' && head[1] == 'M';
}

int ReadBmp(SourceFile& file) {
  const auto needed = formats::BmpBytesNeeded(file.Bytes());
  if (!needed) return file.ReadUpTo(SourceFile::kHeadBytes);
  const std::uint64_t limit = *needed + SourceFile::kBitmapSlack;
  return file.ReadUpTo(limit > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit));
}

OpenedDecoder OpenBmp(SourceFile& file) {
  const auto info = formats::ReadBmpInfo(file.Bytes(), file.Length());
  if (!info) return std::unexpected(CodeFor(info.error()));
  return std::make_unique<BmpSource>(file, *info);
}

}  // namespace conveyor::imaging::decoders
