#include "mainwindow/widgets/WindowPlacement.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace conveyor::mainwindow {

namespace {

constexpr int kLargest = 100000;
// What the window opens at, at least (when the screen has the room) and at
// most: wider shows no more of a name than the lists hold.
constexpr QSize kPreferredLeast(1060, 640);
constexpr QSize kPreferredMost(2000, 1200);

// Whole numbers separated by commas, spaces around them allowed, each
// within [low, kLargest]; nothing when the text is anything else.
std::optional<std::vector<int>> Numbers(std::string_view text, std::size_t count, int low);

// Where the window's inside may go so that its frame stays on the screen.
QRect InsideFrame(QRect available) {
  const QRect inner = available.adjusted(kFrameLeft, kFrameTop, -kFrameRight, -kFrameBottom);
  return inner.isValid() ? inner : available;
}

// A length of at least `minimum` and at most `room`; when `minimum` is more
// than the room, the room: the window's layout then has to squeeze.
int Fit(int wanted, int minimum, int room) { return std::min(std::max(wanted, minimum), room); }

// The start that keeps [start, start + length) inside [first, first + room).
int Inside(int start, int length, int first, int room) {
  return std::clamp(start, first, first + std::max(0, room - length));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

QRect InitialGeometry(QRect available, QSize preferred, QSize minimum,
                      std::optional<QRect> remembered) {
  if (available.isEmpty()) {
    // No screen to fit: whatever was asked for.
    if (remembered && remembered->isValid()) return *remembered;
    return {QPoint(0, 0), preferred.expandedTo(minimum)};
  }
  const QRect room = InsideFrame(available);
  if (remembered && remembered->isValid() && remembered->intersects(room)) {
    const int w = Fit(remembered->width(), minimum.width(), room.width());
    const int h = Fit(remembered->height(), minimum.height(), room.height());
    return {Inside(remembered->x(), w, room.x(), room.width()),
            Inside(remembered->y(), h, room.y(), room.height()), w, h};
  }
  const int w = Fit(preferred.width(), minimum.width(), room.width());
  const int h = Fit(preferred.height(), minimum.height(), room.height());
  return {room.x() + (room.width() - w) / 2, room.y() + (room.height() - h) / 2, w, h};
}

QSize PreferredSize(QRect available) {
  if (available.isEmpty()) return kPreferredLeast;
  const QSize share(available.width() * 9 / 10, available.height() * 9 / 10);
  return share.expandedTo(kPreferredLeast).boundedTo(kPreferredMost);
}

std::string ScreenKey(QSize screenSize) {
  return std::to_string(screenSize.width()) + 'x' + std::to_string(screenSize.height());
}

std::string FormatGeometry(QRect geometry) {
  return std::to_string(geometry.x()) + ',' + std::to_string(geometry.y()) + ',' +
         std::to_string(geometry.width()) + ',' + std::to_string(geometry.height());
}

std::optional<QRect> ParseGeometry(std::string_view text) {
  const auto numbers = Numbers(text, 4, -kLargest);
  if (!numbers) return std::nullopt;
  const int x = (*numbers)[0], y = (*numbers)[1], w = (*numbers)[2], h = (*numbers)[3];
  if (w <= 0 || h <= 0) return std::nullopt;
  return QRect(x, y, w, h);
}

std::string FormatColumnWidths(const std::vector<int>& widths) {
  std::string text;
  for (const int w : widths) text += (text.empty() ? "" : ",") + std::to_string(w);
  return text;
}

std::optional<std::vector<int>> ParseColumnWidths(std::string_view text, std::size_t count) {
  return Numbers(text, count, 1);
}

namespace {

std::optional<std::vector<int>> Numbers(std::string_view text, std::size_t count, int low) {
  std::vector<int> numbers(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t comma = text.find(',');
    const bool last = i + 1 == count;
    if (last != (comma == std::string_view::npos)) return std::nullopt;
    const std::string_view field = Trimmed(text.substr(0, comma));
    const char* end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, numbers[i]);
    if (field.empty() || error != std::errc() || stop != end) return std::nullopt;
    if (numbers[i] < low || numbers[i] > kLargest) return std::nullopt;
    if (!last) text.remove_prefix(comma + 1);
  }
  if (count == 0) return std::nullopt;
  return numbers;
}

}  // namespace

}  // namespace conveyor::mainwindow
