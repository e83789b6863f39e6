#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "formats/JpegReader.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "pictures/StillPictureFixture.h"
#include "support/TempDir.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using test::Tool;

void SaveProfile(cmsHPROFILE profile, const fs::path& path) {
  cmsUInt32Number size = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
  std::vector<std::uint8_t> bytes(size);
  ASSERT_TRUE(cmsSaveProfileToMem(profile, bytes.data(), &size));
  cmsCloseProfile(profile);
  test::WriteFileBytes(path, bytes);
}

// The wide-gamut profiles phones and cameras embed, made here from their
// published primaries so that no profile file has to be shipped.
void WriteProfiles(const fs::path& dir) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const double srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* srgbTone = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  cmsToneCurve* p3Curves[3] = {srgbTone, srgbTone, srgbTone};
  const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  SaveProfile(cmsCreateRGBProfile(&d65, &p3, p3Curves), dir / "p3.icc");
  cmsToneCurve* adobeTone = cmsBuildGamma(nullptr, 563.0 / 256.0);
  cmsToneCurve* adobeCurves[3] = {adobeTone, adobeTone, adobeTone};
  const cmsCIExyYTRIPLE adobe{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  SaveProfile(cmsCreateRGBProfile(&d65, &adobe, adobeCurves), dir / "adobe.icc");
  SaveProfile(cmsCreate_sRGBProfile(), dir / "srgb.icc");
  cmsFreeToneCurve(srgbTone);
  cmsFreeToneCurve(adobeTone);
}

// Saturated colours, where the gamuts differ most.
void MakeSaturated(const fs::path& ppm) {
  Tool({"convert", "-size", "64x48", "gradient:red-lime", "(", "-size", "64x48",
        "gradient:blue-yellow", "-rotate", "90", "-resize", "64x48!", ")", "-compose", "Overlay",
        "-composite", "-depth", "8", ppm.string()});
}

struct Case {
  const char* name;
  const char* file;
  // Makes `file` in the folder ("@") from the saturated source.ppm.
  std::string make;
  // Makes ref.png, which ImageMagick then converts with `convert` below.
  std::string reference;
  std::vector<std::string> convert;  // "@" is the folder
  // The largest difference a conversion after the reduction makes: on
  // these saturated colours, those beyond sRGB's gamut are clipped after
  // they are averaged rather than before (photos: 56 dB from converting
  // first, bench/colour_quality.cpp).
  int afterReduction = 0;
};

class ColourProfiles : public ::testing::TestWithParam<Case> {};

// What ImageMagick's conversion into sRGB (perceptual) makes of the same
// pixels and profile is the reference; without any conversion the
// difference is large.
TEST_P(ColourProfiles, ConvertedIntoSrgbAsAnIndependentToolDoes) {
  const Case& c = GetParam();
  test::TempDir dir;
  WriteProfiles(dir.path());
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
      text.replace(at, 1, dir.path().string());
    return text;
  };
  MakeSaturated(dir / "source.ppm");
  Tool({"sh", "-c", expand(c.make)});
  Tool({"sh", "-c", expand(c.reference)});
  std::vector<std::string> convert;
  for (const std::string& arg : c.convert) convert.push_back(expand(arg));
  const test::RgbImage reference = test::MagickSees(dir / "ref.png", "white", convert);
  const test::RgbImage untouched = test::MagickSees(dir / "ref.png", "white");
  ASSERT_TRUE(reference.ok && untouched.ok);

  const auto ours = LoadPicture(dir / c.file);
  ASSERT_TRUE(ours) << ours.error();
  const std::vector<std::uint8_t> rgb = test::TopDownRgb(*ours);
  EXPECT_LE(test::LargestDifference(rgb, reference.rgb), 3);
  EXPECT_GT(test::LargestDifference(untouched.rgb, reference.rgb), 12);

  // The same through the streamed reduction a conversion uses, which may
  // average the stored values and convert the few pixels it keeps: within
  // a few levels of converting every pixel first.
  // (A JPEG asked for no least size is decoded whole and enlarged from
  // 1/8, so not converted after; asked for 36 x 27 it is decoded whole and
  // reduced.)
  for (const auto& [least, width, height] : {std::tuple{0, 32, 24}, std::tuple{27, 36, 27}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto reduced = LoadPictureResized(dir / c.file, least * 4 / 3, least, width, height);
    ASSERT_TRUE(reduced);
    EXPECT_LE(test::LargestDifference(test::TopDownRgb(*reduced),
                                      test::TopDownRgb(ResizePicture(*ours, width, height))),
              c.afterReduction);
  }
}

const std::vector<std::string> kToSrgb = {"-intent", "Perceptual", "-profile", "@/srgb.icc"};
const std::vector<std::string> kP3ToSrgb = {"-profile",   "@/p3.icc", "-intent",
                                            "Perceptual", "-profile", "@/srgb.icc"};

