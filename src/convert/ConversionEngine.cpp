#include "convert/ConversionEngine.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include "convert/Numbering.h"
#include "convert/SourceFailure.h"
#include "files/SafeFiles.h"
#include "formats/IfdReader.h"
#include "formats/JpegWriter.h"
#include "formats/PictureProbe.h"
#include "imaging/AreaStream.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "imaging/SourceDecoder.h"
#include "imaging/StillPictures.h"

namespace conveyor::convert {
namespace {

static_assert(kMaxBitmapSide == imaging::kMaxStillSide, "the limit said for the picture module's formats");

// Sizes the automatic choice keeps as they are, landscape and portrait.
constexpr std::array<std::array<float, 2>, 16> kCameraSizes = {{
    {1800, 1200},
    {1200, 1800},
    {2544, 1904},
    {1904, 2544},
    {1984, 1488},
    {1488, 1984},
    {1024, 768},
    {768, 1024},
    {1280, 960},
    {960, 1280},
    {640, 480},
    {480, 640},
    {1600, 1200},
    {1200, 1600},
    {2048, 1536},
    {1536, 2048},
}};

constexpr float kFixedFrameHeight = 480;

struct Plan {
  float width, height;        // the frame, after the automatic choice
  float newWidth, newHeight;  // the scaled picture inside it
};

// Steps 1, 2 and 4 of fitting: all in single precision, as the sizes were
// always computed.
Plan PlanFit(float sourceWidth, float sourceHeight, float width, float height, bool automatic) {
  Plan plan{width, height, 0, 0};
  bool keep = false;
  if (automatic && height != kFixedFrameHeight) {
    for (const auto& size : kCameraSizes)
      if (sourceWidth == size[0] && sourceHeight == size[1]) keep = true;
    if (keep) {
      plan.width = plan.newWidth = sourceWidth;
      plan.height = plan.newHeight = sourceHeight;
    } else if (sourceWidth < 1600 && sourceHeight < 1200) {
      plan.width = 640, plan.height = 480;
    } else if ((sourceWidth < 2048 && sourceHeight >= 1200 && sourceHeight < 1536) ||
               (sourceWidth >= 1600 && sourceWidth < 2048 && sourceHeight < 1200)) {
      plan.width = 1600, plan.height = 1200;
    } else {
      plan.width = 2048, plan.height = 1536;
    }
  }
  if (!keep) {
    const float rw = plan.width / sourceWidth;
    const float rh = plan.height / sourceHeight;
    if (rh < rw) {
      plan.newWidth = sourceWidth * rh;
      plan.newHeight = plan.height;
    } else {
      plan.newWidth = plan.width;
      plan.newHeight = sourceHeight * rw;
    }
  }
  if (plan.newWidth < 1) plan.newWidth += 1;
  if (plan.newHeight < 1) plan.newHeight += 1;
  return plan;
}

Failure Stopped() {
  Failure failure;
  failure.kind = FailureKind::kStopped;
  return failure;
}

Failure About(const std::filesystem::path& source, Failure failure) {
  failure.file = source;
  return failure;
}

// A source that --size copy does not take as it is.
Failure CopyRefused(const std::filesystem::path& source, FailureKind kind, int code) {
  Failure failure;
  failure.kind = kind;
  failure.code = code;
  failure.file = source;
  return failure;
}

// Letterbox offsets: centred along the free axis, rounded down to a
// multiple of 8 (an MCU boundary).
int CentredOffset(float frame, int placed) {
  return static_cast<int>((frame - static_cast<float>(placed)) * 0.5f) & ~7;
}

}  // namespace

std::tm ConversionEngine::LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

void ConversionEngine::Report(int percent) {
  if (sink_ != nullptr) sink_->OnProgress(percent);
}

namespace {

// Where steps 6 and 7 of fitting put a picture of cw x ch (upright): in a
// frame of the plan's size, or alone.
struct Framing {
  int width, height;  // the frame, or the picture alone
  int x, y;           // the picture's top-left corner in the frame
  bool framed;
  bool placed;  // the placement is recorded
};

Framing FrameFor(const Plan& plan, int cw, int ch) {
  const float width = plan.width, height = plan.height;
  if (plan.newWidth == width && plan.newHeight == height) return {cw, ch, 0, 0, false, false};
  // The frame would add no border (the sizes differ only below a pixel, as
  // 3000 x 2048/4000 does in single precision): the same pixels without a
  // frame to fill and copy, and the placement the frame would record.
  if (cw == static_cast<int>(width) && ch == static_cast<int>(height))
    return {cw, ch, 0, 0, false, true};
  const int y = static_cast<int>(width) == cw ? CentredOffset(height, ch) : 0;
  const int x = static_cast<int>(height) == ch ? CentredOffset(width, cw) : 0;
  return {static_cast<int>(width), static_cast<int>(height), x, y, true, true};
}

// Steps 5 to 7 of fitting, for a picture already scaled to the plan's size
// (as stored): turned upright, then framed unless it fills the frame.
imaging::Picture Place(imaging::Picture resized, const Plan& plan, Placement* placement,
                       imaging::ColorRef fillColor, int orientation) {
  if (resized.empty()) return resized;  // growing failed: nothing to place
  imaging::ConvertTo24(resized);
  if (orientation != 1) resized = imaging::OrientPicture(resized, orientation);
  const int cw = resized.width, ch = resized.height;
  const Framing f = FrameFor(plan, cw, ch);
  if (placement != nullptr && f.placed)
    *placement = {static_cast<std::uint32_t>(f.x), static_cast<std::uint32_t>(f.y),
                  static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)};
  if (!f.framed) return resized;
  imaging::Picture frame = imaging::CreatePicture(f.width, f.height, fillColor);
  imaging::CombinePicture(frame, resized, f.x, f.y);
  return frame;
}

// The main picture of an upright source encoded as the reduction makes its
// rows (on the reduction's thread, beside the decoder), framed as Place
// frames it: the same bytes as encoding the placed picture afterwards.
class MainRows {
 public:
  // sw x sh: the size the screennail is scaled to from the frame; a true
  // reduction is made here from the frame's rows as they are encoded, as
  // ResizePicture would make it from the placed picture.
  MainRows(const Framing& frame, int cw, int ch, imaging::ColorRef fill, int sw, int sh)
      : frame_(frame), cw_(cw), ch_(ch), encoder_(frame.width, frame.height, true, 75) {
    broken_ = frame.x + cw > frame.width || frame.y + ch > frame.height;
    if (!broken_ && sw <= frame.width && sh <= frame.height &&
        (sw != frame.width || sh != frame.height)) {
      screennail_.width = sw;
      screennail_.height = sh;
      screennail_.bgr.resize(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 3);
      // Not handed on to the main picture's sink, whatever this thread has.
      const imaging::AreaRowsTo alone(nullptr);
      screenStream_.emplace(frame.width, frame.height, sw, sh, screennail_.bgr.data());
    }
    if (!frame.framed || broken_) return;
    const imaging::Picture filled = imaging::CreatePicture(frame.width, 1, fill);
    fill_.assign(filled.bgr.begin(), filled.bgr.end());
    row_ = fill_;
  }
  // Row `row` of the picture (counted from the bottom, as stored), top row
  // first; rows in another order leave the picture to be encoded whole.
  void Row(int row, int width, const std::uint8_t* pixels) {
    if (width != cw_ || row != ch_ - 1 - next_) broken_ = true;
    if (broken_) return;
    ++next_;
    if (!frame_.framed) return Write(pixels);
    while (!broken_ && written_ < frame_.y + next_ - 1) Write(fill_.data());
    std::copy_n(pixels, static_cast<std::size_t>(cw_) * 3,
                row_.begin() + static_cast<std::ptrdiff_t>(frame_.x) * 3);
    Write(row_.data());
  }
  // The JPEG, once every row came in order.
  std::optional<std::vector<std::uint8_t>> Finish() {
    if (next_ != ch_) return std::nullopt;
    while (frame_.framed && !broken_ && written_ < frame_.height) Write(fill_.data());
    if (broken_) return std::nullopt;
    auto jpeg = encoder_.Finish();
    if (!jpeg) return std::nullopt;
    return std::move(*jpeg);
  }
  // The screennail scaled from every row of the frame, once Finish made the
  // JPEG; empty if it was not made here.
  imaging::Picture TakeScreennail() {
    if (!screenStream_ || broken_ || written_ != frame_.height) return {};
    screenStream_.reset();
    return std::move(screennail_);
  }

