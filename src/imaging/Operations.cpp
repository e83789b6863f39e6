#include "imaging/Operations.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "imaging/AreaResample.h"
#include "imaging/PrivateModule.h"

namespace conveyor::imaging {
namespace {

thread_local bool t_oneThread = false;

using CubicResize = int (*)(const std::uint8_t*, int, int, std::uint8_t*, int, int);

// The enlarging module, loaded on first use and kept for the process.
CubicResize LoadCubic() {
  // The static is set once, even when several threads arrive together. A null result is kept as
  // well, so a module that failed to load is not tried again in this process.
  static const auto function = reinterpret_cast<CubicResize>(
      PrivateModuleSymbol(CONVEYOR_CUBIC_INSTALLED, CONVEYOR_CUBIC_BUILT, "conveyor_resize_cubic"));
  return function;
}

}  // namespace

// The old value is put back rather than false, so the end of an inner guard does not lift an outer
// one. The flag is per thread: a guard must end on the thread that made it.
OneThreadOnly::OneThreadOnly() : previous_(t_oneThread) { t_oneThread = true; }
OneThreadOnly::~OneThreadOnly() { t_oneThread = previous_; }

int CoresForThisPicture() {
  if (t_oneThread) return 1;
  // The cores this process may run on (taskset, cgroups), not the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

Picture CreatePicture(int width, int height, ColorRef fill) {
  Picture picture;
  picture.width = std::max(width, 1);
  picture.height = std::max(height, 1);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3;
  picture.bgr.resize(rowBytes * static_cast<std::size_t>(picture.height));
  // Blue sits in the high byte of the colour: 0x00112233 is stored as 0x11, 0x22, 0x33.
  const std::uint8_t bgr[3] = {static_cast<std::uint8_t>(fill >> 16),
                               static_cast<std::uint8_t>(fill >> 8),
                               static_cast<std::uint8_t>(fill)};
  // One row a pixel at a time, the others copies of it.
  std::uint8_t* first = picture.bgr.data();
  for (std::size_t i = 0; i < rowBytes; i += 3) std::copy_n(bgr, 3, first + i);
  for (int y = 1; y < picture.height; ++y)
    std::copy_n(first, rowBytes, first + rowBytes * static_cast<std::size_t>(y));
  return picture;
}

Picture ResizePicture(const Picture& picture, int width, int height) {
  Picture out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.bitsPerPixel = picture.bitsPerPixel;
  if (out.width == picture.width && out.height == picture.height) {
    out.bgr = picture.bgr;
    return out;
  }
  out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // Both sides must fit for a reduction. A mixed change, such as 100 x 100 to 50 x 200, counts as
  // growing and needs the module.
  if (out.width <= picture.width && out.height <= picture.height) {
    // Our reduction (within a level of OpenCV's INTER_AREA); beside other jobs on this
    // thread alone, else on every core.
    ResampleArea(picture.bgr.data(), picture.width, picture.height, out.bgr.data(), out.width,
                 out.height, CoresForThisPicture());
    return out;
  }
  const CubicResize cubic = LoadCubic();
  // A missing module and a non-zero return end alike: the size stays and the pixels are dropped,
  // which callers detect with empty().
  if (cubic == nullptr || cubic(picture.bgr.data(), picture.width, picture.height, out.bgr.data(),
                                out.width, out.height) != 0)
    out.bgr = {};
  return out;
}

bool CanEnlarge() { return LoadCubic() != nullptr; }

void CombinePicture(Picture& target, const Picture& source, int x, int y) {
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + source.width, target.width);
  const int bottom = std::min(y + source.height, target.height);
  // This must come before the width is cast: a negative one would become a huge byte count. With x
  // = -10, a source 50 wide and a target 30 wide, left is 0 and right is 30, and copying starts at
  // source column 10.
  if (left >= right || top >= bottom) return;
  const std::size_t bytes = static_cast<std::size_t>(right - left) * 3;
  // Top-down rows to the bottom-up rows both pictures are stored in.
  for (int row = top; row < bottom; ++row)
    std::copy_n(source.row(source.height - 1 - (row - y)) + static_cast<std::size_t>(left - x) * 3,
                bytes, target.row(target.height - 1 - row) + static_cast<std::size_t>(left) * 3);
}

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

Picture OrientPicture(const Picture& picture, int orientation) {
  if (orientation < 2 || orientation > 8 || picture.empty()) return picture;
  const int W = picture.width, H = picture.height;
  Picture out;
  out.width = SwapsSides(orientation) ? H : W;
  out.height = SwapsSides(orientation) ? W : H;
  out.bitsPerPixel = picture.bitsPerPixel;
  out.bgr.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3);
  // In top-down coordinates, the stored pixel that lands at (0, y), and how
  // far the next one along the row lies from it.
  const auto rowBytes = static_cast<std::ptrdiff_t>(W) * 3;
  const auto at = [&](int sx, int sy) { return picture.row(H - 1 - sy) + std::ptrdiff_t{sx} * 3; };
  // For orientation 6 with W = 4 and H = 3, output row 0 starts at source (0, 2). Adding rowBytes
  // goes one row up the picture, as storage is bottom-up, so the next pixels are (0, 1) and (0,
  // 0).
  const auto start = [&](int y) -> std::pair<const std::uint8_t*, std::ptrdiff_t> {
    switch (orientation) {
      case 2:
        return {at(W - 1, y), -3};
      case 3:
        return {at(W - 1, H - 1 - y), -3};
      case 4:
        return {at(0, H - 1 - y), 3};
      case 5:
        return {at(y, 0), -rowBytes};
      case 6:
        return {at(y, H - 1), rowBytes};
      case 7:
        return {at(W - 1 - y, H - 1), rowBytes};
      default:  // 8
        return {at(W - 1 - y, 0), -rowBytes};
    }
  };
  // In tiles, so that a turn reads each source row's cache lines while they
  // are at hand.
  constexpr int kTile = 32;
  for (int y0 = 0; y0 < out.height; y0 += kTile)
    for (int x0 = 0; x0 < out.width; x0 += kTile)
      for (int y = y0; y < std::min(y0 + kTile, out.height); ++y) {
        const auto [first, step] = start(y);
        // Each tile enters its row at column x0, so the step, which may be negative, is applied x0
        // times first.
        const std::uint8_t* src = first + step * x0;
        std::uint8_t* dst = out.row(out.height - 1 - y) + std::ptrdiff_t{x0} * 3;
        for (int x = x0; x < std::min(x0 + kTile, out.width); ++x, src += step, dst += 3)
          std::copy_n(src, 3, dst);
      }
  return out;
}

}  // namespace conveyor::imaging
