// TIFF (libtiff) and camera raw (LibRaw) sources, each against an
// independent reader: ImageMagick for the TIFF variants, LibRaw's own
// programs (dcraw_emu, simple_dcraw) and djpeg for a raw's demosaic and
// preview. The raws are small DNGs written by tests/data/raw/make_dng.py.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <array>
#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "convert/SourceFailure.h"
#include "formats/StillFormat.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "imaging/SourceDecoder.h"
#include "pictures/StillDecoders.h"
#include "pictures/StillPictureFixture.h"
#include "support/JpegSegments.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using formats::StillFormat;
using test::Tool;

constexpr ColorRef kFill = 0x00204080;  // R 0x80, G 0x40, B 0x20
constexpr const char* kFillText = "#804020";

// Runs `command` through the shell with "@" standing for the folder and
// "%dng" for the script that writes a DNG.
std::string Shell(const test::TempDir& dir, std::string command) {
  for (std::size_t at; (at = command.find("%dng")) != std::string::npos;)
    command.replace(at, 4, "python3 " + test::DataFile("raw/make_dng.py").string());
  for (std::size_t at; (at = command.find('@')) != std::string::npos;)
    command.replace(at, 1, dir.path().string());
  return Tool({"sh", "-c", command});
}

// The sources: a 97 x 61 picture with detail in every channel, and the
// sRGB profile the references convert into.
void MakeSources(const test::TempDir& dir) {
  Tool({"convert", "-size", "97x61", "plasma:fractal", "-seed", "7", "-depth", "8",
        (dir / "source.ppm").string()});
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  ASSERT_TRUE(cmsSaveProfileToFile(srgb, (dir / "srgb.icc").c_str()));
  cmsCloseProfile(srgb);
}

// ---- TIFF

struct TiffCase {
  const char* name;
  const char* make;  // a shell command making @/a.tif from @/source.ppm
  int tolerance;     // levels, against ImageMagick's reading of its first page
  int pages = 1;
  std::vector<std::string> reference = {};  // ImageMagick's options after the file
  // Or another reader's, a shell command writing @/ref.pnm.
  const char* tool = "";
};

// netpbm's reader: ImageMagick changes a grey TIFF's levels as it reads it.
// (Its rounding of a palette's 16-bit entries differs by a level from ours.)
constexpr const char* kNetpbm = "tifftopnm @/a.tif 2>/dev/null | pnmdepth 255 > @/ref.pnm";
// tiffcp's reading of tiles into strips, then netpbm's of those: netpbm
// misreads tiles of 16-bit grey.
constexpr const char* kTiffcpNetpbm =
    "tiffcp -s -c none @/a.tif @/strips.tif && "
    "tifftopnm @/strips.tif 2>/dev/null | pnmdepth 255 > @/ref.pnm";

class TiffDecoding : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffDecoding, AsAnIndependentReaderSeesThem) {
  const TiffCase& c = GetParam();
  test::TempDir dir;
  MakeSources(dir);
  Shell(dir, c.make);
  const fs::path file = dir / "a.tif";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(formats::StillFormatOf(test::ReadFileBytes(file)), StillFormat::kTiff);

  const auto info = ReadPictureInfo(file);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->still, StillFormat::kTiff);
  EXPECT_STREQ(info->format, "TIFF");
  EXPECT_EQ(info->pages, c.pages);
  const auto ours = LoadPicture(file, 0, 0, {}, kFill);
  ASSERT_TRUE(ours) << ours.error();
  std::vector<std::string> more;
  for (const std::string& arg : c.reference)
    more.push_back(arg == "@srgb" ? (dir / "srgb.icc").string() : arg);
  test::RgbImage theirs;
  if (*c.tool != '\0') {
    Shell(dir, c.tool);
    const std::vector<std::uint8_t> pnm = test::ReadFileBytes(dir / "ref.pnm");
    theirs = test::ParsePnm(std::string(pnm.begin(), pnm.end()));
  } else {
    theirs = test::MagickSees(file.string() + "[0]", kFillText, more);
  }
  ASSERT_TRUE(theirs.ok) << theirs.error;
  EXPECT_EQ(ours->width, theirs.width);
  EXPECT_EQ(ours->height, theirs.height);
  EXPECT_LE(test::LargestDifference(test::TopDownRgb(*ours), theirs.rgb), c.tolerance);

  // Streamed into the reduction as a conversion reads it: the same as
  // reducing the whole picture.
  const auto reduced = LoadPictureResized(file, 0, 0, 40, 25, {}, kFill);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(test::TopDownRgb(*reduced), test::TopDownRgb(ResizePicture(*ours, 40, 25)));
}