 private:
  void Write(const std::uint8_t* row) {
    // Stored bottom row first, as the placed picture is.
    if (screenStream_) screenStream_->Push(frame_.height - 1 - written_, row);
    if (encoder_.Write(row))
      ++written_;
    else
      broken_ = true;
  }

  Framing frame_;
  int cw_, ch_;
  formats::JpegRowEncoder encoder_;
  std::vector<std::uint8_t> fill_, row_;  // a fill row; a frame row being made
  int next_ = 0;                          // the picture's next row, from the top
  int written_ = 0;                       // rows of the frame encoded
  bool broken_ = false;
  imaging::Picture screennail_;
  std::optional<imaging::AreaStream> screenStream_;
};

// The size the picture is scaled to, as stored (turned pictures swap it).
std::pair<int, int> ScaledSize(const Plan& plan, int orientation) {
  const bool swap = imaging::SwapsSides(orientation);
  return {static_cast<int>(swap ? plan.newHeight : plan.newWidth),
          static_cast<int>(swap ? plan.newWidth : plan.newHeight)};
}

}  // namespace

imaging::Picture ConversionEngine::FitToTarget(const imaging::Picture& source, float sourceWidth,
                                               float sourceHeight, float& width, float& height,
                                               Placement* placement, imaging::ColorRef fillColor,
                                               int orientation) {
  const Plan plan = PlanFit(sourceWidth, sourceHeight, width, height, placement != nullptr);
  width = plan.width;
  height = plan.height;
  // Scaled as stored, then turned: far fewer pixels to move than the source.
  const auto [scaledWidth, scaledHeight] = ScaledSize(plan, orientation);
  return Place(imaging::ResizePicture(source, scaledWidth, scaledHeight), plan, placement,
               fillColor, orientation);
}

