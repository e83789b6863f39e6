#include "imaging/Operations.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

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
  const bool shrinking = out.width <= picture.width && out.height <= picture.height;
  cv::Mat target = Wrap(out);
  cv::resize(Wrap(picture), target, target.size(), 0, 0,
             shrinking ? cv::INTER_AREA : cv::INTER_CUBIC);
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

}  // namespace conveyor::imaging
