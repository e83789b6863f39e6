// A source is parsed once, whatever is asked of it: a HEIF's container is
// read by libheif once and a JPEG's headers by libjpeg once for a whole
// conversion, Exif, colour and rows included, and each format is known by
// its own row of the table.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "formats/IfdReader.h"
#include "formats/JpegReader.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "imaging/SourceDecoder.h"
#include "imaging/StillPictures.h"
#include "pictures/StillPictureFixture.h"
#include "support/OrientedPhoto.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using test::Tool;

// How many parses a step costs, of each kind.
struct Parses {
  unsigned long heif = 0;
  unsigned long jpeg = 0;
  bool operator==(const Parses&) const = default;
};

template <class Step>
Parses Counted(const Step& step) {
  // The module is loaded first: its counter starts with it.
  (void)PictureModule();
  const unsigned long heif = HeifContainerReads();
  const unsigned long jpeg = formats::JpegHeaderReads();
  step();
  return {HeifContainerReads() - heif, formats::JpegHeaderReads() - jpeg};
}

void PrintTo(const Parses& p, std::ostream* os) {
  *os << "{heif " << p.heif << ", jpeg " << p.jpeg << "}";
}

// Exif with Orientation 6, big-endian, as a camera or phone writes it.
const std::vector<std::uint8_t> kTurnedExif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                               0,   0,   0, 1,  0, 6, 0, 0, 0, 0, 0,    0,    0, 0};

// A wide-gamut RGB profile (Display P3 primaries, gamma 2.2).
void WriteWideProfile(const fs::path& path) {
  const cmsCIExyY d65{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &p3, curves);
  ASSERT_NE(profile, nullptr);
  EXPECT_TRUE(cmsSaveProfileToFile(profile, path.c_str()));
  cmsCloseProfile(profile);
  cmsFreeToneCurve(curve);
}

class ParsedOnce : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(PictureModule(), nullptr);
    test::WriteOrientedPhoto(dir_ / "upright.jpg", 400, 300, 1);
    test::WriteOrientedPhoto(dir_ / "turned.jpg", 400, 300, 6);
    // With a colour profile: its conversion is made from the same reading.
    WriteWideProfile(dir_ / "wide.icc");
    Tool({"convert", (dir_ / "upright.jpg").string(), "-profile", (dir_ / "wide.icc").string(),
          (dir_ / "profiled.jpg").string()});
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(120) * 80 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
    test::WriteHeif(dir_ / "photo.heic", 120, 80, rgb, heif_orientation_rotate_90_cw, 0, 0,
                    kTurnedExif);
  }

  test::TempDir dir_;
};