const std::vector<std::string> kCmykToSrgb = {"-intent", "Perceptual", "-profile", "@srgb"};

INSTANTIATE_TEST_SUITE_P(
    Variants, TiffDecoding,
    ::testing::Values(
        TiffCase{"Rgb8Lzw", "convert @/source.ppm -compress lzw @/a.tif", 0},
        TiffCase{"Rgb16BigEndian", "convert @/source.ppm -depth 16 -endian MSB @/a.tif", 1},
        TiffCase{"Rgb16Deflate", "convert @/source.ppm -depth 16 -compress zip @/a.tif", 1},
        TiffCase{"Grey8",
                 "convert @/source.ppm -colorspace gray -type grayscale @/a.tif",
                 0,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"Grey16",
                 "convert @/source.ppm -colorspace gray -type grayscale -depth 16 @/a.tif",
                 1,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"GreyMinIsWhite",
                 "convert @/source.ppm -colorspace gray -type grayscale "
                 "-define tiff:photometric=min-is-white @/a.tif",
                 0,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"BilevelGroup4",
                 "convert @/source.ppm -monochrome -compress group4 @/a.tif",
                 0,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"Palette4Bit",
                 "convert @/source.ppm -colors 16 -type palette @/a.tif",
                 1,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"Palette8Bit",
                 "convert @/source.ppm -colors 200 -type palette @/a.tif",
                 1,
                 1,
                 {},
                 kNetpbm},
        // Tiles that overhang the picture's right and bottom edges (read by
        // netpbm and by ImageMagick, in the case after).
        TiffCase{"Tiled",
                 "convert @/source.ppm @/s.tif && tiffcp -t -w 32 -l 16 @/s.tif @/a.tif",
                 0,
                 1,
                 {},
                 kTiffcpNetpbm},
        TiffCase{"TiledGrey8",
                 "convert @/source.ppm -colorspace gray -type grayscale @/s.tif && "
                 "tiffcp -t -w 16 -l 48 @/s.tif @/a.tif",
                 0,
                 1,
                 {},
                 kTiffcpNetpbm},
        TiffCase{"TiledRgb16",
                 "convert @/source.ppm -depth 16 @/s.tif && "
                 "tiffcp -t -w 16 -l 48 @/s.tif @/a.tif",
                 1,
                 1,
                 {},
                 kTiffcpNetpbm},
        TiffCase{"TiledGrey16",
                 "convert @/source.ppm -colorspace gray -type grayscale -depth 16 @/s.tif && "
                 "tiffcp -c zip -t -w 16 -l 48 @/s.tif @/a.tif",
                 1,
                 1,
                 {},
                 kTiffcpNetpbm},
        TiffCase{"TiledAsImageMagickSees",
                 "convert @/source.ppm @/s.tif && tiffcp -t -w 32 -l 16 @/s.tif @/a.tif", 0},
        TiffCase{"StripsOfSevenRows",
                 "convert @/source.ppm @/s.tif && tiffcp -c lzw -r 7 @/s.tif @/a.tif",
                 0,
                 1,
                 {},
                 kNetpbm},
        TiffCase{"JpegYcbcr", "convert @/source.ppm -compress jpeg -quality 95 @/a.tif", 2},
        // Separate planes are read whole through libtiff's RGBA reading.
        TiffCase{"SeparatePlanes",
                 "convert @/source.ppm @/s.tif && tiffcp -p separate @/s.tif @/a.tif", 0},
        TiffCase{"RgbUnassociatedAlpha",
                 "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel "
                 "-define tiff:alpha=unassociated @/a.tif",
                 1},
        TiffCase{"RgbAssociatedAlpha",
                 "convert @/source.ppm -alpha set -channel A -fx 'i/w' +channel "
                 "-define tiff:alpha=associated @/a.tif",
                 2},
        TiffCase{"CmykPlain", "convert @/source.ppm -colorspace cmyk @/a.tif", 1},
        TiffCase{"CmykWithProfile",
                 "convert @/source.ppm -profile @/srgb.icc "
                 "-profile /usr/share/color/icc/ghostscript/ps_cmyk.icc @/a.tif",
                 2, 1, kCmykToSrgb},
        // Only the first page is taken; the others are counted.
        TiffCase{"ThreePages",
                 "convert @/source.ppm \\( @/source.ppm -negate \\) \\( @/source.ppm -flip \\) "
                 "@/a.tif",
                 0, 3}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- camera raws

struct RawCase {
  const char* name;
  // make_dng.py's options (the preview made by cjpeg from @/preview.ppm).
  const char* dngOptions;
  const char* preview;  // ImageMagick's geometry for @/preview.ppm; empty: none
  int minWidth, minHeight;
  int width, height;      // what comes out
  const char* reference;  // a shell command writing @/ref.ppm
};

class RawDecoding : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawDecoding, AsLibRawsOwnProgramsSeeThem) {
  const RawCase& c = GetParam();
  test::TempDir dir;
  Tool({"convert", "-size", "96x64", "plasma:fractal", "-seed", "11", "-depth", "8",
        (dir / "source.ppm").string()});
  std::string options = c.dngOptions;
  if (*c.preview != '\0') {
    Shell(dir, std::string("convert @/source.ppm -resize ") + c.preview +
                   "! @/preview.ppm && cjpeg -quality 95 @/preview.ppm > @/preview.jpg");
    options += " --preview @/preview.jpg";
  }
  Shell(dir, "%dng @/source.ppm @/a.dng " + options);
  const fs::path file = dir / "a.dng";
  EXPECT_EQ(formats::StillFormatOf(test::ReadFileBytes(file)), StillFormat::kRaw);
  const auto info = ReadPictureInfo(file);
  ASSERT_TRUE(info) << info.error();
  EXPECT_STREQ(info->format, "camera RAW");
  EXPECT_EQ(info->width, 96);
  EXPECT_EQ(info->height, 64);

  const auto ours = LoadPicture(file, c.minWidth, c.minHeight);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->width, c.width);
  EXPECT_EQ(ours->height, c.height);
  Shell(dir, c.reference);
  const std::vector<std::uint8_t> ppm = test::ReadFileBytes(dir / "ref.ppm");
  const test::RgbImage theirs = test::ParsePnm(std::string(ppm.begin(), ppm.end()));
  ASSERT_TRUE(theirs.ok) << theirs.error;
  ASSERT_EQ(theirs.width, c.width);
  ASSERT_EQ(theirs.height, c.height);
  EXPECT_LE(test::LargestDifference(test::TopDownRgb(*ours), theirs.rgb), 2);
}

