#pragma once

#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The smallest the window may be made: it fits a 640 x 512 screen (a
// 1280 x 1024 one at scale 2) with a panel and the frame; below the size
// its pages need, they scroll.
inline constexpr QSize kMinimumWindow(600, 420);

// The size the window opens at on a screen whose free area is `available`
// (before InitialGeometry fits it in with its frame): nine tenths of it,
// so that a larger screen shows longer names, at least what a small laptop
// screen shows and no more than the names need on a very large one.
QSize PreferredSize(QRect available);

// The profile keeps one geometry per screen size, under a key such as
// "1024x600".
std::string ScreenKey(QSize screenSize);

// "x,y,w,h". Parsing refuses anything else, empty or negative sizes and
// numbers beyond 100000.
std::string FormatGeometry(QRect geometry);
std::optional<QRect> ParseGeometry(std::string_view text);

// A page's column widths as the profile keeps them: "w,w,w". Parsing
// refuses anything but `count` whole numbers from 1 to 100000 (the caller
// then takes its default shares).
std::string FormatColumnWidths(const std::vector<int>& widths);
std::optional<std::vector<int>> ParseColumnWidths(std::string_view text, std::size_t count);

}  // namespace conveyor::mainwindow