bool ConversionEngine::WriteExifFile(SizeTag sizeTag, const Placement& placement,
                                     const std::filesystem::path& source) {
  return convert::WriteExifFile(exifImage_, screennailPixels_, sizeTag, placement, source, clock());
}

int ConversionEngine::DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

int ConversionEngine::ConvertPicture(const std::filesystem::path& source,
                                     const std::filesystem::path& destination, SizeTag sizeTag,
                                     SizeTag screennailSize, SizeTag thumbnailSize,
                                     imaging::ColorRef fillColor) {
  PreparedPicture prepared = PreparePicture(source, sizeTag, screennailSize, thumbnailSize,
                                            fillColor, [this](int percent) { Report(percent); });
  auto folder = files::OpenFolder(destination.has_parent_path() ? destination.parent_path() : ".");
  if (!folder) return imaging::kErrorFileWrite;
  auto file = files::NewFile::Create(folder->get(), kDcfPrefix, "jpg");
  if (!file) return imaging::kErrorFileWrite;
  const Failure failure = CommitPicture(prepared, source, file->fd(), sizeTag);
  if (failure.failed()) return failure.code;  // 0 as it always was: no file, no code
  return file->Replace(destination.filename().string()) == 0 ? 0 : imaging::kErrorFileWrite;
}

