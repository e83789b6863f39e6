#pragma once

#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>

namespace conveyor::mainwindow {

// Room kept around the window's geometry for what the window manager adds:
// Qt's geometry is the inside of the frame, the title bar is above it.
inline constexpr int kFrameLeft = 4;
inline constexpr int kFrameTop = 36;
inline constexpr int kFrameRight = 4;
inline constexpr int kFrameBottom = 4;

// Where the window opens inside `available` (the screen's available
// geometry, panels excluded), its frame included. `remembered`, when it
// still overlaps the screen, keeps its place and size as far as they fit:
// moved inside, shrunk to fit, never below `minimum`. Otherwise the
// `preferred` size, shrunk to fit, centred. On an axis where even `minimum`
// does not fit, the window takes all the room there is.
QRect InitialGeometry(QRect available, QSize preferred, QSize minimum,
                      std::optional<QRect> remembered);

// The profile keeps one geometry per screen size, under a key such as
// "1024x600".
std::string ScreenKey(QSize screenSize);

// "x,y,w,h". Parsing refuses anything else, empty or negative sizes and
// numbers beyond 100000.
std::string FormatGeometry(QRect geometry);
std::optional<QRect> ParseGeometry(std::string_view text);

}  // namespace conveyor::mainwindow
