#include "imaging/Operations.h"

#include "imaging/AreaResample.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

namespace conveyor::imaging {
namespace {

// The picture's pixels as an OpenCV matrix, without a copy. Row 0 of the
// matrix is the bottom row of the picture; every operation here is
// indifferent to that.
cv::Mat Wrap(Picture& picture) {
  return cv::Mat(picture.height, picture.width, CV_8UC3, picture.bgr.data());
}
cv::Mat Wrap(const Picture& picture) {
  return cv::Mat(picture.height, picture.width, CV_8UC3,
                 const_cast<std::uint8_t*>(picture.bgr.data()));  // read only
}

}  // namespace

namespace {
thread_local bool t_oneThread = false;
}  // namespace

OneThreadOnly::OneThreadOnly() : previous_(t_oneThread) { t_oneThread = true; }
OneThreadOnly::~OneThreadOnly() { t_oneThread = previous_; }

Picture CreatePicture(int width, int height, ColorRef fill) {
  Picture picture;
  picture.width = std::max(width, 1);
  picture.height = std::max(height, 1);
  picture.bgr.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
  const std::uint8_t b = static_cast<std::uint8_t>(fill >> 16);
  const std::uint8_t g = static_cast<std::uint8_t>(fill >> 8);
  const std::uint8_t r = static_cast<std::uint8_t>(fill);
  Wrap(picture).setTo(cv::Scalar(b, g, r));
  return picture;
}

Picture ResizePicture(const Picture& picture, int width, int height) {
  Picture out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.bitsPerPixel = picture.bitsPerPixel;
  out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  if (out.width == picture.width && out.height == picture.height) {
    out.bgr = picture.bgr;
    return out;
  }
  if (out.width <= picture.width && out.height <= picture.height) {
    // Our reduction (OpenCV's INTER_AREA bytes); beside other jobs on this
    // thread alone, else on every core.
    const unsigned cores = std::thread::hardware_concurrency();
    ResampleArea(picture.bgr.data(), picture.width, picture.height, out.bgr.data(), out.width,
                 out.height, t_oneThread || cores == 0 ? 1 : static_cast<int>(cores));
    return out;
  }
  cv::Mat target = Wrap(out);
  cv::resize(Wrap(picture), target, target.size(), 0, 0, cv::INTER_CUBIC);
  return out;
}

void CombinePicture(Picture& target, const Picture& source, int x, int y) {
  // Top-down coordinates to the bottom-up rows both pictures are stored in.
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min(x + source.width, target.width);
  const int bottom = std::min(y + source.height, target.height);
  if (left >= right || top >= bottom) return;
  const cv::Rect from(left - x, source.height - (bottom - y), right - left, bottom - top);
  const cv::Rect to(left, target.height - bottom, right - left, bottom - top);
  Wrap(source)(from).copyTo(Wrap(target)(to));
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
  // In top-down coordinates: the stored pixel that lands at (x, y).
  for (int y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.row(out.height - 1 - y);
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = W - 1 - x;
          break;
        case 3:
          sx = W - 1 - x, sy = H - 1 - y;
          break;
        case 4:
          sy = H - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = H - 1 - x;
          break;
        case 7:
          sx = W - 1 - y, sy = H - 1 - x;
          break;
        case 8:
          sx = W - 1 - y, sy = x;
          break;
        default:
          break;
      }
      const std::uint8_t* src = picture.row(H - 1 - sy) + static_cast<std::size_t>(sx) * 3;
      std::copy_n(src, 3, dst + static_cast<std::size_t>(x) * 3);
    }
  }
  return out;
}

}  // namespace conveyor::imaging
