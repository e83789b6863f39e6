#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QWidget>

#include <string>

#include "convert/ConversionEngine.h"
#include "window/PreviewFit.h"

namespace conveyor::mainwindow {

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

// The preview pane inside the main window's frame, and the conversion
// engine the window's batch runs on.
class CPreviewDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CPreviewDlg(QWidget* parent = nullptr);
  ~CPreviewDlg() override;

  // Starts loading `path` for a display of `displaySize` off the
  // user-interface thread; a newer load supersedes an older one.
  // previewLoaded follows.
  void LoadPreview(const std::string& path, QSize displaySize);
  convert::ConversionEngine& engine() { return engine_; }
  // The picture shown, for tests: its placement and source size.
  const PreviewResult& shown() const { return shown_; }

 signals:
  void previewLoaded(const conveyor::mainwindow::PreviewResult& result);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnLoaded();

  convert::ConversionEngine engine_;
  QFutureWatcher<PreviewResult> watcher_;
  PreviewResult shown_;
  int generation_ = 0;
};

}  // namespace conveyor::mainwindow
