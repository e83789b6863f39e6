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
    runLength_ = info.runLength;
  }

  std::vector<std::uint8_t> Icc() override { return {}; }

  // A run-length encoded bitmap is decoded whole; the others a row at a time.
  std::uint64_t DecodeNeed(int) const override {
    const auto width = static_cast<std::uint64_t>(info_.width);
    if (runLength_) return width * static_cast<std::uint64_t>(info_.height) * 3 + width * 3;
    return width * 3 * 2;
  }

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
    // Row by row from the file held in memory: the decoded picture is never
    // held whole.
    (void)scale, (void)background;
    bool wanted = true;
    const auto decoded = formats::DecodeBmpRows(
        file_.Bytes(), file_.Length(),
        [&](const formats::BmpInfo& info) { return wanted = sink.start(info.width, info.height); },
        sink.row);
    if (!decoded) return CodeFor(decoded.error());
    if (!wanted) return kErrorCorrupt;
    if (progress) progress(100);
    return kImagingOk;
  }

 private:
  SourceFile& file_;
  bool runLength_ = false;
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
