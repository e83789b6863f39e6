/*
 * Builds small pictures of known colours, combines or resizes them, and reads the result back
 * pixel by pixel. Expected colours are written as B, G, R bytes and positions are counted from the
 * top-left corner, so a flipped row order or swapped channels shows up as a wrong pixel.
 */
#include "imaging/Operations.h"

#include <gtest/gtest.h>

namespace conveyor::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;

// B, G, R of the pixel at (x, y) counted from the top-left corner.
Bytes At(const Picture& p, int x, int y) {
  // Row 0 is the bottom of the picture, so the row is counted back from the height: with height 2,
  // y = 0 reads row 1.
  const std::uint8_t* px = p.row(p.height - 1 - y) + x * 3;
  return {px[0], px[1], px[2]};
}

TEST(Operations, CreateFillsWithTheWindowsColourValue) {
  const Picture p = CreatePicture(3, 2, 0x00112233);  // 0x00BBGGRR
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.bitsPerPixel, 24);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(At(p, x, y), (Bytes{0x11, 0x22, 0x33}));
}

TEST(Operations, CombineCountsFromTheTopAndClips) {
  Picture frame = CreatePicture(8, 6, kWhite);
  const Picture red = CreatePicture(3, 2, 0x000000FF);
  CombinePicture(frame, red, 2, 1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      // The 3 x 2 picture placed at (2, 1) covers x 2 to 4 and y 1 to 2.
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(At(frame, x, y), inside ? (Bytes{0, 0, 255}) : (Bytes{255, 255, 255}))
          << x << "," << y;
    }
  Picture clipped = CreatePicture(4, 4, kWhite);
  CombinePicture(clipped, red, 3, 3);  // one pixel lands inside
  EXPECT_EQ(At(clipped, 3, 3), (Bytes{0, 0, 255}));
  EXPECT_EQ(At(clipped, 2, 3), (Bytes{255, 255, 255}));
  CombinePicture(clipped, red, 10, -5);  // nothing lands inside
}

TEST(Operations, ResizeAveragesWhenShrinkingAndKeepsOrientation) {
  // Top half black, bottom half white, 4 x 4 -> 2 x 2.
  Picture p = CreatePicture(4, 4, kWhite);
  // Black lands on y 0 and 1, so each 2 x 2 block behind a result pixel has one colour and its
  // average is exact.
  CombinePicture(p, CreatePicture(4, 2, 0), 0, 0);
  const Picture small = ResizePicture(p, 2, 2);
  EXPECT_EQ(small.width, 2);
  EXPECT_EQ(small.height, 2);
  EXPECT_EQ(At(small, 0, 0), (Bytes{0, 0, 0}));
  EXPECT_EQ(At(small, 1, 1), (Bytes{255, 255, 255}));

  // A checkerboard averages to grey.
  Picture checker = CreatePicture(4, 4, 0);
  // White goes where x + y is even, so each 2 x 2 block has two white and two black pixels. Their
  // average is 2 * 255 / 4 = 127.5, and the tolerance below accepts either rounding.
  for (int y = 0; y < 4; ++y)
    for (int x = (y % 2); x < 4; x += 2) CombinePicture(checker, CreatePicture(1, 1, kWhite), x, y);
  const Picture grey = ResizePicture(checker, 2, 2);
  for (std::uint8_t v : grey.bgr) EXPECT_NEAR(v, 128, 1);
}

TEST(Operations, ResizeEnlargesAndKeepsSolidColours) {
  const Picture p = ResizePicture(CreatePicture(3, 2, 0x00405060), 640, 480);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 480);
  EXPECT_EQ(At(p, 0, 0), (Bytes{0x40, 0x50, 0x60}));
  EXPECT_EQ(At(p, 639, 479), (Bytes{0x40, 0x50, 0x60}));
  const Picture same = ResizePicture(p, 640, 480);
  EXPECT_EQ(same.bgr, p.bgr);
  EXPECT_EQ(ResizePicture(p, 0, 0).width, 1);  // never below 1 x 1
}

}  // namespace
}  // namespace conveyor::imaging
