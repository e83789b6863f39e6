#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "convert/SourceFailure.h"
#include "formats/IfdReader.h"
#include "formats/StillFormat.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "pictures/StillPictureFixture.h"
#include "support/JpegSegments.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using test::Tool;

// A picture with detail in every channel and a transparent band: what an
// independent reader makes of it is the reference.
void MakeSource(const fs::path& ppm) {
  Tool({"convert", "-size", "97x61", "plasma:fractal", "-seed", "7", "-depth", "8", ppm.string()});
}

struct Case {
  const char* name;
  const char* file;
  // The tool and its arguments that make `file` from source.ppm (in the folder).
  std::vector<std::string> make;
  formats::StillFormat format;
  int tolerance;        // levels, against ImageMagick's reading
  bool netpbm = false;  // an opaque picture read by netpbm instead
  // Another tool's decoding into ref.png, which ImageMagick then reads.
  std::vector<std::string> reference = {};
};

class StillDecoding : public ::testing::TestWithParam<Case> {};

TEST_P(StillDecoding, AsAnIndependentReaderSeesThem) {
  const Case& c = GetParam();
  test::TempDir dir;
  MakeSource(dir / "source.ppm");
  const auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
      text.replace(at, 1, dir.path().string());
    return text;
  };
  std::vector<std::string> make;
  for (const std::string& arg : c.make) make.push_back(expand(arg));
  Tool(make);
  const fs::path file = dir / c.file;
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(formats::StillFormatOf(test::ReadFileBytes(file)), c.format);

  // Transparent parts over a colour that shows them.
  constexpr ColorRef kFill = 0x00204080;  // R 0x80, G 0x40, B 0x20
  const auto info = ReadPictureInfo(file);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->still, c.format);
  const auto ours = LoadPicture(file, 0, 0, {}, kFill);
  ASSERT_TRUE(ours) << ours.error();
  std::vector<std::string> reference;
  for (const std::string& arg : c.reference) reference.push_back(expand(arg));
  if (!reference.empty()) Tool(reference);
  const test::RgbImage theirs = c.netpbm            ? test::ReadPngWithNetpbm(file)
                                : reference.empty() ? test::MagickSees(file, "#804020")
                                                    : test::MagickSees(dir / "ref.png", "#804020");
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_EQ(ours->width, theirs.width);
  EXPECT_EQ(ours->height, theirs.height);
  EXPECT_EQ(info->width, theirs.width);
  EXPECT_LE(test::LargestDifference(test::TopDownRgb(*ours), theirs.rgb), c.tolerance);

  // Reduced on the way in, as a conversion reads it: the same as reducing
  // the whole picture.
  const auto reduced = LoadPictureResized(file, 0, 0, 40, 25, {}, kFill);
  ASSERT_TRUE(reduced) << reduced.error();
  const Picture twoSteps = ResizePicture(*ours, 40, 25);
  EXPECT_EQ(test::TopDownRgb(*reduced), test::TopDownRgb(twoSteps));
}