PreparedPicture ConversionEngine::PreparePicture(const std::filesystem::path& source,
                                                 SizeTag sizeTag, SizeTag screennailSize,
                                                 SizeTag thumbnailSize, imaging::ColorRef fillColor,
                                                 const std::function<void(int)>& progress,
                                                 imaging::MemoryBudget::Hold* hold) const {
  PreparedPicture prepared;
  imaging::MemoryBudget::Hold ownHold;
  if (hold == nullptr) {
    ownHold = imaging::MemoryBudget::Shared().Join();
    hold = &ownHold;
  }
  // Given back however it ends: what stays prepared is small.
  const struct GiveBack {
    imaging::MemoryBudget::Hold* hold;
    ~GiveBack() { hold->Release(); }
  } giveBack{hold};
  const auto report = [&](int percent) {
    if (progress) progress(percent);
  };
  const auto fail = [&](Failure failure) {
    prepared.failure = std::move(failure);
    return std::move(prepared);
  };
  if (!ShouldContinue()) return fail(Stopped());
  if (sizeTag == 0) {
    // A camera takes the file as it is only when it is what a camera
    // writes: anything else under a ".jpg" name would be a broken picture.
    const formats::PictureKind kind = formats::ProbePictureFile(source);
    std::error_code error;
    if (kind == formats::PictureKind::Baseline) {
      prepared.copy = true;
      return prepared;
    }
    if (kind == formats::PictureKind::Progressive)
      return fail(CopyRefused(source, FailureKind::kProgressiveCopy, kCodeProgressive));
    if (std::filesystem::is_regular_file(source, error))
      return fail(CopyRefused(source, FailureKind::kNotCopyable, imaging::kErrorInvalidFormat));
    // Missing, a folder, a FIFO: nothing to copy.
    return fail(SourceFailure(source, imaging::kErrorFileNotFound));
  }

  // The source is read once and its headers parsed once; its head decides
  // before the rest is read.
  imaging::SourceFile file;
  if (const int code = file.Open(source); code != imaging::kImagingOk)
    return fail(SourceFailure(source, code, &file));
  // Memory is taken before it is used: the file's bytes before they are
  // read, then what decoding will hold once the headers say it.
  const auto reserve = [&](std::uint64_t bytes, const imaging::PictureInfo* info,
                           const char* format) -> std::optional<Failure> {
    switch (hold->Reserve(bytes, [this] { return !ShouldContinue(); })) {
      case imaging::MemoryBudget::Hold::Result::kHeld:
        return std::nullopt;
      case imaging::MemoryBudget::Hold::Result::kStopped:
        return Stopped();
      case imaging::MemoryBudget::Hold::Result::kTooLarge:
        break;
    }
    return NeedsTooMuchMemoryFailure(source, info, format, bytes,
                                     imaging::MemoryBudget::Shared().perPicture());
  };
  if (const imaging::DecoderEntry* format = imaging::SourceFormatOf(file.Bytes()))
    if (auto refused = reserve(imaging::BytesToHold(file), nullptr, format->name))
      return fail(std::move(*refused));
  auto opened = imaging::OpenDecoder(file);
  if (!opened) return fail(SourceFailure(source, opened.error(), &file));
  imaging::SourceDecoder& decoder = **opened;
  const imaging::PictureInfo& info = decoder.Info();
  // Progressive and arithmetic-coded JPEGs decode like the others; the
  // camera gets a baseline file either way.
  if (info.pages > 1)
    prepared.note = "It has " + std::to_string(info.pages) +
                    " pages; only the first was converted.";
  const int largest = MaxSourceSide(info.isJpeg);
  if (info.width > largest || info.height > largest) return fail(TooLargeFailure(source, info));
  if (info.decodeBytes > kMaxDecodeBytes) return fail(DecodeTooLargeFailure(source, info));

  float width = static_cast<float>(TagWidth(sizeTag));
  float height = static_cast<float>(TagHeight(sizeTag));
  // Everything is sized for the picture as it should be seen. A HEIF's
  // Exif record is carried over as a JPEG's is; its pixels come upright
  // from the decoder, so its Orientation is not applied again.
  prepared.exif = std::make_unique<formats::IfdReader>();
  if (decoder.LoadExif(*prepared.exif) == 0) prepared.exif.reset();
  const int orientation = decoder.Orientation(prepared.exif.get());
  const bool swap = imaging::SwapsSides(orientation);
  const auto sourceWidth = static_cast<float>(swap ? info.height : info.width);
  const auto sourceHeight = static_cast<float>(swap ? info.width : info.height);
  // Decode no larger than the main picture needs: libjpeg scales by n/8 in
  // the DCT domain, the resampler does the rest from there.
  const Plan plan = PlanFit(sourceWidth, sourceHeight, width, height, true);
  const int needWidth = static_cast<int>(std::ceil(swap ? plan.newHeight : plan.newWidth));
  const int needHeight = static_cast<int>(std::ceil(swap ? plan.newWidth : plan.newHeight));
  // Decoded rows go straight into the reduction: the decoded source is
  // never held whole.
  const auto [scaledWidth, scaledHeight] = ScaledSize(plan, orientation);
  // The scaled picture, the frame it is placed in, and the main JPEG,
  // beside the decoding.
  const Framing framing = FrameFor(plan, scaledWidth, scaledHeight);
  const auto area = [](int sideX, int sideY) {
    return static_cast<std::uint64_t>(std::max(sideX, 1)) *
           static_cast<std::uint64_t>(std::max(sideY, 1));
  };
  const std::uint64_t output = area(scaledWidth, scaledHeight) * 3 +
                               (framing.framed ? area(framing.width, framing.height) * 3 : 0) +
                               area(framing.width, framing.height) / 2 + (std::uint64_t{2} << 20);
  if (auto refused = reserve(
          imaging::PictureNeed(
              file, decoder,
              imaging::ResizedScale(decoder, needWidth, needHeight, scaledWidth, scaledHeight),
              output),
          &info, info.format))
    return fail(std::move(*refused));
  // The screennail is scaled from the placed picture, the thumbnail from
  // the screennail.
  float screenWidth = static_cast<float>(TagWidth(screennailSize));
  float screenHeight = static_cast<float>(TagHeight(screennailSize));
  const Plan screenPlan = PlanFit(plan.width, plan.height, screenWidth, screenHeight, false);
  const auto [screenScaledWidth, screenScaledHeight] = ScaledSize(screenPlan, 1);
  // An upright picture's main JPEG, and the screennail from its rows, are
  // made while the source is decoded.
  std::optional<MainRows> mainRows;
  std::optional<imaging::AreaRowsTo> handOn;
  if (orientation < 2 || orientation > 8) {
    mainRows.emplace(framing, scaledWidth, scaledHeight, fillColor, screenScaledWidth,
                     screenScaledHeight);
    handOn.emplace([&mainRows](int row, int rowWidth, const std::uint8_t* pixels) {
      mainRows->Row(row, rowWidth, pixels);
    });
  }
  auto scaled = imaging::LoadPictureResized(
      decoder, needWidth, needHeight, scaledWidth, scaledHeight,
      [&](int percent) { report(percent / 2); }, fillColor);
  handOn.reset();
  if (!scaled) return fail(SourceFailure(source, scaled.error(), &file));
  if (!ShouldContinue()) return fail(Stopped());

  width = plan.width;
  height = plan.height;
  auto mainJpeg = mainRows ? mainRows->Finish() : std::nullopt;
  imaging::Picture screenResized = mainJpeg ? mainRows->TakeScreennail() : imaging::Picture{};
  if (!screenResized.empty()) {
    // Encoded and scaled from its rows: the placed picture is never made.
    if (framing.placed)
      prepared.placement = {static_cast<std::uint32_t>(framing.x),
                            static_cast<std::uint32_t>(framing.y),
                            static_cast<std::uint32_t>(scaledWidth),
                            static_cast<std::uint32_t>(scaledHeight)};
    prepared.mainWidth = static_cast<std::uint32_t>(framing.width);
    prepared.mainHeight = static_cast<std::uint32_t>(framing.height);
    *scaled = imaging::Picture{};
  } else {
    prepared.main = Place(std::move(*scaled), plan, &prepared.placement, fillColor, orientation);
    prepared.mainWidth = static_cast<std::uint32_t>(prepared.main.width);
    prepared.mainHeight = static_cast<std::uint32_t>(prepared.main.height);
  }
  report(70);
  if (!screenResized.empty()) {
    screenWidth = screenPlan.width;
    screenHeight = screenPlan.height;
    prepared.screennail = Place(std::move(screenResized), screenPlan, nullptr, fillColor, 1);
  } else {
    prepared.screennail =
        FitToTarget(prepared.main, width, height, screenWidth, screenHeight, nullptr, fillColor);
  }
  float thumbWidth = static_cast<float>(TagWidth(thumbnailSize));
  float thumbHeight = static_cast<float>(TagHeight(thumbnailSize));
  prepared.thumbnail = FitToTarget(prepared.screennail, screenWidth, screenHeight, thumbWidth,
                                   thumbHeight, nullptr, fillColor);
  if (prepared.screennail.empty() || prepared.thumbnail.empty())  // only growing can fail here
    return fail(SourceFailure(source, imaging::kErrorCannotEnlarge));
  report(80);
  if (!mainJpeg && !prepared.main.empty()) {
    if (auto encoded = formats::EncodeJpeg(
            {prepared.main.pixels(), prepared.main.width, prepared.main.height, true, true}, {},
            75))
      mainJpeg = std::move(*encoded);
  }
  if (mainJpeg) {
    prepared.mainJpeg = std::move(*mainJpeg);
    prepared.main = imaging::Picture{};  // encoded: only the small pictures stay
  }
  prepared.screennailJpeg = MakeScreennail(prepared.screennail.pixels());
  report(90);
  prepared.write = true;
  return prepared;
}

