/*
 * Checks how FitPreview places a picture on a display: each case gives a picture and display size
 * and the expected offset, drawn size and scale. Pictures smaller than the display keep scale 1,
 * while larger ones shrink until they fit.
 */
#include "window/PreviewFit.h"

#include <gtest/gtest.h>

namespace conveyor::window {
namespace {

TEST(FitPreview, PlacesPicturesAsTheDisplayShowsThem) {
  struct Case {
    const char* what;
    float w, h, W, H;
    // Order is x, y, width, height, scale. For 1600 x 1200 on 200 x 200 the scale is 200/1600 =
    // 0.125, the height 150, and y = (200 - 150) / 2 = 25.
    PreviewPlacement want;
  } cases[] = {
      {"small: unscaled, centred", 40, 30, 100, 100, {30, 35, 40, 30, 1}},
      {"landscape: display width, centred vertically",
       1600,
       1200,
       200,
       200,
       {0, 25, 200, 150, 0.125f}},
      {"portrait: display height, centred horizontally",
       768,
       1024,
       200,
       200,
       {25, 0, 150, 200, 0.1953125f}},
      {"large square: display height", 3000, 3000, 200, 200, {0, 0, 200, 200, 200.0f / 3000}},
      {"as wide as the display: scaled, not centred", 100, 50, 100, 100, {0, 25, 100, 50, 1}},
      {"odd leftover: half pixels", 41, 30, 100, 100, {29.5f, 35, 41, 30, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PreviewPlacement p = FitPreview(c.w, c.h, c.W, c.H);
    // Single precision leaves a few millionths of a pixel (3000 x 200/3000
    // is not quite 200), and how many depends on the compiler's choices.
    constexpr float kPixel = 1e-4f;
    EXPECT_NEAR(p.x, c.want.x, kPixel);
    EXPECT_NEAR(p.y, c.want.y, kPixel);
    EXPECT_NEAR(p.width, c.want.width, kPixel);
    EXPECT_NEAR(p.height, c.want.height, kPixel);
    // The scale is compared relative to its own size: an error of 1e-4 would already shift a
    // 1600-pixel width by 0.16 pixel.
    EXPECT_FLOAT_EQ(p.scale, c.want.scale);
  }
}

}  // namespace
}  // namespace conveyor::window