INSTANTIATE_TEST_SUITE_P(
    Sources, ColourProfiles,
    ::testing::Values(
        Case{"PngDisplayP3", "a.png", "convert @/source.ppm -profile @/p3.icc @/a.png",
             "cp @/a.png @/ref.png", kToSrgb},
        Case{"PngAdobeRgb16Bit", "a.png",
             "convert @/source.ppm -depth 16 -profile @/adobe.icc PNG48:@/a.png",
             "cp @/a.png @/ref.png", kToSrgb},
        Case{"JpegDisplayP3", "a.jpg", "convert @/source.ppm -quality 95 -profile @/p3.icc @/a.jpg",
             "convert @/a.jpg @/ref.png", kToSrgb, 14},
        Case{"JpegAdobeRgb", "a.jpg",
             "convert @/source.ppm -quality 95 -profile @/adobe.icc @/a.jpg",
             "convert @/a.jpg @/ref.png", kToSrgb, 20},
        Case{"WebpDisplayP3", "a.webp",
             "convert @/source.ppm -profile @/p3.icc @/p.png && cwebp -quiet -lossless "
             "-metadata icc @/p.png -o @/a.webp",
             "cp @/p.png @/ref.png", kToSrgb},
        Case{"HeifIccDisplayP3", "a.heic",
             "convert @/source.ppm -profile @/p3.icc @/p.png && heif-enc -L -p chroma=444 @/p.png "
             "-o @/a.heic >/dev/null",
             "heif-convert @/a.heic @/d.png >/dev/null && convert @/d.png +profile '*' @/ref.png",
             kP3ToSrgb, 16},
        // A JPEG XL keeps the profile as it is (lossless) or codes its
        // colours in XYB and describes its decoded pixels by another
        // profile (lossy): what djxl writes, with the profile of those
        // pixels, is converted by ImageMagick.
        Case{"JxlLosslessDisplayP3", "a.jxl",
             "convert @/source.ppm -profile @/p3.icc @/p.png && cjxl -d 0 @/p.png @/a.jxl "
             "2>/dev/null",
             "djxl @/a.jxl @/ref.png 2>/dev/null", kToSrgb},
        Case{"JxlLossyDisplayP3", "a.jxl",
             "convert @/source.ppm -profile @/p3.icc @/p.png && cjxl -d 0.5 @/p.png @/a.jxl "
             "2>/dev/null",
             "djxl @/a.jxl @/ref.png 2>/dev/null", kToSrgb}),
    [](const auto& param) { return std::string(param.param.name); });

// A HEIF that states Display P3 primaries in numbers (nclx) instead of a
// profile is converted as the same pixels with a Display P3 profile are;
// one that states sRGB's own primaries is left alone.
TEST(ColourProfiles, HeifStatedPrimaries) {
  test::TempDir dir;
  WriteProfiles(dir.path());
  MakeSaturated(dir / "source.ppm");
  const test::RgbImage source = test::ParsePnm(Tool({"cat", (dir / "source.ppm").string()}));
  ASSERT_TRUE(source.ok);
  test::WriteHeif(dir / "p3.heic", source.width, source.height, source.rgb, heif_orientation_normal,
                  12, 13, {});
  test::WriteHeif(dir / "bt709.heic", source.width, source.height, source.rgb,
                  heif_orientation_normal, 1, 13, {});
  const auto p3 = LoadPicture(dir / "p3.heic");
  const auto bt709 = LoadPicture(dir / "bt709.heic");
  ASSERT_TRUE(p3 && bt709);
  // The same coded pixels: as decoded from the file that states sRGB's
  // primaries, then given the Display P3 profile and converted.
  const std::vector<std::uint8_t> decoded = test::TopDownRgb(*bt709);
  const std::string header =
      "P6\n" + std::to_string(bt709->width) + " " + std::to_string(bt709->height) + "\n255\n";
  std::vector<std::uint8_t> ppm(header.begin(), header.end());
  ppm.insert(ppm.end(), decoded.begin(), decoded.end());
  test::WriteFileBytes(dir / "decoded.ppm", ppm);
  const test::RgbImage reference =
      test::MagickSees(dir / "decoded.ppm", "white",
                       {"-profile", (dir / "p3.icc").string(), "-intent", "Perceptual", "-profile",
                        (dir / "srgb.icc").string()});
  EXPECT_LE(test::LargestDifference(test::TopDownRgb(*p3), reference.rgb), 3);
  // Left alone but for the coding's own rounding.
  EXPECT_LE(test::LargestDifference(decoded, source.rgb), 4);
  EXPECT_GT(test::LargestDifference(source.rgb, reference.rgb), 12);
}

// A profile that is sRGB itself, or none, leaves every byte as decoded.
TEST(ColourProfiles, SrgbOrNoneLeavesThePixelsAlone) {
  test::TempDir dir;
  WriteProfiles(dir.path());
  Tool({"convert", "-size", "64x48", "plasma:fractal", "-seed", "3", "-quality", "95",
        (dir / "untagged.jpg").string()});
  // The profile added beside the same compressed data.
  Tool({"exiftool", "-q", "-o", (dir / "tagged.jpg").string(),
        "-icc_profile<=" + (dir / "srgb.icc").string(), (dir / "untagged.jpg").string()});
  ASSERT_FALSE(formats::JpegIccProfile(test::ReadFileBytes(dir / "tagged.jpg")).empty());
  const auto tagged = LoadPicture(dir / "tagged.jpg");
  const auto untagged = LoadPicture(dir / "untagged.jpg");
  ASSERT_TRUE(tagged && untagged);
  EXPECT_EQ(test::TopDownRgb(*tagged), test::TopDownRgb(*untagged));
}

}  // namespace
}  // namespace conveyor::imaging
