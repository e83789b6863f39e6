#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/Settings.h"
#include "convert/ConversionEngine.h"
#include "window/PreviewFit.h"

class QProgressBar;

namespace conveyor::capture {
class X11Screen;
}

namespace conveyor::mainwindow {

class CProgressDlg;

// What a screen capture came to. `result`: the capture number on success,
// -1 on failure, or a number outside 1..1000 when no number was free (then
// nothing was captured). A failure brings the message to report.
struct CaptureOutcome {
  int result = -1;
  std::string fileName;  // "capNNNN.bmp", empty when nothing was captured
  std::string path;      // where it was written
  int message = 0;       // 610 or 611 on failure
  std::optional<int> code;
};

// What a preview load found: the picture drawn for the display, and the
// size the file says it has.
struct PreviewResult {
  int generation = 0;
  int code = 0;  // 0, 3 for a progressive JPEG, or an imaging error code
  int sourceWidth = 0;
  int sourceHeight = 0;
  QImage image;  // already at its display size
  window::PreviewPlacement placement;
};

// Decodes `path` for a display of displaySize device pixels: a JPEG at the
// smallest DCT scale that still covers the display, so a large photo is
// never decoded whole for a small pane.
PreviewResult LoadPreviewImage(const std::string& path, QSize displaySize, qreal pixelRatio);

// The preview pane inside the main window's frame.
class CPreviewDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CPreviewDlg(QWidget* parent = nullptr);
  ~CPreviewDlg() override;

  // Starts loading `path` for a display of `displaySize` off the
  // user-interface thread; a newer load supersedes an older one.
  // previewLoaded follows.
  void LoadPreview(const std::string& path, QSize displaySize);
  // Grabs the area the settings choose into the next free "capNNNN.bmp" of
  // the capture folder; the save's percentages go to `bar` and `dialog`.
  // `status` gets the number and destination first when DebugMode asks.
  CaptureOutcome CaptureToFile(capture::X11Screen& screen, QProgressBar* bar, CProgressDlg* dialog,
                               const app::AppSettings& settings,
                               const std::function<void(const std::string&)>& status);
  // The picture shown, for tests: its placement and source size.
  const PreviewResult& shown() const { return shown_; }

 signals:
  void previewLoaded(const conveyor::mainwindow::PreviewResult& result);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnLoaded();

  QFutureWatcher<PreviewResult> watcher_;
  PreviewResult shown_;
  int generation_ = 0;
};

}  // namespace conveyor::mainwindow
