// Camera raw files and TIFF pictures, through the picture module. A raw is
// made from its embedded preview when that is the whole frame as a JPEG at
// least as large as the target (the camera's own rendering, decoded as any
// JPEG is), else from LibRaw's demosaic, at half size where that still
// covers the target. Either way its rows come as the sensor lies, and the
// raw's own turn is applied once, by the conversion. LibRaw itself runs in
// a child process (conveyor-raw, imaging/RawChild.h): its headers are read
// there once, and its demosaic's rows come back over a pipe.
#include <cmath>
#include <new>

#include "formats/JpegReader.h"
#include "formats/StillFormat.h"
#include "imaging/RawChild.h"
#include "imaging/StillPictures.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging::decoders {
namespace {

using formats::StillFormat;

// Scales from here on decode the preview at DCT scale (scale - kPreview)/8.
constexpr int kPreview = 16;
constexpr int kHalf = 4;

struct RowTarget {
  int height;
  std::vector<std::uint8_t> bgr;
  const RowSink* sink;
};

void ToBgr(void* user, int y, const std::uint8_t* rgba) {
  auto& target = *static_cast<RowTarget*>(user);
  const std::size_t width = target.bgr.size() / 3;
  for (std::size_t x = 0; x < width; ++x) {
    target.bgr[x * 3] = rgba[x * 4 + 2];
    target.bgr[x * 3 + 1] = rgba[x * 4 + 1];
    target.bgr[x * 3 + 2] = rgba[x * 4];
  }
  const int row = target.height - 1 - y;
  if (row >= 0 && row < target.height) target.sink->row(row, target.bgr.data());
}

class RawSource final : public SourceDecoder {
 public:
  explicit RawSource(SourceFile& file) : file_(file) {}

  int Open() {
    const std::span<const std::uint8_t> bytes = file_.Bytes();
    auto child = RawChild::Start(RawChildProgram(), file_, rawchild::kInfo);
    if (!child) return child.error();
    rawchild::Info answer{};
    bool whole = child->Read(&answer, sizeof answer) && answer.magic == rawchild::kMagic &&
                 answer.exifBytes <= kMaxExifBytes;
    if (whole) {
      exif_.resize(answer.exifBytes);
      whole = child->Read(exif_.data(), exif_.size());
    }
    if (const int ended = child->Finish(); ended != kImagingOk) return ended;
    if (!whole) return kErrorRawDecoderStopped;
    if (answer.code == pictures::kStillNoMemory) return kErrorNoMemory;
    if (answer.code != pictures::kStillOk) return kErrorRawUnreadable;
    still_ = answer.still;
    need_ = answer.decodeNeed;
    needHalf_ = answer.decodeNeedHalf;
    if (still_.width <= 0 || still_.height <= 0) return kErrorRawUnreadable;
    info_.width = still_.width;
    info_.height = still_.height;
    info_.bitsPerPixel = 24;
    info_.still = StillFormat::kRaw;
    info_.format = "camera RAW";
    OpenPreview(bytes);
    return kImagingOk;
  }

  int Orientation(const formats::IfdReader*) const override { return still_.orientation; }

  std::uint32_t LoadExif(formats::IfdReader& reader) override {
    const std::vector<std::uint8_t> head = ExifAsJpegHead(exif_);
    return head.empty() ? 0 : reader.Load(std::span<const std::uint8_t>(head));
  }

  // The preview's profile (a camera set to Adobe RGB says so in it).
  std::vector<std::uint8_t> Icc() override {
    return preview_ ? formats::JpegIccProfile(previewBytes_) : std::vector<std::uint8_t>{};
  }

  int ScaleFor(int minWidth, int minHeight) const override {
    if (preview_) {
      const formats::JpegHeader& header = preview_->Header();
      if (header.width >= minWidth && header.height >= minHeight)
        return kPreview + formats::DctScaleFor(header.width, header.height, minWidth, minHeight);
    }
    if (still_.halves && (still_.width + 1) / 2 >= minWidth && (still_.height + 1) / 2 >= minHeight)
      return kHalf;
    return 8;
  }

  std::optional<std::pair<int, int>> ScaledSize(int scale) override {
    if (scale > kPreview && preview_) return preview_->ScaledSize(scale - kPreview);
    if (scale == kHalf && still_.halves)
      return std::pair{(still_.width + 1) / 2, (still_.height + 1) / 2};
    return std::pair{still_.width, still_.height};
  }

  // The preview as a JPEG's rows are decoded; else LibRaw's demosaic, as
  // the module says, and a row of B, G, R.
  std::uint64_t DecodeNeed(int scale) const override {
    if (scale > kPreview && preview_) {
      const std::uint64_t width =
          (static_cast<std::uint64_t>(preview_->Header().width) * (scale - kPreview) + 7) / 8;
      return preview_->Header().coefficientBytes + width * 3 * 16 * 4 + (std::uint64_t{1} << 20);
    }
    const std::uint64_t module = scale == kHalf ? needHalf_ : need_;
    return module + static_cast<std::uint64_t>(still_.width) * 3;
  }

