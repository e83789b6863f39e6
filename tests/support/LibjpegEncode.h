#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace conveyor::test {

// A JPEG encoded with libjpeg directly, independently of the code under
// test: `pixels` are `height` rows of `width` x `components` bytes in
// `colorSpace`; `configure` changes libjpeg's defaults; `markers` (code and
// payload) are written before the picture.
std::vector<std::uint8_t> EncodeWithLibjpeg(
    int width, int height, int components, J_COLOR_SPACE colorSpace,
    const std::vector<std::uint8_t>& pixels,
    const std::function<void(jpeg_compress_struct&)>& configure,
    const std::vector<std::pair<int, std::vector<std::uint8_t>>>& markers = {});

// A valid grey progressive JPEG of 1 + 63 x `refinements` scans (1 to 11):
// every AC coefficient in a band of its own, sent with `refinements` steps
// of successive approximation; the pixels are a gradient.
std::vector<std::uint8_t> ManyScanJpeg(int width, int height, int refinements);

}  // namespace conveyor::test
