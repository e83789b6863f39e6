/*
 * Turns SVG drawings into transparent pixmaps and icons. Both loading functions hand their
 * renderer to Render, and SvgIcon goes through RenderSvg once for each side, leaving out null
 * results.
 */
#include "app/gui/Art.h"

#include <QPainter>
#include <QSvgRenderer>

namespace conveyor::app {

namespace {

QPixmap Render(QSvgRenderer& renderer, QSize size, qreal pixelRatio) {
  if (!renderer.isValid()) return {};
  if (size.isEmpty()) size = renderer.defaultSize();
  // Device pixels here, logical units below: 100 x 50 at ratio 2 makes 200 x 100 pixels, while the
  // painter still draws into 100 x 50.
  QPixmap pixmap(size * pixelRatio);
  pixmap.setDevicePixelRatio(pixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
  return pixmap;
}

}  // namespace

QPixmap RenderSvg(const QString& resource, QSize size, qreal pixelRatio) {
  QSvgRenderer renderer(resource);
  return Render(renderer, size, pixelRatio);
}

QPixmap RenderSvgData(const QByteArray& svg, QSize size, qreal pixelRatio) {
  QSvgRenderer renderer(svg);
  return Render(renderer, size, pixelRatio);
}

QIcon SvgIcon(const QString& resource) {
  QIcon icon;
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    const QPixmap pixmap = RenderSvg(resource, QSize(side, side));
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace conveyor::app