// LibRaw's demosaic as our decoder asks for it: camera white balance,
// sRGB, 8 bits, not turned.
#define DEMOSAIC "dcraw_emu -w -o 1 -t 0 "
#define PREVIEW "simple_dcraw -e @/a.dng && djpeg -ppm "

INSTANTIATE_TEST_SUITE_P(
    Paths, RawDecoding,
    ::testing::Values(
        RawCase{"DemosaicWhole", "", "", 0, 0, 96, 64, DEMOSAIC "-Z @/ref.ppm @/a.dng"},
        // Half size still covers 40 x 30: LibRaw's half-size demosaic.
        RawCase{"DemosaicHalf", "", "", 40, 30, 48, 32, DEMOSAIC "-h -Z @/ref.ppm @/a.dng"},
        RawCase{"DemosaicHalfTooSmall", "", "", 60, 40, 96, 64, DEMOSAIC "-Z @/ref.ppm @/a.dng"},
        // The whole frame as a JPEG: decoded at the DCT scale that covers the target.
        RawCase{"PreviewScaled", "", "96x64", 40, 30, 48, 32,
                PREVIEW "-scale 4/8 @/a.dng.thumb.jpg > @/ref.ppm"},
        RawCase{"PreviewWhole", "", "96x64", 90, 60, 96, 64,
                PREVIEW "@/a.dng.thumb.jpg > @/ref.ppm"},
        // A preview smaller than the target, or not the whole frame, is not taken.
        RawCase{"PreviewTooSmall", "", "48x32", 60, 40, 96, 64, DEMOSAIC "-Z @/ref.ppm @/a.dng"},
        RawCase{"PreviewCropped", "", "96x40", 40, 30, 48, 32, DEMOSAIC "-h -Z @/ref.ppm @/a.dng"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- both: the turn applied once, the Exif record carried

struct Turned {
  const char* name;
  const char* make;  // a shell command making @/a from @/source.ppm, stored turned by 6
};

class TurnedOnce : public ::testing::TestWithParam<Turned> {};

// 60 x 40 as stored, red in the stored top-left corner, blue elsewhere,
// stored with Orientation 6 (turn a quarter clockwise to see it).
TEST_P(TurnedOnce, AndTheirExifCarried) {
  const Turned& c = GetParam();
  test::TempDir dir;
  Tool({"convert", "-size", "60x40", "-depth", "8", "xc:#1414E6", "-fill", "#E61414", "-draw",
        "rectangle 0,0 19,19", (dir / "source.ppm").string()});
  Shell(dir, std::string(c.make) + " && exiftool -q -overwrite_original -n -Orientation=6 " +
                 "-Make='Conveyor Test' -ExposureTime=0.008 -ISO=200 "
                 "-InteropIFD:RelatedImageWidth=3000 @/a");
  const fs::path file = dir / "a";

  // The record as the decoder reads it says what exiftool reads in the file.
  SourceFile source;
  ASSERT_EQ(source.OpenWhole(file), kImagingOk);
  const StillFormat format = formats::StillFormatOf(source.Bytes());
  int code = 0;
  const auto still = pictures::StillSource::Open(format, source.Bytes(), &code);
  ASSERT_TRUE(still) << code;
  EXPECT_EQ(still->Info().orientation, 6);
  test::WriteFileBytes(dir / "record.exif", still->Exif());
  const std::vector<std::string> tags = {"-s3",           "-n",   "-Make",
                                         "-ExposureTime", "-ISO", "-RelatedImageWidth"};
  std::vector<std::string> read{"exiftool"}, readOurs{"exiftool"};
  read.insert(read.end(), tags.begin(), tags.end());
  readOurs.insert(readOurs.end(), tags.begin(), tags.end());
  read.push_back(file.string());
  readOurs.push_back((dir / "record.exif").string());
  EXPECT_EQ(Tool(readOurs), Tool(read));
  EXPECT_EQ(Tool(read), "Conveyor Test\n0.008\n200\n3000\n");

  // Converted: portrait in a landscape frame, turned once; the record's
  // interoperability tag carried, naming the camera picture's size, and
  // upright Orientation written.
  const fs::path out = dir / "Krvi0001.jpg";
  const test::DecodedPicture main = test::ConvertToCameraJpeg(file, out);
  ASSERT_EQ(main.width, 640);
  const auto px = [&](int x, int y) { return test::RgbAt(main, x, y); };
  EXPECT_EQ(px(10, 240), (std::array<int, 3>{255, 255, 255}));  // the frame's fill
  EXPECT_GT(px(320 + 150, 30)[0], 150);                         // red, top right
  EXPECT_LT(px(320 + 150, 30)[2], 100);
  EXPECT_GT(px(320 - 100, 30)[2], 150);  // blue, top left
  EXPECT_LT(px(320 - 100, 30)[0], 100);
  EXPECT_GT(px(320 - 100, 450)[2], 150);  // blue, bottom left
  EXPECT_EQ(Tool({"exiftool", "-s3", "-RelatedImageWidth", "-Orientation#", out.string()}),
            "640\n1\n");
}

#define MAKE_DNG "%dng @/source.ppm @/a"

INSTANTIATE_TEST_SUITE_P(
    Sources, TurnedOnce,
    ::testing::Values(Turned{"Tiff", "convert @/source.ppm -compress lzw TIFF:@/a"},
                      // Its record's values swapped into our own byte order.
                      Turned{"BigEndianTiff", "convert @/source.ppm -endian MSB TIFF:@/a"},
                      Turned{"TiledTiff",
                             "convert @/source.ppm @/s.tif && tiffcp -t -w 16 -l 16 @/s.tif @/a"},
                      Turned{"RawDemosaic", MAKE_DNG},
                      Turned{"RawPreview", "cjpeg -quality 95 @/source.ppm > @/p.jpg && " MAKE_DNG
                                           " --preview @/p.jpg"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- refusals

TEST(TiffRaw, KnownByContentNotByName) {
  test::TempDir dir;
  MakeSources(dir);
  Shell(dir, "convert @/source.ppm TIFF:@/scan.png && %dng @/source.ppm @/raw.tif");
  const auto scan = ReadPictureInfo(dir / "scan.png");
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_STREQ(scan->format, "TIFF");
  // A DNG is a TIFF whose first directory says it is a raw.
  const auto raw = ReadPictureInfo(dir / "raw.tif");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_STREQ(raw->format, "camera RAW");
  EXPECT_EQ(raw->width, 97);
}

// `conveyor convert` takes a TIFF of several pages by its first, and says
// so beside the picture it wrote; a raw and a one-page TIFF say nothing more.
TEST(TiffRaw, ConvertedFromTheCommandLine) {
  test::TempDir dir;
  MakeSources(dir);
  Shell(dir,
        "convert @/source.ppm \\( @/source.ppm -negate \\) \\( @/source.ppm -flip \\) "
        "@/pages.tif && convert @/source.ppm @/one.tif && %dng @/source.ppm @/a.dng");
  const test::ProcessResult run = test::RunProgram(
      {CONVEYOR_EXE, "convert", "--to", (dir / "out").string(), "--size", "640x480",
       (dir / "pages.tif").string(), (dir / "one.tif").string(), (dir / "a.dng").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Krvi0001.jpg <- " + (dir / "pages.tif").string() +
                         "\n  It has 3 pages; only the first was converted.\n"
                         "Krvi0002.jpg <- " +
                         (dir / "one.tif").string() +
                         "\n"
                         "Krvi0003.jpg <- " +
                         (dir / "a.dng").string() + "\n");
  for (const char* name : {"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg"})
    EXPECT_EQ(test::DecodeWithDjpeg(dir / "out" / name).width, 640) << name;
}

TEST(TiffRaw, RefusedInPlainWords) {
  test::TempDir dir;
  MakeSources(dir);
  Shell(dir, "convert @/source.ppm -compress lzw @/a.tif");
  const auto whole = test::ReadFileBytes(dir / "a.tif");

  // A maker's signature whose file LibRaw cannot read; a TIFF coded as only
  // a camera's raw file is (Nikon's compression), which LibRaw cannot read
  // either: all said as a raw LibRaw does not read.
  std::vector<std::uint8_t> fuji(4096, 0x5A);
  const std::string signature = "FUJIFILMCCD-RAW 0201FF383501";
  std::copy(signature.begin(), signature.end(), fuji.begin());
  test::WriteFileBytes(dir / "a.raf", fuji);
  Shell(dir, "cp @/a.tif @/nikon.tif && tiffset -s 259 34713 @/nikon.tif 2>/dev/null");
  // And a DNG whose colour filter pattern points far past its end, which
  // crashed LibRaw's parser: refused before LibRaw sees it.
  fs::copy_file(test::DataFile("crafted/dng-cfa-pattern-past-the-end.dng"), dir / "past.dng");
  for (const char* name : {"a.raf", "nikon.tif", "past.dng"}) {
    SCOPED_TRACE(name);
    const auto loaded = LoadPicture(dir / name);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), kErrorRawUnreadable);
    EXPECT_EQ(convert::FailureSentence(convert::SourceFailure(dir / name, loaded.error())),
              "It is a camera raw file that the raw decoder (LibRaw) cannot read: a camera it does "
              "not know, or a damaged file. Save it as a JPEG or TIFF from the camera's own "
              "software first.");
  }

  // Taken as a raw, a TIFF's head alone (its directories unread) is none.
  for (const std::size_t length : {6u, 7u, 8u}) {
    int code = 0;
    EXPECT_FALSE(
        pictures::StillSource::Open(StillFormat::kRaw, std::span(whole).first(length), &code));
    EXPECT_EQ(code, pictures::kStillUnreadable);
  }

  // Cut short: its rows end early, or its directory is gone.
  test::WriteFileBytes(dir / "cut.tif", std::span(whole).first(whole.size() * 2 / 3));
  const auto cut = LoadPicture(dir / "cut.tif");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), kErrorCorrupt);
  test::WriteFileBytes(dir / "head.tif", std::span(whole).first(16));
  EXPECT_FALSE(LoadPicture(dir / "head.tif"));
}

}  // namespace
}  // namespace conveyor::imaging
