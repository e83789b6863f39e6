#pragma once

#include <QWidget>

#include <string>

#include "mainwindow/preview/PreviewLoader.h"

namespace conveyor::mainwindow {

// The preview pane inside the main window's frame: paints the picture its
// loader brings.
class PreviewPane : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  // Starts loading `path` for a display of `displaySize` off the
  // user-interface thread; a newer load supersedes an older one.
  // previewLoaded follows.
  void LoadPreview(const std::string& path, QSize displaySize);
  // The picture shown, for tests: its placement and source size.
  const PreviewResult& shown() const { return shown_; }

 signals:
  void previewLoaded(const conveyor::mainwindow::PreviewResult& result);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void OnLoaded(const PreviewResult& result);

  PreviewLoader* loader_;
  PreviewResult shown_;
};

}  // namespace conveyor::mainwindow