TEST_F(ParsedOnce, ByTheBatch) {
  const struct {
    const char* file;
    int width, height;  // the camera size converted to
    Parses parses;
  } cases[] = {
      {"upright.jpg", 160, 120, {0, 1}},  // reduced while decoded
      {"turned.jpg", 160, 120, {0, 1}},   // decoded, then turned
      {"upright.jpg", 640, 480, {0, 1}},  // enlarged: decoded whole
      {"profiled.jpg", 160, 120, {0, 1}},
      {"photo.heic", 60, 40, {1, 0}},  // reduced, its Exif carried
      {"photo.heic", 640, 480, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.width));
    convert::ConversionEngine engine;
    const fs::path out = dir_ / "Krvi0001.jpg";
    if (c.width > 400 && !CanEnlarge()) continue;
    int code = -1;
    const Parses parses = Counted([&] {
      code = engine.ConvertPicture(dir_ / c.file, out, convert::MakeSizeTag(c.width, c.height),
                                   convert::MakeSizeTag(c.width / 2, c.height / 2),
                                   convert::MakeSizeTag(c.width / 4, c.height / 4), kWhite);
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(parses, c.parses);
    EXPECT_GT(fs::file_size(out), 0u);
    fs::remove(out);
  }
}

// What the preview does (info, Exif, then a picture near the screen's
// size), and the info alone as a failure's explanation asks for it.
TEST_F(ParsedOnce, ByAnInfoAndALoad) {
  for (const char* name : {"upright.jpg", "turned.jpg", "photo.heic"}) {
    SCOPED_TRACE(name);
    const bool heif = fs::path(name).extension() == ".heic";
    const Parses once = heif ? Parses{1, 0} : Parses{0, 1};
    EXPECT_EQ(Counted([&] { ASSERT_TRUE(ReadPictureInfo(dir_ / name)); }), once);
    EXPECT_EQ(Counted([&] {
                SourceFile file;
                ASSERT_EQ(file.Open(dir_ / name), kImagingOk);
                const auto decoder = OpenDecoder(file);
                ASSERT_TRUE(decoder);
                formats::IfdReader exif;
                EXPECT_GT((*decoder)->LoadExif(exif), 0u);
                // The container turns a HEIF; a JPEG's record says how.
                EXPECT_EQ((*decoder)->Orientation(&exif), heif || name[0] == 'u' ? 1 : 6);
                const auto picture = LoadPicture(**decoder, 100, 100);
                ASSERT_TRUE(picture);
                EXPECT_GE(std::min(picture->width, picture->height), 80);
              }),
              once);
  }
}

// A HEIF grid is checked by our own reading of its boxes, which libheif's
// count leaves out: a grid refused by it never reaches libheif, a whole one
// is still read by libheif once.
TEST_F(ParsedOnce, HeifGridCheckedBeforeLibheifReadsIt) {
  const struct {
    const char* file;
    int code;
    Parses parses;
  } cases[] = {
      {"heif-grid-8192-one-tile.heic", kErrorBadHeifGrid, {0, 0}},
      {"heif-grid-one-tile-16384-times.heic", kErrorBadHeifGrid, {0, 0}},
      {"heif-grid-2x2.heic", kImagingOk, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    int code = -1;
    EXPECT_EQ(Counted([&] {
                const auto loaded = LoadPicture(test::DataFile("crafted") / c.file);
                code = loaded ? kImagingOk : loaded.error();
              }),
              c.parses);
    EXPECT_EQ(code, c.code);
  }
}

// Each format is known by its first bytes alone, by its own row; a file no
// row knows is refused before any library sees it.
TEST_F(ParsedOnce, EachFormatByItsOwnRow) {
  Tool({"convert", (dir_ / "upright.jpg").string(), (dir_ / "p.png").string()});
  Tool({"convert", (dir_ / "upright.jpg").string(), (dir_ / "p.webp").string()});
  Tool({"convert", (dir_ / "upright.jpg").string(), "BMP3:" + (dir_ / "p.bmp").string()});
  Tool({"convert", (dir_ / "upright.jpg").string(), (dir_ / "p.tif").string()});
  Tool({"convert", (dir_ / "upright.jpg").string(), "-depth", "8", (dir_ / "p.ppm").string()});
  Tool({"python3", test::DataFile("raw/make_dng.py").string(), (dir_ / "p.ppm").string(),
        (dir_ / "p.dng").string()});
  Tool({"sh", "-c",
        "heif-enc -A -q 60 " + (dir_ / "p.png").string() + " -o " + (dir_ / "p.avif").string() +
            " >/dev/null && cjxl " + (dir_ / "p.png").string() + " " + (dir_ / "p.jxl").string() +
            " 2>/dev/null"});
  const std::vector<std::uint8_t> text = {'n', 'o', 't', 'e', 's', '\n'};
  test::WriteFileBytes(dir_ / "notes.jpg", text);
  const struct {
    const char* file;
    bool known;
    bool upright;  // the decoder's rows need no turn (the container's or codestream's own)
  } cases[] = {
      {"p.bmp", true, false},  {"upright.jpg", true, false}, {"p.png", true, false},
      {"p.webp", true, false}, {"photo.heic", true, true},   {"p.avif", true, true},
      {"p.jxl", true, true},   {"notes.jpg", false, false},
      // Their own Orientation, none here, is the turn they need.
      {"p.tif", true, true},   {"p.dng", true, true},
  };
  formats::IfdReader turned;
  ASSERT_GT(turned.Load(std::span<const std::uint8_t>(ExifAsJpegHead(kTurnedExif))), 0u);
  std::set<const DecoderEntry*> rows;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    SourceFile file;
    ASSERT_EQ(file.Open(dir_ / c.file), kImagingOk);
    const auto table = SourceFormats();
    EXPECT_EQ(
        std::ranges::count_if(table, [&](const DecoderEntry& e) { return e.sniff(file.Bytes()); }),
        c.known ? 1 : 0);
    const auto decoder = OpenDecoder(file);
    if (!c.known) {
      EXPECT_EQ(SourceFormatOf(file.Bytes()), nullptr);
      ASSERT_FALSE(decoder);
      EXPECT_EQ(decoder.error(), kErrorInvalidFormat);
      continue;
    }
    EXPECT_TRUE(rows.insert(SourceFormatOf(file.Bytes())).second) << "a row of its own";
    ASSERT_TRUE(decoder);
    EXPECT_EQ((*decoder)->Info().bitsPerPixel, 24);
    EXPECT_EQ((*decoder)->Orientation(&turned), c.upright ? 1 : 6);
    const auto picture = LoadPictureResized(**decoder, 0, 0, 40, 20);
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width, picture->height), std::pair(40, 20));
  }
  EXPECT_EQ(rows.size(), SourceFormats().size());
}

// The colour profile comes from the reading the rows come from.
TEST_F(ParsedOnce, ColourProfileAskedOfTheSameReading) {
  Tool({"convert", (dir_ / "profiled.jpg").string(), (dir_ / "profiled.png").string()});
  for (const char* name : {"profiled.jpg", "profiled.png", "upright.jpg"}) {
    SCOPED_TRACE(name);
    SourceFile file;
    ASSERT_EQ(file.Open(dir_ / name), kImagingOk);
    const auto decoder = OpenDecoder(file);
    ASSERT_TRUE(decoder);
    const std::vector<std::uint8_t> icc = (*decoder)->Icc();
    if (std::string(name) == "upright.jpg") {
      EXPECT_TRUE(icc.empty());
      continue;
    }
    // An ICC profile: its size first, "acsp" at 36, RGB data.
    ASSERT_GT(icc.size(), 128u);
    EXPECT_EQ(std::string(icc.begin() + 36, icc.begin() + 40), "acsp");
    EXPECT_EQ(std::string(icc.begin() + 16, icc.begin() + 19), "RGB");
  }
}

}  // namespace
}  // namespace conveyor::imaging
