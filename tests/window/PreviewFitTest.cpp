#include "window/PreviewFit.h"

#include <gtest/gtest.h>

namespace conveyor::window {
namespace {

TEST(FitPreview, PlacesPicturesAsTheDisplayShowsThem) {
  struct Case {
    const char* what;
    float w, h, W, H;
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
    EXPECT_FLOAT_EQ(p.x, c.want.x);
    EXPECT_FLOAT_EQ(p.y, c.want.y);
    EXPECT_FLOAT_EQ(p.width, c.want.width);
    EXPECT_FLOAT_EQ(p.height, c.want.height);
    EXPECT_FLOAT_EQ(p.scale, c.want.scale);
  }
}

}  // namespace
}  // namespace conveyor::window
