#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>

namespace conveyor::app {

// A picture from the resources, drawn at `size` (its own size when empty)
// for the screen's pixel ratio. A null pixmap when the resource is missing.
QPixmap RenderSvg(const QString& resource, QSize size = {}, qreal pixelRatio = 1.0);
// The same for a drawing already read (a null pixmap when it is no SVG).
QPixmap RenderSvgData(const QByteArray& svg, QSize size = {}, qreal pixelRatio = 1.0);
QIcon SvgIcon(const QString& resource);

// A colour written the platform's old way, 0x00BBGGRR.
constexpr QColor FromColorRef(std::uint32_t ref) {
  return QColor(static_cast<int>(ref & 0xFF), static_cast<int>(ref >> 8 & 0xFF),
                static_cast<int>(ref >> 16 & 0xFF));
}

// The window's colours, as numbers in the old form.
inline constexpr std::uint32_t kHelpBackground = 0x00F0FBFF;
inline constexpr std::uint32_t kGuideBackground = 0x00C0C0C0;
inline constexpr std::uint32_t kAboutText = 0x00A00000;

}  // namespace conveyor::app