Failure ConversionEngine::CommitPicture(PreparedPicture& prepared,
                                        const std::filesystem::path& source, int destination,
                                        SizeTag sizeTag) {
  if (prepared.copy) {
    // Through descriptors both ways: the copy gets the mode of a new file,
    // not the source's, and goes nowhere but into our own file.
    auto from = files::OpenInput(source);
    if (!from && from.error() > 0) return About(source, SystemFailure(from.error()));
    if (!from) return CopyRefused(source, FailureKind::kNotCopyable, imaging::kErrorInvalidFormat);
    const int copied = files::CopyContents(from->get(), destination);
    if (copied == 0) return {};
    return About(source, SystemFailure(copied));
  }
  // Nothing to write (too large, or stopped): no file.
  if (!prepared.write) return std::move(prepared.failure);

  exifImage_.AdoptReader(source, std::move(prepared.exif));
  auto& d = exifImage_.descriptor();
  d.output = destination;
  d.mainJpeg = std::move(prepared.mainJpeg);
  d.screennail = std::move(prepared.screennailJpeg);
  d.mainPixels = prepared.main.pixels();
  d.width = prepared.mainWidth;
  d.height = prepared.mainHeight;
  d.quality = 75;
  d.mainFlipRows = d.mainSwapRedBlue = true;
  d.thumbPixels = prepared.thumbnail.pixels();
  d.thumbWidth = static_cast<std::uint32_t>(prepared.thumbnail.width);
  d.thumbHeight = static_cast<std::uint32_t>(prepared.thumbnail.height);
  d.thumbQuality = 85;
  d.thumbFlipRows = d.thumbSwapRedBlue = true;
  screennailPixels_ = prepared.screennail.pixels();
  errno = 0;  // what the write leaves says whether the disk was full
  const bool written = WriteExifFile(sizeTag, prepared.placement, source);
  const int writeError = errno;
  d.output = -1;
  d.mainPixels = {};
  d.thumbPixels = {};
  screennailPixels_ = {};
  prepared = PreparedPicture{};  // the pixels are written: give them back
  // Said without a code, as it always was.
  if (!written) return About(source, WriteFailure(writeError, 0, FailureKind::kCameEmpty));
  Report(100);
  return {};
}

}  // namespace conveyor::convert