using F = formats::StillFormat;
INSTANTIATE_TEST_SUITE_P(
    Formats, StillDecoding,
    ::testing::Values(
        Case{"PngRgb", "a.png", {"convert", "@/source.ppm", "@/a.png"}, F::kPng, 0},
        Case{"PngAlpha",
             "a.png",
             {"convert", "@/source.ppm", "(", "+clone", "-fx", "i/w", ")", "-alpha", "off",
              "-compose", "CopyOpacity", "-composite", "PNG32:@/a.png"},
             F::kPng,
             1},
        Case{"Png16BitAlpha",
             "a.png",
             {"convert", "@/source.ppm", "-depth", "16", "-fx", "u*0.9", "-alpha", "set",
              "-channel", "A", "-fx", "j/h", "+channel", "PNG64:@/a.png"},
             F::kPng,
             2},
        Case{"PngPaletteWithTransparency",
             "a.png",
             {"convert", "@/source.ppm", "-colors", "16", "-transparent", "black", "-fuzz", "30%",
              "PNG8:@/a.png"},
             F::kPng,
             1},
        // (ImageMagick changes a grey PNG's levels as it reads them.)
        Case{"PngGrey",
             "a.png",
             {"sh", "-c", "ppmtopgm @/source.ppm | pnmtopng >@/a.png"},
             F::kPng,
             0,
             true},
        Case{"PngInterlaced",
             "a.png",
             {"convert", "@/source.ppm", "-interlace", "PNG", "@/a.png"},
             F::kPng,
             0},
        // Interlaced passes gathered in only the picture's own channels.
        Case{"PngInterlacedGrey16",
             "a.png",
             {"sh", "-c", "ppmtopgm @/source.ppm | pnmdepth 65535 | pnmtopng -interlace >@/a.png"},
             F::kPng,
             0,
             true},
        Case{"PngInterlacedGreyOneBit",
             "a.png",
             {"sh", "-c", "ppmtopgm @/source.ppm | pgmtopbm | pnmtopng -interlace >@/a.png"},
             F::kPng,
             0,
             true},
        Case{"PngInterlaced16BitAlpha",
             "a.png",
             {"convert", "@/source.ppm", "-depth", "16", "-alpha", "set", "-channel", "A", "-fx",
              "j/h", "+channel", "-interlace", "PNG", "PNG64:@/a.png"},
             F::kPng,
             2},
        Case{"PngInterlacedPaletteWithTransparency",
             "a.png",
             {"convert", "@/source.ppm", "-colors", "16", "-transparent", "black", "-fuzz", "30%",
              "-interlace", "PNG", "PNG8:@/a.png"},
             F::kPng,
             1},
        Case{"WebpLossy",
             "a.webp",
             {"cwebp", "-quiet", "-q", "80", "@/source.ppm", "-o", "@/a.webp"},
             F::kWebp,
             0},
        Case{"WebpLosslessAlpha",
             "a.webp",
             {"sh", "-c",
              "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel @/a.png && "
              "cwebp -quiet -lossless @/a.png -o @/a.webp"},
             F::kWebp,
             1},
        // An animation gives its first frame.
        Case{"WebpAnimated",
             "a.webp",
             {"sh", "-c",
              "convert @/source.ppm @/f1.png && convert @/source.ppm -negate @/f2.png && "
              "img2webp -loop 0 -lossless @/f1.png @/f2.png -o @/a.webp >/dev/null"},
             F::kWebp,
             0,
             false,
             {"cp", "@/f1.png", "@/ref.png"}},
        Case{"Heic",
             "a.heic",
             {"sh", "-c", "convert @/source.ppm @/a.png && heif-enc -q 90 @/a.png -o @/a.heic"},
             F::kHeif,
             0,
             false,
             // libheif's own tool: ImageMagick turns YCbCr into RGB its own way
             {"sh", "-c", "heif-convert @/a.heic @/ref.png >/dev/null"}},
        Case{"Avif",
             "a.avif",
             {"sh", "-c",
              "convert @/source.ppm @/a.png && heif-enc -A -q 90 @/a.png -o @/a.avif >/dev/null"},
             F::kAvif,
             2,
             false,
             {"sh", "-c", "heif-convert @/a.avif @/ref.png >/dev/null"}},
        Case{"AvifAlpha",
             "a.avif",
             {"sh", "-c",
              "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel PNG32:@/a.png && "
              "heif-enc -A -q 90 @/a.png -o @/a.avif >/dev/null"},
             F::kAvif,
             2,
             false,
             {"sh", "-c", "heif-convert @/a.avif @/ref.png >/dev/null"}},
        // JPEG XL against libjxl's own tool, within 2 levels. The sources
        // state no gamma, so that both read them as sRGB (colours stated
        // otherwise are converted: ColourProfilesTest).
        Case{
            "JxlLossless",
            "a.jxl",
            {"sh", "-c", "pnmtopng @/source.ppm >@/a.png && cjxl -d 0 @/a.png @/a.jxl 2>/dev/null"},
            F::kJxl,
            0,
            false,
            {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        Case{"JxlLossy",
             "a.jxl",
             {"sh", "-c",
              "pnmtopng @/source.ppm >@/a.png && cjxl -d 1.5 @/a.png @/a.jxl 2>/dev/null"},
             F::kJxl,
             2,
             false,
             {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        // (djxl 0.7 cannot write 16-bit alpha: the 16-bit case is opaque.)
        Case{"Jxl16Bit",
             "a.jxl",
             {"sh", "-c",
              "convert @/source.ppm -depth 16 -fx 'u*0.9' -define png:exclude-chunk=gAMA,cHRM "
              "PNG48:@/a.png && cjxl -d 0 @/a.png @/a.jxl 2>/dev/null"},
             F::kJxl,
             2,
             false,
             {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        Case{"JxlAlpha",
             "a.jxl",
             {"sh", "-c",
              "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel "
              "-define png:exclude-chunk=gAMA,cHRM PNG32:@/a.png && cjxl -d 0 @/a.png @/a.jxl "
              "2>/dev/null"},
             F::kJxl,
             1,
             false,
             {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        Case{"JxlLossyAlpha",
             "a.jxl",
             {"sh", "-c",
              "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel "
              "-define png:exclude-chunk=gAMA,cHRM PNG32:@/a.png && cjxl -d 1 @/a.png @/a.jxl "
              "2>/dev/null"},
             F::kJxl,
             2,
             false,
             {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        // The JPEG's own coefficients, kept by cjxl.
        Case{"JxlFromJpeg",
             "a.jxl",
             {"sh", "-c",
              "convert @/source.ppm -quality 90 @/a.jpg && cjxl @/a.jpg @/a.jxl 2>/dev/null"},
             F::kJxl,
             2,
             false,
             {"sh", "-c", "djxl @/a.jxl @/ref.png 2>/dev/null"}},
        // An animation gives its first frame.
        Case{"JxlAnimated",
             "a.jxl",
             {"sh", "-c",
              "convert @/source.ppm -colors 200 @/f1.png && convert @/f1.png -negate @/f2.png && "
              "convert -delay 10 @/f1.png @/f2.png -loop 0 @/a.gif && cjxl -d 0 @/a.gif @/a.jxl "
              "2>/dev/null"},
             F::kJxl,
             0,
             false,
             {"sh", "-c", "convert '@/a.gif[0]' @/ref.png"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StillPictures, KnownByContentNotByName) {
  test::TempDir dir;
  MakeSource(dir / "source.ppm");
  Tool({"convert", (dir / "source.ppm").string(), (dir / "png.jpg").string()});
  Tool({"convert", (dir / "source.ppm").string(), "PNG:" + (dir / "photo.jpg").string()});
  const auto info = ReadPictureInfo(dir / "photo.jpg");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->still, formats::StillFormat::kPng);
  EXPECT_EQ(info->width, 97);
  // A text file named like a picture is none.
  test::WriteFileBytes(dir / "notes.heic", std::vector<std::uint8_t>(200, 'x'));
  EXPECT_EQ(ReadPictureInfo(dir / "notes.heic").error(), kErrorInvalidFormat);
  EXPECT_EQ(
      convert::FailureSentence(convert::SourceFailure(dir / "notes.heic", kErrorInvalidFormat)),
      "It is not a picture this program can read (JPEG, BMP, PNG, WebP, HEIF, AVIF, JPEG XL, "
      "camera RAW or TIFF).");
}

// The source as a.png, a.webp, a.heic, a.avif and a.jxl.
void MakeEachFormat(const test::TempDir& dir) {
  MakeSource(dir / "source.ppm");
  Tool({"convert", (dir / "source.ppm").string(), (dir / "a.png").string()});
  Tool({"cwebp", "-quiet", (dir / "source.ppm").string(), "-o", (dir / "a.webp").string()});
  Tool({"sh", "-c",
        "heif-enc -q 50 " + (dir / "a.png").string() + " -o " + (dir / "a.heic").string() +
            " >/dev/null"});
  Tool({"sh", "-c",
        "heif-enc -A -q 50 " + (dir / "a.png").string() + " -o " + (dir / "a.avif").string() +
            " >/dev/null && cjxl " + (dir / "a.png").string() + " " + (dir / "a.jxl").string() +
            " 2>/dev/null"});
}

// AVIF (a HEIF of AV1 pictures) and JPEG XL, bare or in its container, are
// told by content and named by their own names where a sentence says what
// a picture is.
TEST(StillPictures, AvifAndJpegXlByTheirOwnNames) {
  test::TempDir dir;
  MakeEachFormat(dir);
  Tool({"sh", "-c",
        "cjxl --container=1 " + (dir / "a.png").string() + " " + (dir / "boxed.photo").string() +
            " 2>/dev/null && cp " + (dir / "a.avif").string() + " " +
            (dir / "avif.heic").string()});
  const struct {
    const char* file;
    formats::StillFormat format;
    const char* name;
  } cases[] = {
      {"a.heic", formats::StillFormat::kHeif, "HEIF"},
      {"avif.heic", formats::StillFormat::kAvif, "AVIF"},
      {"a.jxl", formats::StillFormat::kJxl, "JPEG XL"},
      {"boxed.photo", formats::StillFormat::kJxl, "JPEG XL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = test::ReadFileBytes(dir / c.file);
    EXPECT_EQ(formats::StillFormatOf(bytes), c.format);
    const auto info = ReadPictureInfo(dir / c.file);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::string(info->format), c.name);
    // A side over the limit is said with the format's own name.
    PictureInfo wide = *info;
    wide.width = 9000;
    const convert::Failure failure = convert::TooLargeFailure(dir / c.file, wide);
    EXPECT_NE(convert::FailureSentence(failure).find(c.name), std::string::npos)
        << convert::FailureSentence(failure);
  }
  // The container's signature without the rest of it is not a picture.
  const auto boxed = test::ReadFileBytes(dir / "boxed.photo");
  ASSERT_GE(boxed.size(), 12u);
  test::WriteFileBytes(dir / "signature.jxl", std::span(boxed).first(12));
  EXPECT_EQ(ReadPictureInfo(dir / "signature.jxl").error(), kErrorCorrupt);
}

TEST(StillPictures, CutShortOrDamagedSayCorrupt) {
  test::TempDir dir;
  MakeEachFormat(dir);
  for (const char* name : {"a.png", "a.webp", "a.heic", "a.avif", "a.jxl"}) {
    SCOPED_TRACE(name);
    const auto whole = test::ReadFileBytes(dir / name);
    const fs::path cut = dir / (std::string("cut-") + name);
    test::WriteFileBytes(cut, std::span(whole).first(whole.size() * 2 / 3));
    const auto loaded = LoadPicture(cut);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kErrorCorrupt);
    // The head alone says nothing of a size.
    test::WriteFileBytes(cut, std::span(whole).first(16));
    EXPECT_FALSE(LoadPicture(cut));
  }
}

// A HEIF stored sideways whose container turns it upright, and whose Exif
// record also says "turn it": turned once, by the container, and the
// record still comes along.
TEST(StillPictures, HeifTurnedOnceAndItsExifCarried) {
  test::TempDir dir;
  // 60 x 40 as stored, red in the stored top-left corner, blue elsewhere.
  std::vector<std::uint8_t> stored;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const bool corner = x < 20 && y < 20;
      stored.insert(stored.end(), {static_cast<std::uint8_t>(corner ? 230 : 20), 20,
                                   static_cast<std::uint8_t>(corner ? 20 : 230)});
    }
  // Exif in big-endian order: Orientation 6, and an Interoperability
  // directory (which a conversion carries over) with RelatedImageWidth 3000.
  const std::vector<std::uint8_t> exif = {
      'M',  'M',  0, 42, 0, 0, 0, 8, 0, 2,              // header, two entries
      0x01, 0x12, 0, 3,  0, 0, 0, 1, 0, 6, 0,    0,     // Orientation 6
      0x87, 0x69, 0, 4,  0, 0, 0, 1, 0, 0, 0,    38,    // the Exif directory at 38
      0,    0,    0, 0,                                 // no next directory
      0,    1,                                          // one entry:
      0xA0, 0x05, 0, 4,  0, 0, 0, 1, 0, 0, 0,    56,    // the Interoperability directory at 56
      0,    0,    0, 0,                                 //
      0,    1,                                          // one entry:
      0x10, 0x01, 0, 4,  0, 0, 0, 1, 0, 0, 0x0B, 0xB8,  // RelatedImageWidth 3000
      0,    0,    0, 0};
  const fs::path file = dir / "turned.heic";
  test::WriteHeif(file, 60, 40, stored, heif_orientation_rotate_90_cw, 0, 0, exif);

  const auto info = ReadPictureInfo(file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 40);  // as seen
  EXPECT_EQ(info->height, 60);
  const auto picture = LoadPicture(file);
  ASSERT_TRUE(picture);
  // Turned a quarter clockwise: the stored top-left corner is now top-right.
  const std::vector<std::uint8_t> rgb = test::TopDownRgb(*picture);
  const auto at = [&](int x, int y) { return rgb[(static_cast<std::size_t>(y) * 40 + x) * 3]; };
  EXPECT_GT(at(35, 5), 180);
  EXPECT_LT(at(5, 5), 80);
  EXPECT_LT(at(35, 55), 80);

  // Converted: portrait in a landscape frame (turning it again would fill
  // the frame), the record's interoperability tag carried with our
  // picture's width, upright Orientation written.
  const fs::path out = dir / "Krvi0001.jpg";
  const test::DecodedPicture main = test::ConvertToCameraJpeg(file, out);
  ASSERT_EQ(main.width, 640);
  const auto px = [&](int x, int y) { return test::RgbAt(main, x, y); };
  EXPECT_EQ(px(10, 240), (std::array<int, 3>{255, 255, 255}));  // the frame's fill
  EXPECT_GT(px(320 + 150, 30)[0], 180);                         // red, top right
  EXPECT_GT(px(320 - 100, 30)[2], 180);                         // blue, top left
  const std::string tags =
      Tool({"exiftool", "-s3", "-RelatedImageWidth", "-Orientation#", out.string()});
  EXPECT_EQ(tags, "640\n1\n");
}

// The crafted grids of tests/data/crafted: those whose numbers do not hold
// together are refused as such before libheif decodes anything (ParsedOnce
// shows it never reads them); the whole ones are decoded, tile by tile in
// their places.
constexpr const char* kBadGrids[] = {"heif-grid-8192-one-tile.heic",
                                     "heif-grid-one-tile-16384-times.heic",
                                     "heif-grid-tile-twice.heic"};
constexpr const char* kBadGridSentence =
    "It is a HEIF whose grid of tiles is inconsistent (the tiles it names do not make up the "
    "picture it declares), so it is not decoded.";

TEST(StillPictures, HeifGridsCheckedBeforeDecoding) {
  for (const char* name : kBadGrids) {
    SCOPED_TRACE(name);
    const fs::path file = test::DataFile("crafted") / name;
    EXPECT_EQ(ReadPictureInfo(file).error(), kErrorBadHeifGrid);
    EXPECT_EQ(LoadPicture(file).error(), kErrorBadHeifGrid);
    EXPECT_EQ(convert::FailureSentence(convert::SourceFailure(file, kErrorBadHeifGrid)),
              kBadGridSentence);
  }
  for (const char* name : {"heif-grid-2x2.heic", "heif-grid-2x2-wide-meta-last.heic"}) {
    SCOPED_TRACE(name);
    const fs::path file = test::DataFile("crafted") / name;
    const auto info = ReadPictureInfo(file);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(std::pair(info->width, info->height), std::pair(128, 128));
    const auto picture = LoadPicture(file);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(std::pair(picture->width, picture->height), std::pair(128, 128));
    // Red, green over blue, white: each tile's middle.
    const std::vector<std::uint8_t> rgb = test::TopDownRgb(*picture);
    const auto at = [&](int x, int y) {
      const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * 128 + x) * 3];
      return std::vector<std::uint8_t>{p[0], p[1], p[2]};
    };
    const std::vector<std::uint8_t> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255},
        white{255, 255, 255};
    EXPECT_LE(test::LargestDifference(at(32, 32), red), 8);
    EXPECT_LE(test::LargestDifference(at(96, 32), green), 8);
    EXPECT_LE(test::LargestDifference(at(32, 96), blue), 8);
    EXPECT_LE(test::LargestDifference(at(96, 96), white), 8);
  }
}

// As a user meets them: each bad grid said in its own words, the whole one
// converted beside them.
TEST(StillPictures, HeifGridsByTheCommandLine) {
  test::TempDir dir;
  std::vector<std::string> argv{CONVEYOR_EXE, "convert", "--to", dir.path().string()};
  for (const char* name : kBadGrids) argv.push_back((test::DataFile("crafted") / name).string());
  argv.push_back(test::DataFile("crafted/heif-grid-2x2.heic").string());
  const test::ProcessResult run = test::RunProgram(argv);
  EXPECT_NE(run.exitCode, 0);
  std::size_t said = 0;
  for (std::size_t at = 0; (at = run.err.find(kBadGridSentence, at)) != std::string::npos; ++at)
    ++said;
  EXPECT_EQ(said, std::size(kBadGrids)) << run.err;
  const test::DecodedPicture picture = test::DecodeWithDjpeg(dir / "Krvi0001.jpg");
  ASSERT_TRUE(picture.ok) << picture.error;
  EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(640, 480));
  EXPECT_FALSE(fs::exists(dir / "Krvi0002.jpg"));
}

TEST(StillPictures, ConvertedByTheCommandLine) {
  test::TempDir dir;
  MakeEachFormat(dir);
  fs::create_directory(dir / "out");
  const test::ProcessResult run = test::RunProgram(
      {CONVEYOR_EXE, "convert", "--to", (dir / "out").string(), (dir / "a.png").string(),
       (dir / "a.webp").string(), (dir / "a.heic").string(), (dir / "a.avif").string(),
       (dir / "a.jxl").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* name :
       {"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg", "Krvi0004.jpg", "Krvi0005.jpg"}) {
    const test::DecodedPicture picture = test::DecodeWithDjpeg(dir / "out" / name);
    EXPECT_EQ(picture.width, 640) << name;
    EXPECT_EQ(picture.height, 480) << name;
  }
  // --size copy keeps to baseline JPEGs.
  const test::ProcessResult copy =
      test::RunProgram({CONVEYOR_EXE, "convert", "--size", "copy", "--to", (dir / "out").string(),
                        (dir / "a.heic").string()});
  EXPECT_NE(copy.exitCode, 0);
  EXPECT_NE(copy.err.find("Only a baseline JPEG can be copied unchanged"), std::string::npos)
      << copy.err;
}

}  // namespace
}  // namespace conveyor::imaging
