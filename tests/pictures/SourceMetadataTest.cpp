// The Exif record of every format that has one: a PNG's eXIf, a WebP's
// EXIF, a JPEG XL's Exif box (plain or compressed). Its orientation is
// applied as a JPEG's is (a JPEG XL's own codestream turn instead), and its
// record is carried into the camera file the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "formats/IfdReader.h"
#include "formats/StillFormat.h"
#include "imaging/PictureIo.h"
#include "pictures/StillPictureFixture.h"
#include "support/OrientedPhoto.h"
#include "support/Pnm.h"
#include "support/TempDir.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using test::Tool;

double MeanDifference(const test::RgbImage& a, const test::RgbImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / 255.0 / static_cast<double>(a.rgb.size());
}

struct Made {
  fs::path photo;   // the JPEG: pixels stored turned, Exif Orientation n
  fs::path stored;  // its pixels as stored, in a PNG without metadata
  fs::path exif;    // its Exif record as TIFF data
};

struct Case {
  const char* name;
  formats::StillFormat format;
  // Makes the file from what was made, in `dir`, for orientation `n`.
  std::function<fs::path(const test::TempDir& dir, const Made& made, int n)> make;
};

const Case kCases[] = {
    {"PNG eXIf", formats::StillFormat::kPng,
     [](const test::TempDir& dir, const Made& made, int n) {
       const fs::path file = dir / ("a" + std::to_string(n) + ".png");
       fs::copy_file(made.stored, file, fs::copy_options::overwrite_existing);
       Tool({"exiftool", "-q", "-overwrite_original", "-exif<=" + made.exif.string(),
             file.string()});
       return file;
     }},
    {"WebP EXIF", formats::StillFormat::kWebp,
     [](const test::TempDir& dir, const Made& made, int n) {
       const fs::path file = dir / ("a" + std::to_string(n) + ".webp");
       Tool({"cwebp", "-quiet", "-lossless", made.stored.string(), "-o", file.string()});
       Tool({"exiftool", "-q", "-overwrite_original", "-exif<=" + made.exif.string(),
             file.string()});
       return file;
     }},
    // cjxl keeps the JPEG's coefficients, turns the codestream by its
    // Orientation and keeps the record in a compressed (brob) box: turned
    // once, not again by the record.
    {"JPEG XL from the JPEG", formats::StillFormat::kJxl,
     [](const test::TempDir& dir, const Made& made, int n) {
       const fs::path file = dir / ("t" + std::to_string(n) + ".jxl");
       Tool(
           {"sh", "-c", "cjxl -j 1 " + made.photo.string() + " " + file.string() + " 2>/dev/null"});
       return file;
     }},
    // libjxl's encoder: the codestream's orientation, and the same record in
    // a plain Exif box.
    {"JPEG XL with a plain Exif box", formats::StillFormat::kJxl,
     [](const test::TempDir& dir, const Made& made, int n) {
       const fs::path file = dir / ("e" + std::to_string(n) + ".jxl");
       const test::RgbImage stored =
           test::ParsePnm(Tool({"sh", "-c", "pngtopnm " + made.stored.string()}));
       EXPECT_TRUE(stored.ok);
       test::WriteJxl(file, stored.width, stored.height, stored.rgb, n,
                      test::ReadFileBytes(made.exif));
       return file;
     }},
};

// A landscape photo stored in each of the eight orientations, in each
// format: converted, each looks like the upright one, says Orientation 1,
// and carries its record's Interoperability tag as a JPEG's is carried.
TEST(SourceMetadata, EachFormatsRecordTurnsAndCarriesOver) {
  test::TempDir dir;
  std::vector<Made> made(9);
  for (int n = 1; n <= 8; ++n) {
    const std::string tag = std::to_string(n);
    Made& m = made[n];
    m.photo = dir / ("photo" + tag + ".jpg");
    m.stored = dir / ("stored" + tag + ".png");
    m.exif = dir / ("record" + tag + ".tif");
    test::WriteOrientedPhoto(m.photo, 120, 90, n);
    Tool({"exiftool", "-q", "-overwrite_original", "-InteropIndex=R98",
          "-RelatedImageFileFormat=FMT", m.photo.string()});
    Tool({"sh", "-c",
          "djpeg -pnm " + m.photo.string() + " | pnmtopng >" + m.stored.string() +
              " && exiftool -exif -b " + m.photo.string() + " >" + m.exif.string()});
  }
  convert::ConversionEngine engine;
  const auto convert = [&](const fs::path& source, const std::string& name) {
    const fs::path out = dir / (name + ".jpg");
    EXPECT_EQ(engine.ConvertPicture(source, out, convert::MakeSizeTag(640, 480),
                                    convert::MakeSizeTag(320, 240), convert::MakeSizeTag(160, 120),
                                    kWhite),
              0);
    return out;
  };
  const auto decoded = [](const fs::path& jpeg) {
    return test::ParsePnm(Tool({"djpeg", "-pnm", jpeg.string()}));
  };
  // The JPEG itself, upright, is the reference.
  const test::RgbImage reference = decoded(convert(made[1].photo, "reference"));
  ASSERT_TRUE(reference.ok);
  test::RgbImage mirrored = reference;
  for (int y = 0; y < mirrored.height; ++y)
    for (int x = 0; x < mirrored.width; ++x)
      std::memcpy(
          &mirrored.rgb[(static_cast<std::size_t>(y) * mirrored.width + x) * 3],
          &reference
               .rgb[(static_cast<std::size_t>(y) * reference.width + (reference.width - 1 - x)) *
                    3],
          3);
  const double apart = MeanDifference(reference, mirrored);

  for (const Case& c : kCases) {
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(std::string(c.name) + ", orientation " + std::to_string(n));
      const fs::path source = c.make(dir, made[n], n);
      const auto info = ReadPictureInfo(source);
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(info->still, c.format);
      const fs::path out = convert(source, "out");
      const test::RgbImage picture = decoded(out);
      ASSERT_TRUE(picture.ok);
      ASSERT_EQ(picture.width, reference.width);
      EXPECT_LT(MeanDifference(picture, reference), apart / 2);
      EXPECT_EQ(Tool({"exiftool", "-s3", "-Orientation#", "-RelatedImageFileFormat", out.string()}),
                "1\nFMT\n");
    }
  }
}

}  // namespace
}  // namespace conveyor::imaging
