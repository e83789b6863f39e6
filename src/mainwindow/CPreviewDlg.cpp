/*
 * Turns a picture file into an image sized for the preview pane, and writes grabbed screen areas
 * into numbered bitmap files. A preview is decoded on a worker thread from copies of its inputs;
 * the result comes back through the future watcher to the user-interface thread, where its
 * generation number decides whether it is still wanted. Painting uses the last result that
 * succeeded. A capture runs on the calling thread instead, in a fixed order: find a number, grab
 * the pixels, store them.
 */
#include "mainwindow/CPreviewDlg.h"

#include <cstdio>

#include <QPainter>
#include <QProgressBar>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

#include "capture/CaptureStore.h"
#include "capture/X11Screen.h"
#include "formats/IfdReader.h"
#include "formats/PictureProbe.h"
#include "imaging/Operations.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"
#include "mainwindow/CProgressDlg.h"
#include "mainwindow/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

PreviewResult LoadPreviewImage(const std::string& path, QSize displaySize, qreal pixelRatio) {
  PreviewResult result;
  if (formats::ProbePictureFile(path) == formats::PictureKind::Progressive) {
    result.code = convert::kCodeProgressive;
    return result;
  }
  const auto info = imaging::ReadPictureInfo(path);
  if (!info) {
    result.code = info.error();
    return result;
  }
  // Shown as it should be seen, with the size it then has.
  formats::IfdReader reader;
  // A file without readable Exif counts as upright, orientation 1.
  const int orientation = reader.Load(path) > 0 ? formats::OrientationOf(&reader) : 1;
  const bool swap = imaging::SwapsSides(orientation);
  result.sourceWidth = swap ? info->height : info->width;
  result.sourceHeight = swap ? info->width : info->height;
  const window::PreviewPlacement place = window::FitPreview(
      static_cast<float>(result.sourceWidth), static_cast<float>(result.sourceHeight),
      static_cast<float>(displaySize.width()), static_cast<float>(displaySize.height()));
  result.placement = place;
  // Rounded up so the image covers its place, and at least one pixel: 100.2 wide at a ratio of 1.5
  // is 150.3, so 151.
  const int wantWidth = std::max(1, static_cast<int>(std::ceil(place.width * pixelRatio)));
  const int wantHeight = std::max(1, static_cast<int>(std::ceil(place.height * pixelRatio)));
  // LoadPicture measures the picture as it is stored, before turning, so a quarter turn swaps the
  // sides asked for.
  auto picture =
      imaging::LoadPicture(path, swap ? wantHeight : wantWidth, swap ? wantWidth : wantHeight);
  if (!picture) {
    result.code = picture.error();
    return result;
  }
  if (orientation != 1) *picture = imaging::OrientPicture(*picture, orientation);
  // Bottom-up B, G, R rows into a top-down RGB image.
  QImage image(picture->width, picture->height, QImage::Format_RGB888);
  for (int y = 0; y < picture->height; ++y) {
    const std::uint8_t* src = picture->row(picture->height - 1 - y);
    uchar* dst = image.scanLine(y);
    for (int x = 0; x < picture->width; ++x) {
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  // The loaded picture may differ from the size wanted, so it is brought to exactly that size. The
  // aspect ratio is ignored because the placement already has it.
  result.image =
      image.size() == QSize(wantWidth, wantHeight)
          ? image
          : image.scaled(wantWidth, wantHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Makes Qt draw the image at its logical size: 151 pixels at a ratio of 1.5 cover about 100
  // units.
  result.image.setDevicePixelRatio(pixelRatio);
  return result;
}

CPreviewDlg::CPreviewDlg(QWidget* parent) : QWidget(parent) {
  TagControl(this, window::id::kPreviewDisplay);
  setAccessibleName(QStringLiteral("Preview picture"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  connect(&watcher_, &QFutureWatcher<PreviewResult>::finished, this, &CPreviewDlg::OnLoaded);
}

// Waits for a load still running, so that no worker outlives the pane.
CPreviewDlg::~CPreviewDlg() { watcher_.waitForFinished(); }

void CPreviewDlg::LoadPreview(const std::string& path, QSize displaySize) {
  // Changed only on the user-interface thread; the worker gets a copy, as it does of the path, the
  // size and the pixel ratio.
  const int generation = ++generation_;
  const QSize size = displaySize;
  const qreal ratio = devicePixelRatioF();
  watcher_.setFuture(QtConcurrent::run([generation, path, size, ratio] {
    PreviewResult result = LoadPreviewImage(path, size, ratio);
    result.generation = generation;
    return result;
  }));
}

void CPreviewDlg::OnLoaded() {
  PreviewResult result = watcher_.result();
  if (result.generation != generation_) return;  // a newer load is on its way
  // A failed load leaves the previous picture on display, but the signal still goes out with the
  // code.
  if (result.code == 0) {
    shown_ = result;
    update();
  }
  emit previewLoaded(result);
}

void CPreviewDlg::paintEvent(QPaintEvent*) {
  if (shown_.image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(shown_.placement.x, shown_.placement.y), shown_.image);
}

CaptureOutcome CPreviewDlg::CaptureToFile(capture::X11Screen& screen, QProgressBar* bar,
                                          CProgressDlg* dialog, const app::AppSettings& settings,
                                          const std::function<void(const std::string&)>& status) {
  CaptureOutcome outcome;
  // A fresh profile's capture folder is made by the first capture; if it
  // cannot be, storing fails below and says so.
  std::error_code notMade;
  if (app::MakeDefaultCaptureFolder(settings.PathCapture, app::CurrentEnvironment(), notMade) &&
      status)
    status("Made the capture folder " + settings.PathCapture);
  const unsigned number = capture::FindCaptureNumber(settings.PathCapture);
  outcome.result = static_cast<int>(number);
  // The number itself is the answer here: with no message set, the caller recognises by its range
  // that nothing was captured.
  if (number < 1 || number > capture::kMaxCaptures) return outcome;
  const std::string fileName = capture::CaptureFileName(number);
  const std::filesystem::path destination = std::filesystem::path(settings.PathCapture) / fileName;
  if ((settings.DebugMode & app::kDebugStatusCapture) != 0 && status)
    status(std::to_string(number) + "  " + destination.string());

  const std::optional<capture::Rect> area = screen.AreaRectangle(settings.CaptureArea);
  // An area that cannot be worked out takes the same error path as a failed grab.
  std::expected<capture::Capture, int> pixels =
      area ? screen.Grab(*area) : std::unexpected(int{capture::kCaptureEmptyArea});
  if (!pixels) {
    outcome.result = -1;
    outcome.message = app::message::kCaptureError;
    outcome.code = pixels.error();
    return outcome;
  }

  QWidget* window = this->window();
  if (dialog != nullptr) dialog->Percent(0, window);
  bar->setRange(0, 100);
  capture::StoreEnvironment environment;
  // Both callbacks capture local variables by reference, so they are valid only while StoreCapture
  // runs below.
  environment.progress = [&](int percent) {
    bar->setValue(percent);
    if (dialog != nullptr) dialog->Percent(static_cast<unsigned>(percent), window);
  };
  // No box: a capture must not take the focus from the window it captures.
  environment.notice = [&](const std::string& text) {
    std::fprintf(stderr, "conveyor: %s\n", text.c_str());
    if (status) status(text);
  };
  const std::optional<capture::StoreFailure> failure = capture::StoreCapture(
      *pixels, settings.PathCapture, fileName, settings.PathTemp, environment);
  if (failure) {
    // Hidden by hand on failure, when the percentages may have stopped before the end.
    if (dialog != nullptr) dialog->Hide();
    outcome.result = -1;
    outcome.message = app::message::kCaptureNotCreated;
    // Writing fails with the imaging layer's code; the drive's checks and
    // the copy, as the system always did, with none.
    using Step = capture::StoreFailure::Step;
    if (failure->step == Step::Write || failure->step == Step::Staging)
      outcome.code = imaging::kErrorFileWrite;
  } else {
    outcome.fileName = fileName;
    outcome.path = destination.string();
  }
  // Clears the bar after success and failure alike; the returns further up happen before it is
  // touched.
  bar->setValue(0);
  return outcome;
}

}  // namespace conveyor::mainwindow
