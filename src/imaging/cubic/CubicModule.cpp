// Cubic enlargement with OpenCV, in a module of its own: OpenCV and the
// libraries it pulls in are loaded only by the rare conversion that
// enlarges, never at start.
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" __attribute__((visibility("default"))) int conveyor_resize_cubic(
    const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* target,
    int targetWidth, int targetHeight) {
  try {
    const cv::Mat from(sourceHeight, sourceWidth, CV_8UC3, const_cast<std::uint8_t*>(source));
    cv::Mat to(targetHeight, targetWidth, CV_8UC3, target);
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_CUBIC);
    return to.data == target ? 0 : -1;  // a reallocation would mean wrong sizes
  } catch (...) {
    return -1;
  }
}
