#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "capture/CaptureStore.h"

class QProgressBar;
class QWidget;

namespace conveyor::mainwindow {

class CaptureProgressPopup;

// What a screen capture came to. `result`: the capture number on success,
// -1 on failure, or a number outside 1..1000 when no number was free (then
// nothing was captured). A failure brings the message to report.
struct CaptureOutcome {
  int result = -1;
  std::string fileName;  // "capNNNN.bmp", empty when nothing was captured
  std::string path;      // where it was written
  int message = 0;       // 610 or 611 on failure
  std::optional<int> code;
  std::string detail;  // what the message leaves unsaid (a portal's answer)
};

// Why the screen could not be read: the X11 error code, or the portal's
// answer in words.
struct GrabFailure {
  std::optional<int> code;
  std::string detail;
};
using Grabbed = std::expected<capture::Capture, GrabFailure>;

// Stores a grabbed screen as the next free "capNNNN.bmp" of the capture
// folder; the save's percentages go to `bar` and `dialog` (over `window`).
// `status` gets the number and destination first when DebugMode asks.
CaptureOutcome CaptureToFile(Grabbed grabbed, QWidget* window, QProgressBar* bar,
                             CaptureProgressPopup* dialog, const app::AppSettings& settings,
                             const std::function<void(const std::string&)>& status);

}  // namespace conveyor::mainwindow
