#include "mainwindow/capture/CaptureToFile.h"

#include <QProgressBar>
#include <QWidget>

#include <cstdio>
#include <expected>
#include <filesystem>

#include "app/Messages.h"
#include "capture/CaptureStore.h"
#include "imaging/PictureIo.h"
#include "mainwindow/capture/CaptureProgressPopup.h"

namespace conveyor::mainwindow {

CaptureOutcome CaptureToFile(Grabbed grabbed, QWidget* window, QProgressBar* bar,
                             CaptureProgressPopup* dialog, const app::AppSettings& settings,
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
  if (number < 1 || number > capture::kMaxCaptures) return outcome;
  const std::string fileName = capture::CaptureFileName(number);
  const std::filesystem::path destination = std::filesystem::path(settings.PathCapture) / fileName;
  if ((settings.DebugMode & app::kDebugStatusCapture) != 0 && status)
    status(std::to_string(number) + "  " + destination.string());

  if (!grabbed) {
    outcome.result = -1;
    outcome.message = app::message::kCaptureError;
    outcome.code = grabbed.error().code;
    outcome.detail = grabbed.error().detail;
    return outcome;
  }

  if (dialog != nullptr) dialog->Percent(0, window);
  bar->setRange(0, 100);
  capture::StoreEnvironment environment;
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
      *grabbed, settings.PathCapture, fileName, settings.PathTemp, environment);
  if (failure) {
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
  bar->setValue(0);
  return outcome;
}

}  // namespace conveyor::mainwindow
