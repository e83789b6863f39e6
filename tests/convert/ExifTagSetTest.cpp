/*
 * Converts made-up pictures into camera-style JPEG files and reads the results back with the
 * project's own IFD reader and with djpeg, exiftool and exiv2, so the writer is not judged by its
 * own code alone. Pixels come from Converted, Write() fills the ExifImage descriptor and calls
 * WriteExifFile, and ReadTags() or Exiftool() turn the output into maps the tests compare.
 * TiffFixture builds sources with chosen directories and byte orders, to show which tags
 * CarriesOver lets through. One ExifImage may write several pictures in turn, so some tests look
 * for state left over from the picture before.
 */
#include "convert/ExifTagSet.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "files/SafeFiles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "support/ExifFixture.h"
#include "support/JpegSegments.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"
#include "support/TestPictures.h"

namespace conveyor::convert {
namespace {

using test::Noise;

using formats::ExifImage;
using formats::IfdCursor;
using formats::IfdKind;
using formats::IfdReader;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Two fixed sources: GetReader gives a reader for the camera JPEG and null for the bitmap, so the
// bitmap stands for a source with no tags at all.
const fs::path kCanon = test::DataFile("camera/Canon_40D.jpg");
const fs::path kBitmap = test::DataFile("bmpsuite/g/rgb24.bmp");

// Smooth bottom-up B, G, R pixels, as a 24-bit bitmap holds them.
Bytes Picture(int width, int height, int seed = 0) {
  // Rows are packed without padding. A 24-bit bitmap pads its rows to 4 bytes, and the widths used
  // in these tests are multiples of 4, so the two layouts agree: 500 * 3 = 1500 bytes needs no
  // padding. The cast comes first so that the product is worked out in size_t.
  Bytes b(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = &b[(static_cast<std::size_t>(y) * width + x) * 3];
      // The ramp stays below 255 because x never reaches width: at x = 639 of 640 it is 162945 /
      // 640 = 254.
      p[0] = static_cast<std::uint8_t>((x * 255) / width);
      p[1] = static_cast<std::uint8_t>((y * 255) / height);
      // The sum wraps at 256 in the cast, so seed 80 with x ^ y = 255 gives 335 - 256 = 79.
      // Different seeds keep the main picture, thumbnail and screennail from sharing the same red
      // values.
      p[2] = static_cast<std::uint8_t>(seed + (x ^ y));
    }
  return b;
}

// std::tm counts years from 1900 and months from 0, so 2026 and 12 are stored as 126 and 11.
// Weekday, day of the year and the daylight-saving flag stay zero; nothing here works them out.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The pixels of one converted picture, owned by the test as the conversion
// owns them.
struct Converted {
  // These must stay the first members: the default initializer of main reads them, and members are
  // initialized in the order they are declared. Converted{640, 480} sets the two and leaves the
  // buffers to their defaults. The thumbnail and screennail keep their sizes whatever the main
  // picture's is.
  int width, height;
  Bytes main = Picture(width, height);
  Bytes thumb = Picture(160, 120, 40);
  Bytes screen = Picture(320, 240, 80);
};

// Plays the part of the conversion: opens the output, fills the descriptor from c and returns what
// WriteExifFile returns. The size tag is passed apart from the pixel size because the two may
// differ, as with 1984 x 1488 pixels under a 2048 x 1536 tag. The default time is fixed, so the
// expected date strings hold on any day and two runs can be compared byte for byte.
bool Write(ExifImage& image, const Converted& c, const fs::path& dest, SizeTag sizeTag,
           const fs::path& source, const Placement& placement = {},
           const std::tm& now = At(2026, 12, 16, 6, 30, 5)) {
  auto& d = image.descriptor();
  // A failed open is not caught here: the bad descriptor goes on to WriteExifFile, which has to
  // return false. The write failure test depends on that.
  const files::Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  d.output = out.get();
  d.mainPixels = c.main;
  // Picture() makes bottom-up B, G, R rows while a JPEG is encoded from the top in R, G, B, so
  // both corrections are needed; the thumbnail below gets the same two.
  d.mainFlipRows = d.mainSwapRedBlue = true;
  d.thumbPixels = c.thumb;
  d.thumbFlipRows = d.thumbSwapRedBlue = true;
  d.width = static_cast<std::uint32_t>(c.width);
  d.height = static_cast<std::uint32_t>(c.height);
  d.quality = 75;
  d.thumbWidth = 160;
  d.thumbHeight = 120;
  d.thumbQuality = 85;
  const bool ok = WriteExifFile(image, c.screen, sizeTag, placement, source, now);
  // Callers reuse the image for further pictures, and c and the open file belong to this call
  // only. Clearing the three fields leaves nothing in the descriptor that refers to them.
  d.mainPixels = {};
  d.thumbPixels = {};
  d.output = -1;
  return ok;
}

using TagKey = std::pair<IfdKind, std::uint16_t>;

// Reads a file's tags into a map keyed by directory and tag number. The map keeps its keys sorted,
// so tag lists built from it come out ascending, as the expected lists are written. If a directory
// repeated a tag, the last one read would stay. A file for which Load returns 0 gives an empty
// map.
std::map<TagKey, Bytes> ReadTags(const fs::path& file) {
  IfdReader reader;
  std::map<TagKey, Bytes> tags;
  if (reader.Load(file) == 0) return tags;
  IfdCursor cursor;
  while (reader.Next(cursor))
    tags[{cursor.directory, cursor.tag}] = Bytes(cursor.data.begin(), cursor.data.end());
  return tags;
}

// Stops at the first zero byte, or at the end when there is none, so a 512-byte field compares as
// the short text it starts with. Blanks used as padding are kept.
std::string AsText(const Bytes& b) {
  return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
}
// Copies four bytes in the machine's own order and does not check the length, so b must hold at
// least at + 4 bytes. For a rational, offset 0 is the numerator and offset 4 the denominator; for
// a pair of LONGs, offset 4 is the second.
std::uint32_t AsLong(const Bytes& b, std::size_t at = 0) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Runs exiftool and parses its lines into a map such as "[IFD0] Make" to value. -s prints tag
// names instead of descriptions, -n leaves values as numbers, and -G1 puts the exact directory in
// front, which is what lets a test tell IFD0's Model from IFD1's.
std::map<std::string, std::string> Exiftool(const fs::path& file,
                                            const std::vector<std::string>& tags) {
  std::vector<std::string> args = {"exiftool", "-s", "-n", "-G1"};
  for (const auto& t : tags) args.push_back("-" + t);
  args.push_back(file.string());
  const auto run = test::RunProgram(args);
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < run.out.size()) {
    // On a last line without a newline end is npos, and substr then takes all that is left.
    const std::size_t end = run.out.find('\n', start);
    const std::string line = run.out.substr(start, end - start);
    // The first ": " ends the name, so the colons of a date such as 2026:12:16 06:30:05 stay in
    // the value. Lines without a bracketed group before that point are passed over.
    const std::size_t colon = line.find(": ");
    const std::size_t group = line.find(']');
    if (colon != std::string::npos && group != std::string::npos && group < colon) {
      // "[IFD0]          Make                 : value" -> "[IFD0] Make"
      std::string name = line.substr(group + 1, colon - group - 1);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      std::string value = line.substr(colon + 2);
      // Drops the blanks the writer pads with, so expected values are written without them;
      // leading blanks stay. For a value of blanks only, find_last_not_of gives npos, npos + 1 is
      // 0, and the whole string is erased.
      value.erase(value.find_last_not_of(' ') + 1);
      values[line.substr(0, group + 1) + " " + name] = value;
    }
    // Without this exit npos + 1 would wrap to 0 and the loop would start again at the first line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// Does no clamping: from + length must lie within b. The tests pass offsets and lengths taken from
// the written tags, so a wrong tag shows up as bytes that do not decode.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t length) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// Goes through a file in the test's folder because the decoding helper takes a path; the name
// keeps the slices of one test apart.
test::DecodedPicture DecodeSlice(const test::TempDir& dir, const Bytes& bytes,
                                 const std::string& name) {
  test::WriteFileBytes(dir / name, bytes);
  return test::DecodeWithDjpeg(dir / name);
}

TEST(ExifTagSet, WholeFileReadsBackWithIndependentReaders) {
  test::TempDir dir;
  const auto dest = dir / "Krvi0001.jpg";
  ExifImage image;
  const Converted c{640, 480};
  // No source.bmp is ever made, so there is nothing to carry over and the file holds only what the
  // writer itself puts there.
  ASSERT_TRUE(Write(image, c, dest, MakeSizeTag(640, 480), dir / "source.bmp"));
  const Bytes file = test::ReadFileBytes(dest);

  // djpeg: the picture, the thumbnail at 4096 and the screennail at 9296.
  const auto main = test::DecodeWithDjpeg(dest);
  ASSERT_TRUE(main.ok) << main.error;
  EXPECT_EQ(main.width, 640);
  EXPECT_EQ(main.height, 480);
  const auto tags = ReadTags(dest);
  // Tag 0x0202 of IFD1 is the standard thumbnail length. Cutting exactly that many bytes at 4096
  // tests the tag and the layout together, since djpeg has to accept the slice as a JPEG of its
  // own.
  const std::uint32_t thumbLength = AsLong(tags.at({IfdKind::Ifd1, 0x0202}));
  const auto thumb = DecodeSlice(dir, Slice(file, 4096, thumbLength), "thumb.jpg");
  ASSERT_TRUE(thumb.ok) << thumb.error;
  EXPECT_EQ(thumb.width, 160);
  EXPECT_EQ(thumb.height, 120);
  // The value is two LONGs, the screennail's place in the file and then its length; the slice
  // below is cut with both.
  const Bytes screennailTag = tags.at({IfdKind::MakerNote, 0x0301});
  EXPECT_EQ(AsLong(screennailTag), 9296u);
  const std::uint32_t screenLength = AsLong(screennailTag, 4);
  const auto screen = DecodeSlice(dir, Slice(file, 9296, screenLength), "screen.jpg");
  ASSERT_TRUE(screen.ok) << screen.error;
  EXPECT_EQ(screen.width, 320);
  EXPECT_EQ(screen.height, 240);
  EXPECT_LT(screenLength - 432, kScreennailLimit);

  // exiftool: no errors, and the values of the tag set.
  const auto validate =
      test::RunProgram({"exiftool", "-validate", "-warning", "-a", "-s", dest.string()});
  EXPECT_EQ(validate.exitCode, 0) << validate.err;
  // Only the word Error fails here. The strip thumbnail sources further down are held to more:
  // there a Warning fails too.
  EXPECT_EQ(validate.out.find("Error"), std::string::npos) << validate.out;
  const auto values =
      Exiftool(dest, {"Make", "Model", "Software", "ModifyDate", "XResolution", "ResolutionUnit",
                      "ExifVersion", "DateTimeOriginal", "ExifImageWidth", "ExifImageHeight",
                      "InteropIndex", "ThumbnailLength", "ImageDescription", "YCbCrPositioning"});
  const std::map<std::string, std::string> expected = {
      {"[IFD0] Make", "TAMRA KORVI CORP."},
      {"[IFD0] Model", "ImageConveyor"},
      {"[IFD0] Software", "ImageConveyor V110-E"},
      {"[IFD0] ModifyDate", "2026:12:16 06:30:05"},
      {"[IFD0] XResolution", "150"},
      {"[IFD0] ResolutionUnit", "2"},
      {"[IFD0] ImageDescription", "KORVI DSC picture"},
      {"[IFD0] YCbCrPositioning", "2"},
      {"[ExifIFD] ExifVersion", "0210"},
      {"[ExifIFD] DateTimeOriginal", "    :  :     :  :"},
      {"[ExifIFD] ExifImageWidth", "640"},
      {"[ExifIFD] ExifImageHeight", "480"},
      {"[InteropIFD] InteropIndex", "R98"},
      {"[IFD1] ThumbnailLength", std::to_string(thumbLength)},
  };
  // Looking up with count first turns an absent tag into a readable mismatch and lets the loop go
  // on; at() alone would throw and hide the remaining tags.
  for (const auto& [key, value] : expected)
    EXPECT_EQ(values.count(key) ? values.at(key) : "<missing>", value) << key;

  // exiv2 finds and extracts the thumbnail.
  // (exiv2 0.27's exit code after -e is not a status: judge it by the file.)
  const auto exiv2 =
      test::RunProgram({"exiv2", "-f", "-et", "-l", dir.path().string(), dest.string()});
  // exiv2 names the extracted file after the picture, with -thumb added to the stem, and -l puts
  // it in the test's folder. If no thumbnail is found the file does not appear, which is the check
  // that counts.
  const auto extracted = dir / "Krvi0001-thumb.jpg";
  ASSERT_TRUE(fs::exists(extracted)) << exiv2.out << exiv2.err;
  const auto exivThumb = test::DecodeWithDjpeg(extracted);
  EXPECT_TRUE(exivThumb.ok) << exivThumb.error;
  EXPECT_EQ(exivThumb.width, 160);
}

TEST(ExifTagSet, SourceWithoutExifGivesExactlyTheTagSet) {
  test::TempDir dir;
  ExifImage image;
  const Converted c{640, 480};
  ASSERT_TRUE(Write(image, c, dir / "Krvi0001.jpg", MakeSizeTag(640, 480), kBitmap));
  std::map<IfdKind, std::vector<std::uint16_t>> byDirectory;
  // Keys arrive sorted by directory and then tag, so each list is ascending without a sort.
  for (const auto& [key, data] : ReadTags(dir / "Krvi0001.jpg"))
    byDirectory[key.first].push_back(key.second);
  using V = std::vector<std::uint16_t>;
  // Whole lists are compared, so an extra tag fails as surely as a missing one. A deliberate
  // change to the tag set must also change the total of 40 expected in
  // EachPictureCarriesItsOwnSourcesTags: 11 + 10 + 2 + 11 + 6.
  EXPECT_EQ(byDirectory[IfdKind::Ifd0], (V{0x010E, 0x010F, 0x0110, 0x0112, 0x011A, 0x011B, 0x0128,
                                           0x0131, 0x0132, 0x0213, 0x8769}));
  EXPECT_EQ(byDirectory[IfdKind::Exif],
            (V{0x9000, 0x9003, 0x9004, 0x9101, 0x927C, 0xA000, 0xA001, 0xA002, 0xA003, 0xA005}));
  EXPECT_EQ(byDirectory[IfdKind::Interop], (V{0x0001, 0x0002}));
  EXPECT_EQ(byDirectory[IfdKind::MakerNote], (V{0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0209,
                                                0x020A, 0x020B, 0x020C, 0x020D, 0x0301}));
  EXPECT_EQ(byDirectory[IfdKind::Ifd1], (V{0x0103, 0x011A, 0x011B, 0x0128, 0x0201, 0x0202}));
  EXPECT_TRUE(byDirectory[IfdKind::Gps].empty());
}

TEST(ExifTagSet, PerPictureValues) {
  // The first case checks a placement with bars: 144 rows above, 192 of picture and 144 below make
  // 480. The second sets tag and pixels apart: the resolution follows the 2048 x 1536 tag (480,
  // where 1984 x 1488 would give 465), while the size tags follow the pixels.
  struct Case {
    const char* name;
    SizeTag sizeTag;
    int width, height;
    Placement placement;
    std::uint32_t resolution;
    std::string placementText;
    std::uint32_t sizeFlag;
  };
  const Case cases[] = {
      {"letterboxed 640x480",
       MakeSizeTag(640, 480),
       640,
       480,
       {0, 144, 640, 192},
       150,
       "OFFSET=0,144;IMAGE=640,192;",
       0},
      {"kept at a camera size",
       MakeSizeTag(2048, 1536),
       1984,
       1488,
       {},
       480,
       "OFFSET=0,0;IMAGE=0,0;",
       0},
      {"1600x600", MakeSizeTag(1600, 600), 1600, 600, {}, 375, "OFFSET=0,0;IMAGE=0,0;", 1},
      {"not a camera size", MakeSizeTag(500, 300), 500, 300, {}, 0, "OFFSET=0,0;IMAGE=0,0;", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    ExifImage image;
    const Converted pixels{c.width, c.height};
    ASSERT_TRUE(Write(image, pixels, dir / "out.jpg", c.sizeTag, dir / "none.jpg", c.placement));
    const auto tags = ReadTags(dir / "out.jpg");
    EXPECT_EQ(AsLong(tags.at({IfdKind::Ifd0, 0x011A})), c.resolution);
    // A rational's second LONG is its denominator, so the resolution is stored as for example
    // 150/1. The numerator check above uses the horizontal tag, this one the vertical.
    EXPECT_EQ(AsLong(tags.at({IfdKind::Ifd0, 0x011B}), 4), 1u);
    EXPECT_EQ(AsLong(tags.at({IfdKind::Exif, 0xA002})), static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(AsLong(tags.at({IfdKind::Exif, 0xA003})), static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(AsLong(tags.at({IfdKind::MakerNote, 0x020B})), static_cast<std::uint32_t>(c.width));
    const Bytes text = tags.at({IfdKind::MakerNote, 0x020A});
    // The field has the same 512 bytes for any placement text, and the text ends at its first zero
    // byte.
    EXPECT_EQ(text.size(), 512u);
    EXPECT_EQ(AsText(text), c.placementText);
    EXPECT_EQ(AsLong(tags.at({IfdKind::MakerNote, 0x0200})), c.sizeFlag);
    EXPECT_EQ(AsText(tags.at({IfdKind::MakerNote, 0x0209})), "KORVI DIGITAL CAMERA");
    EXPECT_EQ(AsText(tags.at({IfdKind::Ifd0, 0x0132})), "2026:12:16 06:30:05");
    const auto decoded = test::DecodeWithDjpeg(dir / "out.jpg");
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, c.width);
  }
}

TEST(ExifTagSet, ResolutionTable) {
  // The non-zero values follow the width alone, as width * 15 / 64: 640 gives 150, and both 1024 x
  // 384 and 1024 x 768 give 240. The size itself must match exactly, so 640 x 481 gives 0, as does
  // an empty tag.
  const std::pair<SizeTag, std::uint32_t> cases[] = {
      {MakeSizeTag(640, 480), 150},   {MakeSizeTag(1024, 384), 240},
      {MakeSizeTag(1024, 768), 240},  {MakeSizeTag(1280, 480), 300},
      {MakeSizeTag(1280, 960), 300},  {MakeSizeTag(1600, 600), 375},
      {MakeSizeTag(1600, 1200), 375}, {MakeSizeTag(1920, 1440), 450},
      {MakeSizeTag(1984, 1488), 465}, {MakeSizeTag(2048, 1536), 480},
      {MakeSizeTag(640, 481), 0},     {0, 0},
  };
  for (const auto& [tag, resolution] : cases) EXPECT_EQ(ResolutionForSize(tag), resolution) << tag;
}

// A camera file as the makers whose notes the reader follows write one (the
// note's header is the first five letters of the make): Make in IFD0, an Exif IFD with a maker note
// (its header, then a directory whose offsets count from the TIFF start), an Interoperability IFD
// and a GPS IFD.
Bytes CameraFile(const std::string& maker, bool bigEndian) {
  test::TiffFixture tiff(bigEndian);
  const std::vector<std::uint64_t> make(maker.begin(), maker.end());
  // Pointer entries are laid down empty, because the directories they lead to have no offset yet,
  // and are filled in at the end. SetValueField finds them by position: in this directory 2 is the
  // Exif pointer and 3 the GPS pointer, so inserting an entry before them means changing those
  // numbers.
  const auto ifd0 =
      tiff.AddDirectory({{0x010F, 2, static_cast<std::uint32_t>(make.size()), make, {}},
                         {0x0112, 3, 1, {1}, {}},
                         {0x8769, 4, 1, {}, 0},
                         {0x8825, 4, 1, {}, 0}});
  const auto exif = tiff.AddDirectory(
      {{0x829A, 5, 1, {1, 60}, {}}, {0x927C, 7, 0, {}, 0}, {0xA005, 4, 1, {}, 0}});
  Bytes header = {0, 0, 0, 0, 0, 0, 1, 0};  // five letters, 0, version 1
  // Needs a maker of at least five letters; "Nikon" and "KORVI" have exactly that.
  std::copy_n(maker.begin(), 5, header.begin());
  const auto note = tiff.AddBytes(header);
  tiff.AddDirectory({{0x0200, 4, 3, {0, 1, 2}, {}},  // replaced by ours: not carried
                     {0x0207, 2, 6, {'C', '9', '6', '0', 'Z', 0}, {}},
                     {0x0F00, 7, 6, {1, 2, 3, 4, 5, 6}, {}}});
  // Taken before the next directory is added, so noteEnd - note covers the header and the note's
  // directory and nothing after them.
  const auto noteEnd = tiff.size();
  const auto interop = tiff.AddDirectory(
      {{0x0001, 2, 4, {'R', '9', '8', 0}, {}}, {0x0002, 7, 4, {'0', '1', '0', '0'}, {}}});
  const auto gps = tiff.AddDirectory({{0x0000, 1, 4, {2, 2, 0, 0}, {}},
                                      {0x0001, 2, 2, {'N', 0}, {}},
                                      {0x0002, 5, 3, {43, 1, 28, 1, 281, 100}, {}}});
  tiff.SetValueField(ifd0, 2, exif);
  tiff.SetValueField(ifd0, 3, gps);
  // The maker note's count, then where it starts.
  tiff.Put32(exif + 2 + 12 * 1 + 4, noteEnd - note);
  tiff.SetValueField(exif, 1, note);
  tiff.SetValueField(exif, 2, interop);
  return tiff.Jpeg();
}

// Camera files of each maker whose notes the reader follows (and the
// corpus's real ones when it is there): their Interoperability and
// maker-note tags come over through the filter; their own IFD0, Exif and
// replaced tags do not.
TEST(ExifTagSet, CameraTagsOfMadeAndCorpusFilesCarryOverThroughTheFilter) {
  test::TempDir dir;
  std::vector<std::pair<std::string, fs::path>> sources;
  // Flipped after each maker, so the four made files are II, MM, II and MM and the note parser
  // meets both byte orders.
  bool bigEndian = false;
  for (const std::string maker :
       {"OLYMPUS OPTICAL CO.,LTD", "Nikon", "SANYO Electric Co.,Ltd.", "KORVI"}) {
    const fs::path path = dir / (maker.substr(0, 5) + ".jpg");
    test::WriteFileBytes(path, CameraFile(maker, bigEndian));
    sources.emplace_back("made " + maker + (bigEndian ? " MM" : " II"), path);
    bigEndian = !bigEndian;
  }
  if (const auto corpus = test::CorpusDir()) {
    for (const char* name :
         {"exif-org/olympus-c960.jpg", "exif-org/sanyo-vpcg250.jpg", "exif-org/nikon-e950.jpg"})
      sources.emplace_back(name, *corpus / "exif-samples" / name);
  }
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    const auto sourceTags = ReadTags(source);
    ASSERT_FALSE(sourceTags.empty());
    std::set<TagKey> carried;
    for (const auto& [key, data] : sourceTags)
      if (CarriesOver(key.first, key.second)) carried.insert(key);
    // Without a maker-note tag in the set, the comparison loop below could pass while checking
    // nothing of the note.
    ASSERT_TRUE(std::any_of(carried.begin(), carried.end(),
                            [](const TagKey& k) { return k.first == IfdKind::MakerNote; }));

    ExifImage image;
    const Converted c{640, 480};
    ASSERT_TRUE(Write(image, c, dir / "out.jpg", MakeSizeTag(640, 480), source));
    const auto written = ReadTags(dir / "out.jpg");
    for (const auto& key : carried) {
      if (key.first == IfdKind::Gps) continue;
      // These two are written with our picture's size (the fault table below).
      if (key.first == IfdKind::Interop && (key.second == 0x1001 || key.second == 0x1002)) continue;
      SCOPED_TRACE(std::to_string(static_cast<int>(key.first)) + "/" + std::to_string(key.second));
      ASSERT_TRUE(written.count(key));
      EXPECT_EQ(written.at(key), sourceTags.at(key));
    }
    // ReadTags gives the raw field, so the padding blanks that Exiftool() trims have to be in the
    // expected text here and in the date below.
    EXPECT_EQ(AsText(written.at({IfdKind::Ifd0, 0x010F})), "TAMRA KORVI CORP.      ");
    EXPECT_EQ(AsText(written.at({IfdKind::Interop, 0x0001})), "R98");
    EXPECT_EQ(AsText(written.at({IfdKind::Exif, 0x9003})), "    :  :     :  :  ");
    const auto validate = test::RunProgram(
        {"exiftool", "-validate", "-warning", "-a", "-s", (dir / "out.jpg").string()});
    EXPECT_EQ(validate.out.find("Error"), std::string::npos) << validate.out;
  }
}

// A source whose Interoperability IFD holds more than the writer's two tags.
// Converts a source whose Exif is `tiff` at 640 x 480 and reads back the
// tags that were written.
auto ConvertedTags(test::TiffFixture& tiff, const test::TempDir& dir) {
  test::WriteFileBytes(dir / "source.jpg", tiff.Jpeg());
  ExifImage image;
  const Converted c{640, 480};
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns one. Callers go on to read dir / "out.jpg", so the name is part of
  // what this helper promises.
  EXPECT_TRUE(Write(image, c, dir / "out.jpg", MakeSizeTag(640, 480), dir / "source.jpg"));
  return ReadTags(dir / "out.jpg");
}

// What real photos showed, one directory each: cameras that repeat Make,
// Model and DateTime in IFD1 (a Cyber-shot and a camcorder, both Sony),
// a rotated source's thumbnail directory saying it is rotated (ours is
// upright), a strip thumbnail's planes and chroma sampling (ours is a
// JPEG), an Interoperability directory naming the source's size, and an
// Interoperability pointer that leads to IFD0's tags. Our thumbnail's
// directory holds only the writer's tags, and the interoperability size is
// our picture's.
TEST(ExifTagSet, CarriedDirectoriesSayWhatOurFileHolds) {
  using E = test::FixtureEntry;
  struct Case {
    const char* name;
    std::vector<E> ifd1;     // the source's thumbnail directory
    std::vector<E> interop;  // its Interoperability directory; empty: points at IFD0
    std::vector<std::uint16_t> interopWritten;
  };
  // What is written when the source offers nothing more. The sources give only 0x0001 or no
  // directory of their own, so 0x0002 can only come from the writer.
  const std::vector<std::uint16_t> kInteropOwn = {0x0001, 0x0002};
  const E kR98{0x0001, 2, 4, {'R', '9', '8', 0}, {}};
  // clang-format off
  const Case cases[] = {
      {"make, model and date in IFD1",
       {{0x010F, 2, 5, {'S', 'O', 'N', 'Y', 0}, {}}, {0x0110, 2, 10, {'C', 'Y', 'B', 'E', 'R', 'S', 'H', 'O', 'T', 0}, {}},
        {0x0132, 2, 20, {'2', '0', '0', '1', ':', '0', '1', ':', '2', '8', ' ', '1', '0', ':', '5', '9', ':', '4', '5', 0}, {}},
        {0x0103, 3, 1, {6}, {}}},
       {kR98}, kInteropOwn},
      {"rotated strip thumbnail",
       {{0x0112, 3, 1, {6}, {}}, {0x011C, 3, 1, {1}, {}}, {0x0212, 3, 2, {2, 1}, {}}, {0x0213, 3, 1, {2}, {}}},
       {kR98}, kInteropOwn},
      {"the source's size in SHORTs",
       {{0x0103, 3, 1, {6}, {}}},
       {kR98, {0x1001, 3, 1, {3648}, {}}, {0x1002, 3, 1, {2736}, {}}},
       {0x0001, 0x0002, 0x1001, 0x1002}},
      {"the source's size in LONGs, width alone",
       {{0x0103, 3, 1, {6}, {}}},
       {kR98, {0x1000, 2, 4, {'A', 'B', 'C', 0}, {}}, {0x1001, 4, 1, {3648}, {}}},
       {0x0001, 0x0002, 0x1000, 0x1001}},
      {"Interoperability at IFD0", {{0x0103, 3, 1, {6}, {}}}, {}, kInteropOwn},
  };
  // clang-format on
  for (const Case& c : cases) {
    for (const bool big : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ", little-endian"));
      test::TiffFixture tiff(big);
      // IFD1 is added first because its offset is the link at the end of IFD0. IFD0 is then not
      // the first directory in the file, and SetIfd0 has to point the header at it.
      const auto ifd1 = tiff.AddDirectory(c.ifd1);
      const auto ifd0 = tiff.AddDirectory(
          {{0x010F, 2, 6, {'K', 'o', 'd', 'a', 'k', 0}, {}}, {0x8769, 4, 1, {}, 0}}, ifd1);
      tiff.SetIfd0(ifd0);
      const auto exif = tiff.AddDirectory({{0xA005, 4, 1, {}, 0}});
      tiff.SetValueField(ifd0, 1, exif);
      tiff.SetValueField(exif, 0, c.interop.empty() ? ifd0 : tiff.AddDirectory(c.interop));
      test::TempDir dir;
      const auto tags = ConvertedTags(tiff, dir);
      std::vector<std::uint16_t> interop, thumbnail;
      for (const auto& [key, data] : tags) {
        if (key.first == IfdKind::Interop) interop.push_back(key.second);
        if (key.first == IfdKind::Ifd1) thumbnail.push_back(key.second);
      }
      EXPECT_EQ(thumbnail,
                (std::vector<std::uint16_t>{0x0103, 0x011A, 0x011B, 0x0128, 0x0201, 0x0202}));
      EXPECT_EQ(interop, c.interopWritten);
      if (tags.count({IfdKind::Interop, 0x1001})) {
        // 0x0280 is 640, low byte first in four bytes, whether the source gave its 3648 as a SHORT
        // or a LONG and in whichever byte order.
        EXPECT_EQ(tags.at({IfdKind::Interop, 0x1001}), (Bytes{0x80, 0x02, 0, 0}));  // 640
      }
      if (tags.count({IfdKind::Interop, 0x1002})) {
        // 0x01E0 is 480. The source that names only a width gets no height added, so this is
        // checked only where the tag exists.
        EXPECT_EQ(tags.at({IfdKind::Interop, 0x1002}), (Bytes{0xE0, 0x01, 0, 0}));  // 480
      }
      // exiftool, an independent reader, sees the same.
      // ("-a": a tag of the same name in two directories, both.)
      const auto seen =
          Exiftool(dir / "out.jpg", {"a", "IFD1:all", "InteropIFD:all", "IFD0:Model"});
      EXPECT_EQ(seen.count("[IFD1] Make") + seen.count("[IFD1] Model") +
                    seen.count("[IFD1] ModifyDate") + seen.count("[IFD1] Orientation"),
                0u);
      EXPECT_EQ(seen.at("[IFD0] Model"), "ImageConveyor");
      if (seen.count("[InteropIFD] RelatedImageWidth")) {
        EXPECT_EQ(seen.at("[InteropIFD] RelatedImageWidth"), "640");
      }
    }
  }
}

// The public photos that showed the two faults: Sony cameras that repeat
// Make, Model and DateTime in IFD1, Canon cameras whose interoperability
// sizes are the photo's. Read back with exiftool.
TEST(ExifTagSet, CorpusCamerasCarryNeitherTheirThumbnailTagsNorTheirSize) {
  CONVEYOR_CORPUS_OR_SKIP(corpus);
  const struct {
    const char* file;
    bool thumbnailTags;  // the source's IFD1 names a camera or a date
    bool relatedSize;    // its Interoperability directory gives a size
  } cases[] = {
      {"exif-org/sony-cybershot.jpg", true, false},
      {"Sony_HDR-HC3.jpg", true, false},
      {"Canon_PowerShot_S40.jpg", false, true},
      {"Canon_DIGITAL_IXUS_400.jpg", false, true},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path source = corpus / "exif-samples" / c.file;
    // ("-a": a tag of the same name in two directories, both.)
    const auto before = Exiftool(source, {"a", "IFD1:all", "InteropIFD:all"});
    // Confirms first that the source really has the tags in question; otherwise their absence from
    // the output would prove nothing.
    EXPECT_EQ(before.count("[IFD1] Model") > 0, c.thumbnailTags);
    EXPECT_EQ(before.count("[InteropIFD] RelatedImageWidth") > 0, c.relatedSize);
    ExifImage image;
    const Converted converted{640, 480};
    ASSERT_TRUE(Write(image, converted, dir / "out.jpg", MakeSizeTag(640, 480), source));
    const auto after = Exiftool(dir / "out.jpg", {"a", "IFD1:all", "InteropIFD:all", "IFD0:Model"});
    for (const char* tag : {"[IFD1] Make", "[IFD1] Model", "[IFD1] ModifyDate"})
      EXPECT_EQ(after.count(tag), 0u) << tag;
    EXPECT_EQ(after.at("[IFD0] Model"), "ImageConveyor");
    if (c.relatedSize) {
      EXPECT_EQ(after.at("[InteropIFD] RelatedImageWidth"), "640");
      EXPECT_EQ(after.at("[InteropIFD] RelatedImageHeight"), "480");
    }
  }
}

TEST(ExifTagSet, NeitherStripTagsNorOffsetsAreCarriedFromMadeOrCorpusFiles) {
  struct Case {
    IfdKind directory;
    std::uint16_t tag;
    bool carried;
    // clang-format off
  } cases[] = {
      // Nothing of the source's thumbnail directory: ours is our own.
      {IfdKind::Ifd1, 0x0100, false}, {IfdKind::Ifd1, 0x0103, false}, {IfdKind::Ifd1, 0x010F, false},
      {IfdKind::Ifd1, 0x0110, false}, {IfdKind::Ifd1, 0x0112, false}, {IfdKind::Ifd1, 0x0132, false},
      {IfdKind::Ifd1, 0x0212, false}, {IfdKind::Ifd1, 0x0213, false},
      // Offsets never, in any directory.
      {IfdKind::Gps, 0x8769, false}, {IfdKind::Gps, 0x8825, false}, {IfdKind::Interop, 0xA005, false},
      {IfdKind::Interop, 0x0201, false}, {IfdKind::MakerNote, 0x8769, false}, {IfdKind::Ifd1, 0x8825, false},
      {IfdKind::Gps, 0x0001, true}, {IfdKind::Interop, 0x1001, true},
  };
  // clang-format on
  for (const Case& c : cases)
    EXPECT_EQ(CarriesOver(c.directory, c.tag), c.carried)
        << static_cast<int>(c.directory) << "/" << std::hex << c.tag;

  // Pointers that lead back to IFD0 from the GPS and Interop directories.
  test::TiffFixture tiff(true);
  const auto ifd0 = tiff.AddDirectory({{0x8769, 4, 1, {}, 0}, {0x8825, 4, 1, {}, 0}});
  const auto exif = tiff.AddDirectory({{0xA005, 4, 1, {}, 0}});
  const auto gps = tiff.AddDirectory({{0x0000, 1, 4, {2, 2, 0, 0}, {}}, {0x8769, 4, 1, {}, 0}});
  const auto interop =
      tiff.AddDirectory({{0x0001, 2, 4, {'R', '9', '8', 0}, {}}, {0xA005, 4, 1, {}, 0}});
  tiff.SetValueField(ifd0, 0, exif);
  tiff.SetValueField(ifd0, 1, gps);
  tiff.SetValueField(exif, 0, interop);
  // This and the next line close loops: IFD0 leads to the GPS and Interoperability directories,
  // and both lead back to IFD0. The reader has to come to an end on them, and a pointer copied
  // into the output would hold an offset that means something only in the source.
  tiff.SetValueField(gps, 1, ifd0);
  tiff.SetValueField(interop, 1, ifd0);
  test::TempDir dir;
  for (const auto& [key, data] : ConvertedTags(tiff, dir)) {
    if (key.first == IfdKind::Gps || key.first == IfdKind::Interop) {
      EXPECT_TRUE(key.second != 0x8769 && key.second != 0xA005) << std::hex << key.second;
    }
  }
  const auto exiv2 = test::RunProgram({"exiv2", "-pa", (dir / "out.jpg").string()});
  EXPECT_EQ(exiv2.exitCode, 0) << exiv2.err;

  // Cameras whose thumbnail is a strip: converted without a warning.
  const Converted converted{640, 480};
  std::vector<fs::path> stripped = {test::DataFile("camera/Ricoh_Caplio_RR330.jpg")};
  if (const auto corpus = test::CorpusDir()) {
    for (const char* name : {"exif-org/kodak-dc210.jpg", "exif-org/sony-d700.jpg"})
      stripped.push_back(*corpus / "exif-samples" / name);
  }
  for (const fs::path& source : stripped) {
    SCOPED_TRACE(source.filename().string());
    // A new image for each camera, so no source can affect the next one's result.
    ExifImage camera;
    ASSERT_TRUE(Write(camera, converted, dir / "camera.jpg", MakeSizeTag(640, 480), source));
    const auto validate = test::RunProgram(
        {"exiftool", "-validate", "-warning", "-a", "-s", (dir / "camera.jpg").string()});
    EXPECT_EQ(validate.out.find("Warning"), std::string::npos) << validate.out;
  }
}

TEST(ExifTagSet, EachPictureCarriesItsOwnSourcesTags) {
  test::TempDir dir;
  // One image writes all three files, in this order on purpose: tags kept from the first source
  // would show up in the second or third.
  ExifImage image;
  const Converted c{640, 480};
  const fs::path olympus = dir / "olympus.jpg";
  test::WriteFileBytes(olympus, CameraFile("OLYMPUS OPTICAL CO.,LTD", false));
  ASSERT_TRUE(Write(image, c, dir / "a.jpg", MakeSizeTag(640, 480), olympus));
  ASSERT_TRUE(Write(image, c, dir / "b.jpg", MakeSizeTag(640, 480), kCanon));
  ASSERT_TRUE(Write(image, c, dir / "c.jpg", MakeSizeTag(640, 480), kBitmap));
  auto carriedCount = [](const fs::path& f) {
    std::size_t n = 0;
    // Adds 1 for each tag that passes the filter. This counts carried tags only because the filter
    // refuses the writer's own: c.jpg holds 40 tags and still counts 0.
    for (const auto& [key, data] : ReadTags(f)) n += CarriesOver(key.first, key.second);
    return n;
  };
  EXPECT_GT(carriedCount(dir / "a.jpg"), 0u);
  EXPECT_EQ(carriedCount(dir / "b.jpg"), 0u);  // the Canon maker note is not one the reader parses
  EXPECT_EQ(carriedCount(dir / "c.jpg"), 0u);
  EXPECT_EQ(ReadTags(dir / "c.jpg").size(), 40u);
}

TEST(ExifImage, ReaderCacheAndWriteFailure) {
  ExifImage image;
  const fs::path& canon = kCanon;
  const auto* first = image.GetReader(canon);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(image.GetReader(canon), first);  // loaded once
  EXPECT_EQ(image.GetReader(kBitmap), nullptr);
  // Asking for a file without tags must not spoil later requests. The pointer is not compared with
  // the first, so a reload would be accepted.
  EXPECT_NE(image.GetReader(canon), nullptr);

  test::TempDir dir;
  const Converted c{64, 48};
  // The parent folder does not exist, so the open inside Write() fails. The two checks after it
  // want the tag entries and the screennail gone even then, or they would still be there for the
  // next picture.
  EXPECT_FALSE(Write(image, c, dir / "missing" / "out.jpg", MakeSizeTag(640, 480), canon));
  EXPECT_TRUE(image.descriptor().entries.empty());
  EXPECT_TRUE(image.descriptor().screennail.empty());
  EXPECT_FALSE(fs::exists(dir / "missing" / "out.jpg"));
}

// The main picture and the screennail encoded ahead (as a batch's other
// threads do) give the very bytes of encoding them while writing.
TEST(ExifImage, PicturesEncodedAheadWriteTheSameFile) {
  test::TempDir dir;
  const Converted c{640, 480};
  const fs::path& canon = kCanon;
  ExifImage direct;
  ASSERT_TRUE(Write(direct, c, dir / "direct.jpg", MakeSizeTag(640, 480), canon));
  ExifImage ahead;
  // Orientation flags, colour order and quality 75 must equal what Write() sets, or the two files
  // could not match.
  auto main = formats::EncodeJpeg({c.main, c.width, c.height, true, true}, {}, 75);
  ASSERT_TRUE(main.has_value());
  ahead.descriptor().mainJpeg = std::move(*main);
  ahead.descriptor().screennail = MakeScreennail(c.screen);
  ASSERT_TRUE(Write(ahead, c, dir / "ahead.jpg", MakeSizeTag(640, 480), canon));
  // Equal bytes are possible only because both writes use the same fixed time and the same source.
  EXPECT_EQ(test::ReadFileBytes(dir / "ahead.jpg"), test::ReadFileBytes(dir / "direct.jpg"));
  EXPECT_TRUE(ahead.descriptor().mainJpeg.empty());  // consumed by the write
}

// One quality at a time, or two side by side with a core to spare: the
// first that fits from the top.
TEST(ExifTagSet, ScreennailQualityFallsUntilItFits) {
  const Bytes smooth = Picture(320, 240);
  const Bytes noise = Noise(320 * 240 * 3, 11);
  for (const bool oneThread : {false, true}) {
    SCOPED_TRACE(oneThread ? "one thread" : "side by side");
    // Holds the one-thread guard for the rest of this pass; in the other pass it stays empty and
    // the encoder may use more threads.
    std::optional<imaging::OneThreadOnly> alone;
    if (oneThread) alone.emplace();
    for (const Bytes* pixels : {&smooth, &noise}) {
      const Bytes jpeg = MakeScreennail(*pixels);
      ASSERT_FALSE(jpeg.empty());
      EXPECT_LT(jpeg.size(), kScreennailLimit);
      const formats::RgbPicture picture{*pixels, 320, 240, true, true};
      // Finds the expected quality the slow way, one step at a time from 85, and stops at the
      // first size strictly below the limit. Comparing the bytes then shows that MakeScreennail
      // chose the same quality, not merely one that fits.
      int quality = 85;
      while (quality > 1 && formats::EncodeJpeg(picture, {}, quality)->size() >= kScreennailLimit)
        --quality;
      EXPECT_EQ(jpeg, *formats::EncodeJpeg(picture, {}, quality));
      if (pixels == &noise) {
        EXPECT_LT(quality, 84);  // beyond the first pair tried
      } else {
        EXPECT_EQ(quality, 85);
      }
    }
  }
  // 100 bytes, where 320 * 240 * 3 = 230400 are needed.
  EXPECT_TRUE(MakeScreennail(Bytes(100, 0)).empty());  // not 320 x 240 pixels
}

}  // namespace
}  // namespace conveyor::convert
