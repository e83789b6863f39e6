// HDR photos on an SDR camera: a HEIF coded with PQ or HLG is tone-mapped
// into sRGB rather than cut to 8 bits as if it were SDR; an Ultra HDR JPEG's
// base picture is SDR already and is taken as it is, its gain map left.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "pictures/HdrToneMap.h"
#include "pictures/StillPictureFixture.h"
#include "support/TempDir.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using pictures::HdrToneMap;
using test::Tool;

// What the curve does with light, in nits, of a picture mastered at 1000.
TEST(HdrToneMap, KeepsWhatLiesBelowTheKneeAndCompressesTheHighlights) {
  const auto map = HdrToneMap::For(9, pictures::kTransferPq, 1000, 10);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->Curve(0), 0);
  EXPECT_NEAR(map->Curve(50), 50.0 / 203, 0.002);  // well below the knee: as it is
  EXPECT_NEAR(map->Curve(1000), 1, 1e-6);          // the peak becomes SDR's white
  EXPECT_EQ(map->Curve(4000), 1);                  // beyond the peak: white
  double last = 0;
  for (double nits = 1; nits <= 1000; nits *= 1.05) {
    const double shown = map->Curve(nits);
    EXPECT_GT(shown, last) << nits;  // every level apart: nothing clipped below the peak
    last = shown;
  }
  EXPECT_LT(map->Curve(500), 0.99);
  EXPECT_GT(map->Curve(500), map->Curve(203) + 0.02);
  // Unknown primaries or an SDR transfer give none.
  EXPECT_FALSE(HdrToneMap::For(22, pictures::kTransferPq, 1000, 10));
  EXPECT_FALSE(HdrToneMap::For(9, 13, 1000, 10));
}

// Grey patches of the given 8-bit codes, 16 pixels wide each.
std::vector<std::uint8_t> Patches(const std::vector<int>& codes, int height) {
  std::vector<std::uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (const int code : codes)
      for (int x = 0; x < 16; ++x) rgb.insert(rgb.end(), 3, static_cast<std::uint8_t>(code));
  return rgb;
}

double SrgbOf(double linear) {
  return 255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055);
}

// PQ codes of 0, 100, 203, 500 and 1000 nits (8-bit: 0, 130, 148, 173, 192)
// and HLG's 0, 50 % and 75 % (BT.2408's reference white), BT.2020 primaries.
TEST(HdrToneMap, HeifPqAndHlgAreToneMappedNotClipped) {
  test::TempDir dir;
  const std::vector<int> pq = {0, 130, 148, 173, 192, 230};
  test::WriteHeif(dir / "pq.heic", 16 * static_cast<int>(pq.size()), 16, Patches(pq, 16),
                  heif_orientation_normal, 9, pictures::kTransferPq, {});
  const auto picture = LoadPicture(dir / "pq.heic");
  ASSERT_TRUE(picture) << picture.error();
  const std::vector<std::uint8_t> rgb = test::TopDownRgb(*picture);
  const auto at = [&](std::size_t patch) {
    return int{rgb[(8 * picture->width + patch * 16 + 8) * 3]};
  };
  EXPECT_LE(at(0), 1);
  // 100 nits lies below the knee: half of SDR white's light, as it was.
  EXPECT_NEAR(at(1), SrgbOf(100.0 / 203), 6);
  // Up to the peak each level apart; 500 nits stays apart from the peak,
  // which becomes white, and what lies beyond is white too. Cut to 8 bits
  // as SDR, 1000 nits would have shown as 192.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(at(i), at(i + 1)) << i;
  EXPECT_LE(at(3), 253);
  EXPECT_GE(at(4), 254);
  EXPECT_EQ(at(5), 255);
  // A conversion streams the rows into its reduction, which may convert the
  // kept pixels into sRGB itself: a tone-mapped picture is sRGB already and
  // must not be converted again.
  // (Coloured patches: BT.2020 into sRGB leaves a grey as it is.)
  std::vector<std::uint8_t> coloured;
  for (int y = 0; y < 16; ++y)
    for (const auto& [r, g, b] : {std::array{150, 135, 125}, std::array{125, 140, 135}})
      for (int x = 0; x < 16; ++x)
        coloured.insert(coloured.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  test::WriteHeif(dir / "pq-colour.heic", 32, 16, coloured, heif_orientation_normal, 9,
                  pictures::kTransferPq, {});
  const auto whole = LoadPicture(dir / "pq-colour.heic");
  ASSERT_TRUE(whole) << whole.error();
  const auto reduced = LoadPictureResized(dir / "pq-colour.heic", 0, 0, 16, 8);
  ASSERT_TRUE(reduced) << reduced.error();
  const auto small = test::TopDownRgb(*reduced);
  const auto ref = test::TopDownRgb(ResizePicture(*whole, 16, 8));
  EXPECT_LE(test::LargestDifference(small, ref), 2)
      << int{small[0]} << "," << int{small[1]} << "," << int{small[2]} << " vs " << int{ref[0]}
      << "," << int{ref[1]} << "," << int{ref[2]};

  const std::vector<int> hlg = {0, 128, 191};
  test::WriteHeif(dir / "hlg.heic", 16 * static_cast<int>(hlg.size()), 16, Patches(hlg, 16),
                  heif_orientation_normal, 9, pictures::kTransferHlg, {});
  const auto hlgPicture = LoadPicture(dir / "hlg.heic");
  ASSERT_TRUE(hlgPicture) << hlgPicture.error();
  const std::vector<std::uint8_t> hlgRgb = test::TopDownRgb(*hlgPicture);
  const auto hlgAt = [&](std::size_t patch) {
    return int{hlgRgb[(8 * hlgPicture->width + patch * 16 + 8) * 3]};
  };
  EXPECT_LE(hlgAt(0), 1);
  EXPECT_LT(hlgAt(1), hlgAt(2));
  EXPECT_GE(hlgAt(2), 225);  // reference white near white
  EXPECT_LT(hlgAt(1), 215);
}

// An Ultra HDR JPEG is an SDR JPEG with its gain map as a second JPEG after
// it (found through its MPF segment): the base is converted, the gain map
// never decoded.
TEST(HdrToneMap, UltraHdrJpegGivesItsSdrBase) {
  test::TempDir dir;
  Tool({"convert", "-size", "96x64", "plasma:fractal", "-seed", "5", "-quality", "90",
        (dir / "base.jpg").string()});
  Tool({"convert", "-size", "48x32", "xc:white", "-quality", "90", (dir / "gain.jpg").string()});
  Tool({"sh", "-c",
        "cat " + (dir / "base.jpg").string() + " " + (dir / "gain.jpg").string() + " >" +
            (dir / "ultra.jpg").string()});
  const auto base = LoadPicture(dir / "base.jpg");
  const auto ultra = LoadPicture(dir / "ultra.jpg");
  ASSERT_TRUE(base && ultra);
  EXPECT_EQ(ultra->width, 96);
  EXPECT_EQ(test::TopDownRgb(*ultra), test::TopDownRgb(*base));
}

}  // namespace
}  // namespace conveyor::imaging