  int DecodeRows(int scale, ColorRef, const RowSink& sink, const Progress& progress) override {
    if (scale > kPreview && preview_) return DecodePreview(scale - kPreview, sink, progress);
    const bool half = scale == kHalf && still_.halves;
    const int width = half ? (still_.width + 1) / 2 : still_.width;
    const int height = half ? (still_.height + 1) / 2 : still_.height;
    if (width > kMaxStillSide || height > kMaxStillSide) return kErrorInvalidSize;
    try {
      RowTarget target{height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * 3),
                       &sink};
      if (!sink.start(width, height)) return kErrorNoMemory;
      auto child =
          RawChild::Start(RawChildProgram(), file_, half ? rawchild::kHalf : rawchild::kWhole);
      if (!child) return child.error();
      // Each row as it comes: its number, then its RGBA pixels.
      std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
      std::int32_t code = pictures::kStillUnreadable;
      bool whole = false;
      for (std::int32_t y = 0; child->Read(&y, sizeof y);) {
        if (y == rawchild::kEnd) {
          whole = child->Read(&code, sizeof code);
          break;
        }
        if (y < 0 || y >= height || !child->Read(rgba.data(), rgba.size())) break;
        ToBgr(&target, y, rgba.data());
      }
      if (const int ended = child->Finish(); ended != kImagingOk) return ended;
      if (!whole) return kErrorRawDecoderStopped;
      if (code == pictures::kStillNoMemory) return kErrorNoMemory;
      if (code == pictures::kStillTooLarge) return kErrorNeedsTooMuchMemory;
      if (code != pictures::kStillOk) return kErrorCorrupt;
    } catch (const std::bad_alloc&) {
      return kErrorNoMemory;
    }
    if (progress) progress(100);
    return kImagingOk;
  }

 private:
  // The preview is taken when it is the whole frame: a JPEG whose sides
  // keep the raw's proportions (not a letterboxed or cropped thumbnail).
  void OpenPreview(std::span<const std::uint8_t> bytes) {
    if (still_.previewLength == 0 || still_.previewOffset >= bytes.size() ||
        still_.previewLength > bytes.size() - still_.previewOffset)
      return;
    previewBytes_ = bytes.subspan(static_cast<std::size_t>(still_.previewOffset),
                                  static_cast<std::size_t>(still_.previewLength));
    auto decoder = formats::JpegDecoder::Open(
        {previewBytes_, [](std::uint8_t*, std::size_t) -> std::size_t { return 0; }});
    if (!decoder) return;
    const formats::JpegHeader& header = decoder->Header();
    if (header.width <= 0 || header.height <= 0) return;
    const double ours = static_cast<double>(still_.width) / still_.height;
    const double theirs = static_cast<double>(header.width) / header.height;
    if (std::abs(ours - theirs) > ours * 0.02) return;
    preview_ = std::move(decoder);
  }

  int DecodePreview(int scale, const RowSink& sink, const Progress& progress) {
    const std::unique_ptr<JpegColour> colour =
        preview_->Header().components == 3 ? JpegColour::For(Icc(), 3) : nullptr;
    const bool decoded = DecodeJpegRows(*preview_, scale, colour.get(), sink, progress);
    return decoded ? kImagingOk : kErrorCorrupt;
  }

  // More than any camera writes (what an APP1 segment takes is kept).
  static constexpr std::uint32_t kMaxExifBytes = 16u << 20;

  SourceFile& file_;
  pictures::StillInfo still_;
  std::vector<std::uint8_t> exif_;
  std::uint64_t need_ = 0;
  std::uint64_t needHalf_ = 0;
  std::span<const std::uint8_t> previewBytes_;
  std::unique_ptr<formats::JpegDecoder> preview_;
};

}  // namespace

// A raw's head is its row's alone.
bool IsTiff(std::span<const std::uint8_t> head) {
  return formats::IsTiffHead(head) && !formats::IsRawHead(head);
}
bool IsRaw(std::span<const std::uint8_t> head) { return formats::IsRawHead(head); }

OpenedDecoder OpenRaw(SourceFile& file) {
  try {
    auto source = std::make_unique<RawSource>(file);
    if (const int code = source->Open(); code != kImagingOk) return std::unexpected(code);
    return source;
  } catch (const std::bad_alloc&) {
    return std::unexpected(kErrorNoMemory);
  }
}

OpenedDecoder OpenTiff(SourceFile& file) {
  OpenedDecoder opened = OpenStill(file, StillFormat::kTiff);
  if (!opened && opened.error() == kErrorRawUnreadable) return OpenRaw(file);
  return opened;
}

}  // namespace conveyor::imaging::decoders
