/*
 * Shows the last picture that loaded successfully, handing requests to a PreviewLoader and passing
 * each answer on through previewLoaded.
 */
#include "mainwindow/preview/PreviewPane.h"

#include <QPainter>

#include "mainwindow/widgets/Controls.h"
#include "window/ControlIds.h"

namespace conveyor::mainwindow {

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent), loader_(new PreviewLoader(this)) {
  TagControl(this, window::id::kPreviewDisplay);
  setAccessibleName(QStringLiteral("Preview picture"));
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  connect(loader_, &PreviewLoader::loaded, this, &PreviewPane::OnLoaded);
}

void PreviewPane::LoadPreview(const std::string& path, QSize displaySize) {
  loader_->Load(path, displaySize, devicePixelRatioF());
}

void PreviewPane::OnLoaded(const PreviewResult& result) {
  // A failed load leaves shown_ and the painted picture as they were; the signal below still
  // carries the error code, so PreviewPanel can hide the pane and give the reason.
  if (result.code == 0) {
    shown_ = result;
    update();
  }
  emit previewLoaded(result);
}

void PreviewPane::paintEvent(QPaintEvent*) {
  if (shown_.image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(shown_.placement.x, shown_.placement.y), shown_.image);
}

}  // namespace conveyor::mainwindow
