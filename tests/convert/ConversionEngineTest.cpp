/*
 * Tests ConversionEngine on two levels. FitToTarget is called on solid pictures in memory, to pin
 * down the frame's size and where the picture sits in it. ConvertPicture runs on files in a
 * temporary directory and is judged by its return code, by whether the destination exists and by
 * what djpeg decodes from it. The Convert helper also cuts the thumbnail and the screennail out of
 * the written file, with lengths read from that file's tags. Code 0 does not imply a file: a
 * cancelled or oversized source returns it too, so existence is checked separately.
 */
#include "convert/ConversionEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>

#include "formats/IfdReader.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "support/JpegSegments.h"
#include "support/OrientedPhoto.h"
#include "support/PictureFiles.h"
#include "support/Pnm.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestPictures.h"

namespace conveyor::convert {
namespace {

using imaging::Picture;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
// Red sits in the low byte of a ColorRef, while pixels in memory run B, G, R; the same colour is
// therefore {0, 0, 255} in the checks below.
constexpr imaging::ColorRef kRed = 0x000000FF;

// Reads B, G, R at (x, y) counted from the top left. Rows are stored bottom up, so y = 0 of a
// 480-row picture is stored row 479. It takes three bytes per pixel and checks no bounds: callers
// keep x and y inside a 24-bit picture.
Bytes At(const Picture& p, int x, int y) {
  const std::uint8_t* px = p.row(p.height - 1 - y) + x * 3;
  return {px[0], px[1], px[2]};
}

struct FitCase {
  const char* name;
  int sourceWidth, sourceHeight;
  SizeTag tag;
  // False stands for the screennail call, which passes a null placement; the placement checks are
  // then skipped.
  bool main;
  int frameWidth, frameHeight;
  Placement placement;  // all 0 when the picture fills the frame
};

TEST(FitToTarget, SizesAndPlacement) {
  // The first case scales by 640 / 1000 to 640 x 192, which leaves 288 rows, 144 of them above the
  // picture. The offsets expected here are multiples of 8: one row in 480 would centre at 239 and
  // is expected at 232. A side that would shrink to nothing is kept at one pixel, as 1 * 640 /
  // 4000 shows. A 1600x1200 tag is no fixed size: depending on the source it ends as 640x480,
  // 1600x1200, 2048x1536 or the source's own size.
  const FitCase cases[] = {
      {"wide into 640x480", 1000, 300, MakeSizeTag(640, 480), true, 640, 480, {0, 144, 640, 192}},
      {"tall into 640x480", 300, 1000, MakeSizeTag(640, 480), true, 640, 480, {248, 0, 144, 480}},
      {"camera size kept", 1984, 1488, MakeSizeTag(1600, 1200), true, 1984, 1488, {}},
      {"portrait camera size kept", 768, 1024, MakeSizeTag(1600, 1200), true, 768, 1024, {}},
      {"small 4:3 fills 640x480", 1000, 750, MakeSizeTag(1600, 1200), true, 640, 480, {}},
      {"2000x1000 into 1600x1200",
       2000,
       1000,
       MakeSizeTag(1600, 1200),
       true,
       1600,
       1200,
       {0, 200, 1600, 800}},
      {"automatic 2048 tag, small source", 800, 600, MakeSizeTag(2048, 1536), true, 640, 480, {}},
      {"up to 2047 wide, 1200..1535 high",
       2047,
       1535,
       MakeSizeTag(2048, 1536),
       true,
       1600,
       1200,
       {0, 0, 1600, 1199}},
      // In single precision 3000 * (1536 / 3000) is a hair above 1536, so the
      // picture goes through the letterbox step and reports its full size.
      {"large source", 4000, 3000, MakeSizeTag(1600, 1200), true, 2048, 1536, {0, 0, 2048, 1536}},
      {"camera 1800x1200 kept", 1800, 1200, MakeSizeTag(1600, 1200), true, 1800, 1200, {}},
      {"640x480 tag is fixed even for a camera size",
       1984,
       1488,
       MakeSizeTag(640, 480),
       true,
       640,
       480,
       {}},
      {"screennail of a 3:2 picture", 1800, 1200, MakeSizeTag(320, 240), false, 320, 240, {}},
      {"one pixel high", 4000, 1, MakeSizeTag(640, 480), true, 640, 480, {0, 232, 640, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture source = imaging::CreatePicture(c.sourceWidth, c.sourceHeight, kRed);
    // Both are passed by reference and serve in both directions: they enter as the tag's size and
    // must leave as the frame's. For the 1000 x 750 source they go in as 1600 x 1200 and come back
    // as 640 x 480.
    float width = static_cast<float>(TagWidth(c.tag)),
          height = static_cast<float>(TagHeight(c.tag));
    Placement placement{9, 9, 9, 9};
    Placement* out = c.main ? &placement : nullptr;
    // The struct goes in zeroed, so a picture that fills its frame may leave it untouched and
    // still match the expected zeros.
    if (c.main) placement = {};
    const Picture fitted = ConversionEngine::FitToTarget(source, static_cast<float>(c.sourceWidth),
                                                         static_cast<float>(c.sourceHeight), width,
                                                         height, out, imaging::kWhite);
    EXPECT_EQ(fitted.width, c.frameWidth);
    EXPECT_EQ(fitted.height, c.frameHeight);
    EXPECT_EQ(width, static_cast<float>(c.frameWidth));
    EXPECT_EQ(height, static_cast<float>(c.frameHeight));
    // At steps three bytes per pixel, so the pixel checks below depend on this depth.
    EXPECT_EQ(fitted.bitsPerPixel, 24);
    if (c.main) {
      EXPECT_EQ(placement.offsetX, c.placement.offsetX);
      EXPECT_EQ(placement.offsetY, c.placement.offsetY);
      EXPECT_EQ(placement.imageWidth, c.placement.imageWidth);
      EXPECT_EQ(placement.imageHeight, c.placement.imageHeight);
    }
    // Just the cases with a placement have edges to probe. Two opposite corners inside the picture
    // must be red and their neighbours outside it white, which catches an offset or a size that is
    // wrong by one.
    if (c.placement.imageWidth != 0) {
      const auto& p = c.placement;
      const int x = static_cast<int>(p.offsetX), y = static_cast<int>(p.offsetY);
      const int w = static_cast<int>(p.imageWidth), h = static_cast<int>(p.imageHeight);
      EXPECT_EQ(At(fitted, x, y), (Bytes{0, 0, 255}));
      EXPECT_EQ(At(fitted, x + w - 1, y + h - 1), (Bytes{0, 0, 255}));
      const Bytes white = {255, 255, 255};
      // The guards keep the probe inside the frame: a picture that touches the top has no row y -
      // 1 to read.
      if (y > 0) {
        EXPECT_EQ(At(fitted, x, y - 1), white);
      }
      if (x > 0) {
        EXPECT_EQ(At(fitted, x - 1, y), white);
      }
      // For 2047 x 1535 the height comes to 1199.8 and is cut to 1199, so row 1198 is the last red
      // one and row 1199 must be white.
      if (y + h < c.frameHeight) {
        EXPECT_EQ(At(fitted, x, y + h), white);
      }
    }
  }
}

// Writes a JPEG source of a solid colour with our own writer.
void WriteSource(const fs::path& path, int width, int height, imaging::ColorRef color = kRed) {
  const Picture p = imaging::CreatePicture(width, height, color);
  // The two true flags tell the writer that rows run bottom up and bytes run B, G, R, as
  // CreatePicture lays them out. A failed ASSERT leaves just this helper, not the calling test,
  // and is allowed here because the function returns void.
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 90));
}

// Keeps the reported percentages in the order of arrival, for the check that they rise.
class RecordingSink : public ProgressSink {
 public:
  void OnProgress(int percent) override { seen.push_back(percent); }
  std::vector<int> seen;
};

struct Converted {
  // A value that stands out in a failure message if the engine's code was never stored.
  int code = -999;
  test::DecodedPicture main, screennail, thumbnail;
};

// Runs one conversion and decodes what it wrote. The pictures stay in their default state when
// there is nothing to decode, so callers check code and ok before they trust sizes or pixels.
Converted Convert(ConversionEngine& engine, const fs::path& source, const fs::path& dest,
                  SizeTag tag) {
  Converted r;
  r.code =
      engine.ConvertPicture(source, dest, tag, kScreennailSize, kThumbnailSize, imaging::kWhite);
  // Code 0 without a file is a regular outcome, for instance for a source beyond the size limit,
  // and must not lead to decoding a missing file.
  if (r.code != 0 || !fs::exists(dest)) return r;
  r.main = test::DecodeWithDjpeg(dest);
  formats::IfdReader reader;
  if (reader.Load(dest) == 0) return r;
  std::uint32_t thumbLength = 0, screenLength = 0;
  formats::IfdCursor cursor;
  while (reader.Next(cursor)) {
    // In IFD1, tag 0x0202 is the byte length of the JPEG thumbnail.
    if (cursor.directory == formats::IfdKind::Ifd1 && cursor.tag == 0x0202)
      thumbLength = cursor.value;
    // This tag holds two 32-bit numbers, the screennail's offset and then its length; the length
    // is therefore read four bytes in. It is copied with memcpy because the tag's data need not be
    // aligned for a 32-bit read.
    if (cursor.directory == formats::IfdKind::MakerNote && cursor.tag == 0x0301)
      std::memcpy(&screenLength, cursor.data.data() + 4, 4);
  }
  // The thumbnail starts at byte 4096 and the screennail at 9296 in each file written, so just
  // their lengths come from the tags. Each slice is saved as a file of its own, which proves that
  // it is a complete JPEG and not merely decodable in place.
  const Bytes file = test::ReadFileBytes(dest);
  test::TempDir dir;
  test::WriteFileBytes(dir / "t.jpg",
                       Bytes(file.begin() + 4096, file.begin() + 4096 + thumbLength));
  test::WriteFileBytes(dir / "s.jpg",
                       Bytes(file.begin() + 9296, file.begin() + 9296 + screenLength));
  r.thumbnail = test::DecodeWithDjpeg(dir / "t.jpg");
  r.screennail = test::DecodeWithDjpeg(dir / "s.jpg");
  return r;
}

// B, G, R at (x, y) from the top of a djpeg result (which is R, G, B).
Bytes Decoded(const test::DecodedPicture& p, int x, int y) {
  // The cast comes before the multiplication, so the index is computed in size_t and cannot
  // overflow an int on a large picture.
  const std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3];
  return {px[2], px[1], px[0]};
}

// JPEG is lossy, so a solid colour comes back slightly off; each channel may differ by up to 12.
// The bytes are promoted to int before the subtraction, so a negative difference does not wrap.
bool Near(const Bytes& a, const Bytes& b, int tolerance = 12) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

TEST(ConvertPicture, WritesTheThreePicturesAtTheirSizes) {
  test::TempDir dir;
  const struct {
    const char* name;
    int width, height;
    SizeTag tag;
    int mainWidth, mainHeight;
    // Also used as the height of the band below the picture, since the letterboxed case is
    // symmetric: 144 + 192 + 144 = 480.
    int boxTop;  // first row of the picture; rows above it are the fill colour
  } cases[] = {
      {"letterboxed", 1000, 300, MakeSizeTag(640, 480), 640, 480, 144},
      {"automatic, large", 3000, 2250, MakeSizeTag(1600, 1200), 2048, 1536, 0},
      {"automatic, camera size", 1280, 960, MakeSizeTag(1600, 1200), 1280, 960, 0},
      {"enlarged", 160, 120, MakeSizeTag(640, 480), 640, 480, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / (std::string(c.name) + ".jpg");
    WriteSource(source, c.width, c.height);
    ConversionEngine engine;
    // The destination name is the same in each round, so from the second case on an existing file
    // is replaced.
    const auto r = Convert(engine, source, dir / "Krvi0001.jpg", c.tag);
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(r.main.ok) << r.main.error;
    EXPECT_EQ(r.main.width, c.mainWidth);
    EXPECT_EQ(r.main.height, c.mainHeight);
    ASSERT_TRUE(r.screennail.ok) << r.screennail.error;
    // The screennail and the thumbnail keep their sizes whatever the main picture's size is.
    EXPECT_EQ(r.screennail.width, 320);
    EXPECT_EQ(r.screennail.height, 240);
    ASSERT_TRUE(r.thumbnail.ok) << r.thumbnail.error;
    EXPECT_EQ(r.thumbnail.width, 160);
    EXPECT_EQ(r.thumbnail.height, 120);
    EXPECT_TRUE(Near(Decoded(r.main, c.mainWidth / 2, c.mainHeight / 2), {0, 0, 255}));
    if (c.boxTop > 0) {
      // Row 72 lies in the middle of the upper band and row 408 in the middle of the lower one,
      // which starts at 336. Staying away from the edge keeps JPEG ringing out of the sample.
      EXPECT_TRUE(Near(Decoded(r.main, 10, c.boxTop / 2), {255, 255, 255}));
      EXPECT_TRUE(Near(Decoded(r.main, 10, c.mainHeight - c.boxTop / 2), {255, 255, 255}));
      // The screennail is letterboxed as well: 1000 x 300 becomes 320 x 96 and leaves 72 rows
      // above it, so row 10 is fill.
      EXPECT_TRUE(Near(Decoded(r.screennail, 160, 10), {255, 255, 255}));
    }
    EXPECT_TRUE(Near(Decoded(r.thumbnail, 80, 60), {0, 0, 255}));
  }
}

// The mean difference of two pictures of one size, 0 (same) to 1.
double MeanDifference(const test::RgbImage& a, const test::RgbImage& b) {
  // Walks the samples of a and indexes b alike, so both must have the same size; callers assert
  // that first. Dividing by 255 and by the number of samples gives a fraction: a mean error of 51
  // levels is 0.2.
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / 255.0 / static_cast<double>(a.rgb.size());
}

// Decodes a whole file, unlike the overload above, which picks one pixel. The exit code of djpeg
// is not looked at here; the caller checks ok on the result.
test::RgbImage Decoded(const fs::path& jpeg) {
  return test::ParsePnm(test::RunProgram({"djpeg", "-pnm", jpeg.string()}).out);
}

// A landscape and a portrait photo stored in each of the eight Exif
// orientations (made here, and the corpus's camera set when it is there):
// converted, each must look like the upright one (djpeg decodes them), at the
// upright size, and say Orientation 1.
TEST(ConvertPicture, TurnsMadeAndCorpusPicturesUpright) {
  test::TempDir dir;
  std::vector<std::pair<std::string, std::function<fs::path(int)>>> shapes = {
      {"made landscape",
       [&](int n) {
         const fs::path path = dir / ("landscape_" + std::to_string(n) + ".jpg");
         test::WriteOrientedPhoto(path, 600, 450, n, false);
         return path;
       }},
      {"made portrait", [&](int n) {
         const fs::path path = dir / ("portrait_" + std::to_string(n) + ".jpg");
         test::WriteOrientedPhoto(path, 450, 600, n, true);
         return path;
       }}};
  // The corpus is optional, and without it the made photos alone are used. Its lambdas capture by
  // value, because both corpus and the loop's shape are gone by the time they are called.
  if (const auto corpus = test::CorpusDir()) {
    for (const std::string shape : {"landscape", "portrait"})
      shapes.emplace_back("corpus " + shape, [corpus = *corpus, shape](int n) {
        return corpus / "exif-samples/orientation" / (shape + "_" + std::to_string(n) + ".jpg");
      });
  }
  for (const auto& [shape, source] : shapes) {
    for (const SizeTag size : {kTag640x480, kTagAutomatic}) {
      SCOPED_TRACE(shape + (size == kTag640x480 ? " 640x480" : " auto"));
      ConversionEngine engine;
      // Converts orientation n of this shape at this size. The check is an EXPECT because a lambda
      // that returns a path cannot hold a fatal assertion.
      const auto convert = [&](int n) {
        const fs::path out = dir / ("out" + std::to_string(n) + std::to_string(size) + ".jpg");
        EXPECT_EQ(engine.ConvertPicture(source(n), out, size, kScreennailSize, kThumbnailSize,
                                        imaging::kWhite),
                  0);
        return out;
      };
      // Orientation 1 is stored upright already, so its conversion serves as the reference for the
      // other seven.
      const fs::path upright = convert(1);
      const test::RgbImage reference = Decoded(upright);
      ASSERT_TRUE(reference.ok) << reference.error;
      // What telling them apart takes: the upright picture against its mirror.
      test::RgbImage mirrored = reference;
      // Copies whole pixels from the opposite column: in a row of 640, x = 0 takes pixel 639.
      for (int y = 0; y < mirrored.height; ++y)
        for (int x = 0; x < mirrored.width; ++x)
          std::memcpy(&mirrored.rgb[(static_cast<std::size_t>(y) * mirrored.width + x) * 3],
                      &reference.rgb[(static_cast<std::size_t>(y) * reference.width +
                                      (reference.width - 1 - x)) *
                                     3],
                      3);
      // The limit is derived from the photo itself: if the mirror image differs by 0.2, a turned
      // picture may differ by less than 0.1. This needs a photo that is not symmetric, for with a
      // distance of 0 no picture could pass.
      const double apart = MeanDifference(reference, mirrored);
      for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const fs::path out = convert(n);
        const test::RgbImage picture = Decoded(out);
        // The sizes are asserted first because MeanDifference reads both pictures by the same
        // index. They also catch a quarter turn whose width and height were not swapped.
        ASSERT_EQ(picture.width, reference.width);
        ASSERT_EQ(picture.height, reference.height);
        EXPECT_LT(MeanDifference(picture, reference), apart / 2);
        formats::IfdReader reader;
        ASSERT_GT(reader.Load(out), 0u);
        // The pixels have been turned, so a tag that kept the source's orientation would make a
        // viewer turn the picture a second time.
        EXPECT_EQ(formats::OrientationOf(&reader), 1);
      }
    }
  }
}

TEST(ConvertPicture, PaletteBitmapBecomes24Bits) {
  test::TempDir dir;
  ConversionEngine engine;
  // The source holds one palette index per pixel, which must become three colour bytes before it
  // can be scaled and encoded.
  const auto r = Convert(engine, test::DataFile("bmpsuite/g/pal8.bmp"), dir / "Krvi0001.jpg",
                         MakeSizeTag(640, 480));
  ASSERT_EQ(r.code, 0);
  ASSERT_TRUE(r.main.ok) << r.main.error;
  EXPECT_EQ(r.main.width, 640);
  EXPECT_EQ(r.main.height, 480);
}

TEST(ConvertPicture, OutcomesWithoutAPicture) {
  test::TempDir dir;
  WriteSource(dir / "huge.jpg", 16385, 100);
  test::WriteFileBytes(dir / "junk.jpg", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  // Too large a source is skipped quietly with code 0, while a missing or damaged one reports its
  // own error; none of them may leave a file.
  const struct {
    const char* name;
    fs::path source;
    int code;
  } cases[] = {
      {"wider than 16384", dir / "huge.jpg", 0},
      {"missing", dir / "missing.jpg", imaging::kErrorFileNotFound},
      {"not a picture", dir / "junk.jpg", imaging::kErrorInvalidFormat},
      {"bad bitmap", test::DataFile("bmpsuite/b/badrle.bmp"), imaging::kErrorCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionEngine engine;
    const auto dest = dir / "Krvi0001.jpg";
    EXPECT_EQ(engine.ConvertPicture(c.source, dest, MakeSizeTag(640, 480), kScreennailSize,
                                    kThumbnailSize, imaging::kWhite),
              c.code);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// Today's cameras and phones: a JPEG up to 16384 a side (decoded at a DCT
// scale and streamed, so it costs little memory), a BMP up to 8192 (read
// whole); one pixel more is refused, without a file and without a code.
TEST(ConvertPicture, SourcesAroundTheLargestSide) {
  test::TempDir dir;
  const struct {
    const char* name;
    int width, height;
    // Chooses both the writer of the source and its file extension.
    bool bitmap;
    bool converted;
  } cases[] = {
      {"JPEG 16383 wide", 16383, 8, false, true},  {"JPEG 16384 wide", 16384, 8, false, true},
      {"JPEG 16385 wide", 16385, 8, false, false}, {"JPEG 16385 high", 8, 16385, false, false},
      {"BMP 8192 wide", 8192, 8, true, true},      {"BMP 8193 wide", 8193, 8, true, false},
      {"BMP 8193 high", 8, 8193, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / (c.bitmap ? "source.bmp" : "source.jpg");
    // TrueColor is requested because a picture of one colour could otherwise be stored with a
    // palette.
    if (c.bitmap) {
      // ImageMagick, an independent writer, makes the BMP.
      const auto run = test::RunProgram(
          {"convert", "-size", std::to_string(c.width) + "x" + std::to_string(c.height),
           "xc:#3366cc", "-type", "TrueColor", "BMP3:" + source.string()});
      ASSERT_EQ(run.exitCode, 0) << run.err;
    } else {
      WriteSource(source, c.width, c.height);
    }
    ConversionEngine engine;
    const auto r = Convert(engine, source, dir / "Krvi0001.jpg", MakeSizeTag(640, 480));
    // The code is 0 on both sides of the limit, so whether the file exists is what tells a
    // conversion from a refusal.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(fs::exists(dir / "Krvi0001.jpg"), c.converted);
    if (c.converted) {
      EXPECT_EQ(r.main.width, 640);
    }
    // The next case uses the same name, and a file left here would make a refused source look
    // converted.
    fs::remove(dir / "Krvi0001.jpg");
    fs::remove(source);
  }
}

// The codings other than baseline that libjpeg decodes (progressive, what
// browsers and editors save; arithmetic) give the very picture their
// baseline original gives: jpegtran, an independent tool, recodes a camera
// photo without touching its coefficients. Copied unchanged they are not:
// a camera shows only baseline.
TEST(ConvertPicture, ProgressiveAndArithmeticSourcesConvertLikeBaseline) {
  test::TempDir dir;
  const fs::path photo = test::DataFile("camera/Canon_40D.jpg");
  const struct {
    const char* coding;
    int copyCode;
  } cases[] = {{"-progressive", kCodeProgressive}, {"-arithmetic", imaging::kErrorInvalidFormat}};
  // One engine serves the whole test, so a conversion must not depend on what an earlier one left
  // in it.
  ConversionEngine engine;
  const Converted baseline = Convert(engine, photo, dir / "baseline.jpg", MakeSizeTag(640, 480));
  ASSERT_TRUE(baseline.main.ok) << baseline.main.error;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coding);
    // Skipping the leading dash turns the option into a file name, such as progressive.jpg.
    const fs::path source = dir / (std::string(c.coding + 1) + ".jpg");
    const auto run = test::RunProgram(
        {"jpegtran", "-copy", "all", c.coding, "-outfile", source.string(), photo.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Converted r = Convert(engine, source, dir / "Krvi0001.jpg", MakeSizeTag(640, 480));
    ASSERT_EQ(r.code, 0);
    ASSERT_TRUE(r.main.ok) << r.main.error;
    // Compared exactly, not within a tolerance: equal coefficients decode to equal samples, and
    // each later step then gets the same input.
    EXPECT_EQ(r.main.rgb, baseline.main.rgb);
    EXPECT_EQ(r.screennail.rgb, baseline.screennail.rgb);
    EXPECT_EQ(r.thumbnail.rgb, baseline.thumbnail.rgb);
    fs::remove(dir / "Krvi0001.jpg");
    // Size tag 0 asks for a plain copy, which is refused here with a code that depends on the
    // coding, although the same source converted fine above.
    EXPECT_EQ(engine.ConvertPicture(source, dir / "Krvi0002.jpg", 0, kScreennailSize,
                                    kThumbnailSize, imaging::kWhite),
              c.copyCode);
    EXPECT_FALSE(fs::exists(dir / "Krvi0002.jpg"));
  }

  // A baseline JPEG streams through the decoder; one of several scans is
  // held whole as coefficients: one needing more than the limit is refused
  // before anything is decoded (6000 x 4000 takes well over it).
  WriteSource(dir / "large.jpg", 6000, 4000);
  ASSERT_EQ(
      test::RunProgram({"jpegtran", "-progressive", "-outfile",
                        (dir / "large-progressive.jpg").string(), (dir / "large.jpg").string()})
          .exitCode,
      0);
  // The baseline twin of the same size converts, which shows that the refusal below comes from the
  // coding and not from the dimensions.
  EXPECT_EQ(Convert(engine, dir / "large.jpg", dir / "Krvi0003.jpg", MakeSizeTag(640, 480)).code,
            0);
  EXPECT_EQ(
      Convert(engine, dir / "large-progressive.jpg", dir / "Krvi0004.jpg", MakeSizeTag(640, 480))
          .code,
      kCodeDecodeTooLarge);
  EXPECT_FALSE(fs::exists(dir / "Krvi0004.jpg"));
}

TEST(ConvertPicture, SizeTagZeroCopiesTheFile) {
  test::TempDir dir;
  WriteSource(dir / "src.jpg", 50, 40);
  // The destination exists beforehand, so the copy has to replace its content and not fail on it.
  test::WriteFileBytes(dir / "Krvi0001.jpg", Bytes{1, 2, 3});
  ConversionEngine engine;
  EXPECT_EQ(engine.ConvertPicture(dir / "src.jpg", dir / "Krvi0001.jpg", 0, kScreennailSize,
                                  kThumbnailSize, imaging::kWhite),
            0);
  EXPECT_EQ(test::ReadFileBytes(dir / "Krvi0001.jpg"), test::ReadFileBytes(dir / "src.jpg"));
  EXPECT_NE(engine.ConvertPicture(dir / "missing.jpg", dir / "Krvi0002.jpg", 0, kScreennailSize,
                                  kThumbnailSize, imaging::kWhite),
            0);
}

TEST(ConvertPicture, ClearedContinueFlagWritesNothing) {
  test::TempDir dir;
  WriteSource(dir / "src.jpg", 800, 600);
  ConversionEngine engine;
  // The flag is cleared before the call, and starting a conversion does not set it again. It still
  // holds for the second call, where the plain copy must obey it too.
  engine.SetContinue(false);
  EXPECT_EQ(engine.ConvertPicture(dir / "src.jpg", dir / "Krvi0001.jpg", MakeSizeTag(640, 480),
                                  kScreennailSize, kThumbnailSize, imaging::kWhite),
            0);
  EXPECT_FALSE(fs::exists(dir / "Krvi0001.jpg"));
  EXPECT_EQ(engine.ConvertPicture(dir / "src.jpg", dir / "Krvi0002.jpg", 0, kScreennailSize,
                                  kThumbnailSize, imaging::kWhite),
            0);
  EXPECT_FALSE(fs::exists(dir / "Krvi0002.jpg"));
}

// A sink that clears the flag from inside the load, as a cancel from
// another thread would.
class CancellingSink : public ProgressSink {
 public:
  ConversionEngine* engine = nullptr;
  // Runs inside ConvertPicture, so the engine has to notice the flag after work has begun.
  void OnProgress(int) override { engine->SetContinue(false); }
};

TEST(ConvertPicture, CancelDuringTheLoadWritesNothing) {
  test::TempDir dir;
  WriteSource(dir / "src.jpg", 1600, 1200);
  // The engine takes the sink in its constructor, so the sink must exist first and gets its
  // pointer back afterwards. That pointer has to be set before the conversion, because OnProgress
  // follows it without a null check.
  CancellingSink sink;
  ConversionEngine engine(&sink);
  sink.engine = &engine;
  EXPECT_EQ(engine.ConvertPicture(dir / "src.jpg", dir / "Krvi0001.jpg", MakeSizeTag(640, 480),
                                  kScreennailSize, kThumbnailSize, imaging::kWhite),
            0);
  EXPECT_FALSE(fs::exists(dir / "Krvi0001.jpg"));
}

TEST(ConvertPicture, ReportsRisingProgressToOneHundred) {
  test::TempDir dir;
  WriteSource(dir / "src.jpg", 1200, 900);
  RecordingSink sink;
  ConversionEngine engine(&sink);
  ASSERT_EQ(engine.ConvertPicture(dir / "src.jpg", dir / "Krvi0001.jpg", MakeSizeTag(640, 480),
                                  kScreennailSize, kThumbnailSize, imaging::kWhite),
            0);
  ASSERT_FALSE(sink.seen.empty());
  // Equal neighbours are allowed, so a repeated percentage passes and a falling one does not. The
  // emptiness check above has to be fatal, since back() on an empty vector is undefined.
  EXPECT_TRUE(std::is_sorted(sink.seen.begin(), sink.seen.end()));
  EXPECT_EQ(sink.seen.back(), 100);
}

// An upright picture's main JPEG is encoded while the source is decoded,
// framed or not, beside the decoder or on one thread: the bytes are those of
// the placed picture encoded afterwards.
TEST(ConvertPicture, EncodesTheMainPictureAsItIsReduced) {
  test::TempDir dir;
  // Three different channel values, so a fill with red and blue exchanged would change the bytes.
  constexpr imaging::ColorRef kFill = 0x00336699;
  const struct {
    const char* name;
    int width, height;               // the source
    // In the letterboxed case 1600 * 2048 / 2400 is 1365.3: the decoder is asked for 1366 rows,
    // rounded up, and the picture is then made 1365 high, rounded down.
    int needWidth, needHeight;       // what it is decoded for
    int scaledWidth, scaledHeight;   // the picture
    int frameWidth, frameHeight, y;  // its frame, and where it sits
  } cases[] = {
      {"fills its frame", 2000, 1500, 1600, 1200, 1600, 1200, 1600, 1200, 0},
      {"letterboxed", 2400, 1600, 2048, 1366, 2048, 1365, 2048, 1536, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = dir / "noise.jpg";
    // Noise has detail in each block, so a shifted row or a different scaling step changes the
    // encoded bytes.
    const Bytes noise = test::Noise(static_cast<std::size_t>(c.width) * c.height * 3, 21);
    ASSERT_TRUE(test::WriteJpegFile(source, {noise, c.width, c.height, true, true}, {}, 90));
    auto scaled = imaging::LoadPictureResized(source, c.needWidth, c.needHeight, c.scaledWidth,
                                              c.scaledHeight);
    ASSERT_TRUE(scaled);
    Picture frame = *scaled;
    // Builds the frame by hand in the letterboxed case; a picture that fills its frame is encoded
    // as it is. The 171 spare rows would centre it at 85, and it sits at 80.
    if (c.frameHeight != c.scaledHeight) {
      frame = imaging::CreatePicture(c.frameWidth, c.frameHeight, kFill);
      imaging::CombinePicture(frame, *scaled, 0, c.y);
    }
    // Quality 75 and both flags have to match what the engine uses for the main picture, since the
    // comparison is byte for byte.
    const auto expected =
        formats::EncodeJpeg({frame.pixels(), frame.width, frame.height, true, true}, {}, 75);
    ASSERT_TRUE(expected);
    for (const bool oneThread : {false, true}) {
      SCOPED_TRACE(oneThread ? "one thread" : "beside the decoder");
      // The optional creates the guard for the second pass alone and destroys it when that pass
      // ends.
      std::optional<imaging::OneThreadOnly> alone;
      if (oneThread) alone.emplace();
      const auto dest = dir / "Krvi0001.jpg";
      ConversionEngine engine;
      ASSERT_EQ(engine.ConvertPicture(source, dest, MakeSizeTag(1600, 1200), kScreennailSize,
                                      kThumbnailSize, kFill),
                0);
      // The file's segments from DQT on are the main JPEG's after its SOI.
      const Bytes file = test::ReadFileBytes(dest);
      const auto segments = test::SplitSegments(file);
      // The thumbnail and the screennail bring tables of their own, but these lie inside the
      // segments that hold them, so the first DQT found at the top level is the main picture's.
      const auto dqt = std::find_if(segments.begin(), segments.end(),
                                    [](const test::Segment& s) { return s.code == 0xDB; });
      ASSERT_NE(dqt, segments.end());
      // Skips the two SOI bytes of the expected JPEG. With both end iterators given, a difference
      // in length fails as well.
      EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(dqt->offset), file.end(),
                             expected->begin() + 2, expected->end()));
      fs::remove(dest);
    }
  }
}

}  // namespace
}  // namespace conveyor::convert
