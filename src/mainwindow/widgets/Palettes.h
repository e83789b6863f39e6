#pragma once

#include <QByteArray>
#include <QColor>
#include <QPalette>

class QWidget;

namespace conveyor::mainwindow {

// Light text on a dark background: the pictures and tints drawn for a
// light desktop need their dark versions.
bool IsDarkPalette(const QPalette& palette);

// How far apart two colours read, from 1:1 (the same) to 21:1 (black on
// white), as accessibility guidelines measure it.
double ContrastRatio(const QColor& a, const QColor& b);

// The help line: `base` with its Base warmed to the cream the help line has
// always had (the cream itself on a white Base, a dark warm tint on a dark
// one) and its Text, for Window and WindowText.
QPalette HelpLinePalette(const QPalette& base);

// The capture guide: a panel a shade darker than the window (grey on a
// light desktop) with the window's text colour.
QPalette GuidePalette(const QPalette& base);

// A picture button's drawing (an SVG drawn for a light desktop) with its
// face, bevel and ink taken from `palette` when that is dark; unchanged on
// a light one.
QByteArray ButtonArtFor(const QByteArray& svg, const QPalette& palette);

// Gives `widget` the palette `derive` makes of the one it inherits, now and
// whenever that changes (a new desktop theme, a new parent):
//   FollowPalette(helpLine, &HelpLinePalette);
void FollowPalette(QWidget* widget, QPalette (*derive)(const QPalette& inherited));

}  // namespace conveyor::mainwindow
