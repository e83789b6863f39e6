/*
 * Turns a picture file into an image at display size on a worker thread, and hands it back by
 * signal. LoadPreviewImage opens the file once, reserves memory before each large step, picks a
 * decoding scale from the size wanted on screen, then decodes, turns and converts the pixels. A
 * step that fails ends it with a code and a failure in the result. PreviewLoader numbers its
 * loads, and OnDone compares that number with the newest, so an overtaken answer is not emitted.
 */
#include "mainwindow/preview/PreviewLoader.h"

#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <optional>

#include "convert/ConversionEngine.h"
#include "convert/SourceFailure.h"
#include "formats/IfdReader.h"
#include "imaging/MemoryBudget.h"
#include "imaging/Operations.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"
#include "imaging/SourceDecoder.h"

namespace conveyor::mainwindow {

PreviewResult LoadPreviewImage(const std::string& path, QSize displaySize, qreal pixelRatio) {
  PreviewResult result;
  // Whatever was found before the failure, such as the source size, stays in the result returned.
  const auto fail = [&](convert::Failure failure) {
    result.code = failure.code;
    result.failure = std::move(failure);
    return result;
  };
  // Opened once: its headers, Exif and pixels come from one reading.
  imaging::SourceFile file;  // kept for what a failure to read it says
  if (const int code = file.Open(path); code != imaging::kImagingOk)
    return fail(convert::SourceFailure(path, code, &file));
  // The preview takes its memory from the budget a batch beside it shares.
  imaging::MemoryBudget& budget = imaging::MemoryBudget::Shared();
  // One hold serves both reservations below and lives until this function returns, so it covers
  // the decoding and the conversion too.
  imaging::MemoryBudget::Hold hold = budget.Join();
  const auto reserve = [&](std::uint64_t bytes, const imaging::PictureInfo* info,
                           const char* format) -> std::optional<convert::Failure> {
    if (hold.Reserve(bytes) == imaging::MemoryBudget::Hold::Result::kHeld) return std::nullopt;
    return convert::NeedsTooMuchMemoryFailure(path, info, format, bytes, budget.perPicture());
  };
  // Asked from the leading bytes alone, before a decoder exists, so there is no PictureInfo to
  // pass yet. An unrecognised format skips the reservation and is left to OpenDecoder to report.
  if (const imaging::DecoderEntry* format = imaging::SourceFormatOf(file.Bytes()))
    if (auto refused = reserve(imaging::BytesToHold(file), nullptr, format->name))
      return fail(std::move(*refused));
  const auto decoder = imaging::OpenDecoder(file);
  if (!decoder) return fail(convert::SourceFailure(path, decoder.error(), &file));
  const imaging::PictureInfo& info = (*decoder)->Info();
  if (info.decodeBytes > convert::kMaxDecodeBytes)
    return fail(convert::DecodeTooLargeFailure(path, info));
  // Shown as it should be seen, with the size it then has.
  formats::IfdReader reader;
  const int orientation =
      (*decoder)->Orientation((*decoder)->LoadExif(reader) > 0 ? &reader : nullptr);
  // A picture stored as 6000 x 4000 with a quarter turn is reported, and fitted, as 4000 x 6000.
  const bool swap = imaging::SwapsSides(orientation);
  result.sourceWidth = swap ? info.height : info.width;
  result.sourceHeight = swap ? info.width : info.height;
  result.pages = info.pages;
  const window::PreviewPlacement place = window::FitPreview(
      static_cast<float>(result.sourceWidth), static_cast<float>(result.sourceHeight),
      static_cast<float>(displaySize.width()), static_cast<float>(displaySize.height()));
  result.placement = place;
  // Rounded up to whole device pixels: a placed width of 133.3 at ratio 1.5 is 199.95, so 200. The
  // floor of 1 keeps a side placed at zero from asking for an empty image.
  const int wantWidth = std::max(1, static_cast<int>(std::ceil(place.width * pixelRatio)));
  const int wantHeight = std::max(1, static_cast<int>(std::ceil(place.height * pixelRatio)));
  // Stored sides: a turned picture is decoded as stored, then turned.
  const int storedWidth = swap ? wantHeight : wantWidth;
  const int storedHeight = swap ? wantWidth : wantHeight;
  // The decoder may give no size for this scale; then reduce is false, whole is 0, and LoadPicture
  // is used.
  const int scale = (*decoder)->ScaleFor(storedWidth, storedHeight);
  const auto decoded = (*decoder)->ScaledSize(scale);
  // A reduction streams the rows into the pane's size; a small picture is
  // decoded whole and grown by Qt.
  const bool reduce = decoded && decoded->first > storedWidth && decoded->second > storedHeight;
  // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32 bits hold.
  const std::uint64_t whole =
      decoded ? static_cast<std::uint64_t>(decoded->first) * decoded->second * 3 : 0;
  // Room for three images of the wanted size at 3 bytes a pixel, 241200 bytes for 200 x 134.
  // Without a reduction, two of the decoded size are added, since the picture and its RGB copy are
  // then made before Qt scales.
  const std::uint64_t output =
      static_cast<std::uint64_t>(wantWidth) * wantHeight * 3 * 3 + (reduce ? 0 : whole * 2);
  if (auto refused =
          reserve(imaging::PictureNeed(file, **decoder, scale, output), &info, info.format))
    return fail(std::move(*refused));
  // Both sides must be larger for a reduction; if even one is equal or smaller, the picture is
  // loaded the other way and image.scaled below settles the size.
  auto picture = reduce ? imaging::LoadPictureResized(**decoder, storedWidth, storedHeight,
                                                      storedWidth, storedHeight)
                        : imaging::LoadPicture(**decoder, storedWidth, storedHeight);
  if (!picture) return fail(convert::SourceFailure(path, picture.error(), &file));
  if (orientation != 1) *picture = imaging::OrientPicture(*picture, orientation);
  // Bottom-up B, G, R rows into a top-down RGB image.
  QImage image(picture->width, picture->height, QImage::Format_RGB888);
  // Of 134 rows, y = 0 reads row 133. Each target row is asked for by scanLine because QImage pads
  // rows to 4 bytes: 133 pixels take 399 bytes but are 400 apart.
  for (int y = 0; y < picture->height; ++y) {
    const std::uint8_t* src = picture->row(picture->height - 1 - y);
    uchar* dst = image.scanLine(y);
    for (int x = 0; x < picture->width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  // The aspect ratio can be ignored because the wanted sides already carry it, apart from the
  // rounding.
  result.image =
      image.size() == QSize(wantWidth, wantHeight)
          ? image
          : image.scaled(wantWidth, wantHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  result.image.setDevicePixelRatio(pixelRatio);
  return result;
}

// The watcher signals in its own thread, so OnDone runs there and not on the worker.
PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFutureWatcher<PreviewResult>::finished, this, &PreviewLoader::OnDone);
}

PreviewLoader::~PreviewLoader() { watcher_.waitForFinished(); }

// An older load is not cancelled: it runs to its end, but the watcher now follows the new one. The
// worker gets copies and no pointer to this object, so generation_ needs no lock.
void PreviewLoader::Load(const std::string& path, QSize displaySize, qreal pixelRatio) {
  const int generation = ++generation_;
  watcher_.setFuture(QtConcurrent::run([generation, path, displaySize, pixelRatio] {
    PreviewResult result = LoadPreviewImage(path, displaySize, pixelRatio);
    result.generation = generation;
    return result;
  }));
}

void PreviewLoader::OnDone() {
  const PreviewResult result = watcher_.result();
  // If Load ran twice, generation_ is 2, and a result numbered 1 stops here.
  if (result.generation != generation_) return;  // a newer load is on its way
  emit loaded(result);
}

}  // namespace conveyor::mainwindow
