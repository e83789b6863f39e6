#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>

#include <string>

#include "convert/Failure.h"
#include "window/PreviewFit.h"

namespace conveyor::mainwindow {

// What a preview load found: the picture drawn for the display, and the
// size the file says it has.
struct PreviewResult {
  int generation = 0;
  int code = 0;              // 0, or an imaging error code
  convert::Failure failure;  // why it cannot be shown, made where that was found
  int sourceWidth = 0;
  int sourceHeight = 0;
  int pages = 1;  // a TIFF's pages: only the first is shown (and converted)
  QImage image;  // already at its display size
  window::PreviewPlacement placement;
};

// Decodes `path` for a display of displaySize device pixels: a JPEG at the
// smallest DCT scale that still covers the display, so a large photo is
// never decoded whole for a small pane.
PreviewResult LoadPreviewImage(const std::string& path, QSize displaySize, qreal pixelRatio);

// Loads previews on a worker and says what it found by signal; a newer
// load supersedes an older one, whose answer is dropped.
class PreviewLoader : public QObject {
  Q_OBJECT
 public:
  explicit PreviewLoader(QObject* parent = nullptr);
  ~PreviewLoader() override;

  void Load(const std::string& path, QSize displaySize, qreal pixelRatio);

 signals:
  void loaded(const conveyor::mainwindow::PreviewResult& result);

 private:
  void OnDone();

  QFutureWatcher<PreviewResult> watcher_;
  int generation_ = 0;
};

}  // namespace conveyor::mainwindow

Q_DECLARE_METATYPE(conveyor::mainwindow::PreviewResult)
