/*
 * Checks JPEG encoding from raw pixel rows, both as a whole picture through EncodeJpeg and row by
 * row through JpegRowEncoder. Tests split the output into segments and compare header bytes, or
 * write a file and let the external djpeg decode it. Encode gives the in-memory bytes that serve
 * as the reference for stored layouts, file writes and the row encoder. The failure tests use bad
 * pictures, oversized markers, unwritable paths, a full file system and exhausted memory, and look
 * for an error result, in several cases also for the absence of a file.
 */
#include "formats/JpegWriter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "support/JpegSegments.h"
#include "support/PictureFiles.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"
#include "support/Tmpfs.h"

namespace conveyor::formats {
namespace {

using test::DecodeWithDjpeg;
using test::ReadFileBytes;
using test::SplitSegments;
using test::TempDir;

constexpr std::uint8_t kSOI = 0xD8, kEOI = 0xD9, kDQT = 0xDB, kSOF0 = 0xC0, kDHT = 0xC4,
                       kSOS = 0xDA, kAPP0 = 0xE0, kAPP1 = 0xE1;

// A top-down R, G, B picture with smooth colour ramps, so that a wrong row
// order or channel order shows in the decoded pixels.
std::vector<std::uint8_t> MakeRamp(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Dividing by the last index makes the ramp end at exactly 255. max(1, ...) avoids a
      // division by zero for a single column or row, as in the 40 x 1 picture.
      p[0] = static_cast<std::uint8_t>(255 * x / std::max(1, width - 1));
      p[1] = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
      p[2] = static_cast<std::uint8_t>(64);
    }
  return rgb;
}

// The same picture stored as a device-independent bitmap would hold it.
std::vector<std::uint8_t> ToLayout(const std::vector<std::uint8_t>& rgb, int width, int height,
                                   bool bottomUp, bool bgr) {
  // Rows are packed at width * 3 bytes, without padding: 37 pixels take 111 bytes. The rows are
  // placed first and the channels swapped in the copy, so rgb stays as it is.
  std::vector<std::uint8_t> out(rgb.size());
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) {
    const int from = bottomUp ? height - 1 - y : y;
    std::memcpy(&out[y * stride], &rgb[from * stride], stride);
    if (bgr)
      for (std::size_t i = y * stride; i < (y + 1) * stride; i += 3) std::swap(out[i], out[i + 2]);
  }
  return out;
}

// The picture borrows the pixels, so the vector passed in must outlive it.
RgbPicture View(const std::vector<std::uint8_t>& pixels, int width, int height,
                bool flipRows = false, bool swapRedBlue = false) {
  return RgbPicture{pixels, width, height, flipRows, swapRedBlue};
}

std::vector<std::uint8_t> Encode(const RgbPicture& picture, int quality = 75,
                                 const JpegMarker& marker = {}) {
  // ASSERT macros cannot be used in a function that returns a value, so a failed encoding is
  // recorded and the caller goes on with an empty vector.
  auto bytes = EncodeJpeg(picture, marker, quality);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Writes through the file path and checks that djpeg decodes the result to
// the picture's size.
std::vector<std::uint8_t> WriteAndDecode(const TempDir& dir, const RgbPicture& picture,
                                         int quality = 75, const JpegMarker& marker = {}) {
  const auto path = dir / "out.jpg";
  EXPECT_TRUE(test::WriteJpegFile(path, picture, marker, quality));
  const auto decoded = DecodeWithDjpeg(path);
  EXPECT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, picture.width);
  EXPECT_EQ(decoded.height, picture.height);
  return ReadFileBytes(path);
}

// A table takes 65 bytes: one for precision and number, then 64 values in zigzag order, so table 2
// starts at 130. Three of them and the 2 length bytes make the segment length of 197. The result
// points into the segment's payload.
std::span<const std::uint8_t> DqtTable(const test::Segment& dqt, int index) {
  return dqt.payload.subspan(static_cast<std::size_t>(index) * 65, 65);
}

TEST(JpegWriter, TwoByTwoRedHasTheCameraSegmentLayout) {
  const std::vector<std::uint8_t> red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
  TempDir dir;
  const auto bytes = WriteAndDecode(dir, View(red, 2, 2));
  const auto segments = SplitSegments(bytes);

  std::vector<std::uint8_t> codes;
  for (const auto& s : segments) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{kSOI, kDQT, kSOF0, kDHT, kSOS, kEOI}));
  ASSERT_EQ(segments.size(), 6u);

  EXPECT_EQ(segments[1].length, 197u);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(DqtTable(segments[1], t)[0], t) << "table " << t;

  const auto& sof = segments[2];
  EXPECT_EQ(sof.length, 17u);
  const std::vector<std::uint8_t> frame(sof.payload.begin(), sof.payload.end());
  // 8-bit samples, height 2, width 2, then 3 components of 3 bytes each. 0x21 gives luminance
  // twice the horizontal sampling of the others, so an MCU covers 16 x 8 pixels. Components 2 and
  // 3 both name table 1; table 2 is stored but not used by the frame.
  EXPECT_EQ(frame, (std::vector<std::uint8_t>{8, 0, 2, 0, 2, 3,  //
                                              1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1}));

  const auto& dht = segments[3];
  EXPECT_EQ(dht.length, 418u);
  // The four tables in order DC0, AC0, DC1, AC1 with the code counts of the
  // standard tables (JPEG T.81 Annex K.3).
  const std::vector<std::vector<std::uint8_t>> expectedBits = {
      {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
      {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
      {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}};
  const std::uint8_t classAndNumber[4] = {0x00, 0x10, 0x01, 0x11};
  std::size_t pos = 0;
  for (int t = 0; t < 4; ++t) {
    ASSERT_LT(pos + 17, dht.payload.size());
    EXPECT_EQ(dht.payload[pos], classAndNumber[t]) << "table " << t;
    const std::vector<std::uint8_t> bits(
        dht.payload.begin() + static_cast<std::ptrdiff_t>(pos) + 1,
        dht.payload.begin() + static_cast<std::ptrdiff_t>(pos) + 17);
    EXPECT_EQ(bits, expectedBits[t]) << "table " << t;
    // A table is one class and number byte, 16 counts and as many symbols as the counts add up to:
    // the first takes 17 + 12 = 29 bytes, so the second starts at 29. Ending exactly at the
    // payload's size shows that nothing follows the fourth.
    pos += 17 + std::accumulate(bits.begin(), bits.end(), std::size_t{0});
  }
  EXPECT_EQ(pos, dht.payload.size());

  const auto& sos = segments[4];
  EXPECT_EQ(sos.length, 12u);
  const std::vector<std::uint8_t> scan(sos.payload.begin(), sos.payload.end());
  // Component 1 uses DC0 and AC0, components 2 and 3 use DC1 and AC1; 0, 63, 0 covers all
  // coefficients in a single scan.
  EXPECT_EQ(scan, (std::vector<std::uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

  EXPECT_EQ(std::count_if(segments.begin(), segments.end(),
                          [](const auto& s) { return s.code == kAPP0; }),
            0);
}

TEST(JpegWriter, DecodesCloseToTheSource) {
  const int w = 96, h = 64;
  const auto rgb = MakeRamp(w, h);
  TempDir dir;
  const auto path = dir / "ramp.jpg";
  ASSERT_TRUE(test::WriteJpegFile(path, View(rgb, w, h), {}, 95));
  const auto decoded = DecodeWithDjpeg(path);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.rgb.size(), rgb.size());
  // The mean error per sample must stay under 3 of 255. A mirrored or channel-swapped ramp would
  // miss this by far, while exact equality cannot be asked of a lossy format.
  long total = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) total += std::abs(decoded.rgb[i] - rgb[i]);
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(rgb.size()), 3.0);
}

struct LayoutCase {
  const char* name;
  bool flipRows;
  bool swapRedBlue;
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

class JpegWriterLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(JpegWriterLayout, StoredLayoutEncodesToTheSameBytes) {
  const auto& c = GetParam();
  // With MCUs of 16 x 8, 37 leaves 5 columns over and 23 leaves 7 rows; row 11 is its own mirror
  // when the rows are flipped.
  const int w = 37, h = 23;  // odd sizes: partial MCUs and an odd middle row
  const auto rgb = MakeRamp(w, h);
  const auto stored = ToLayout(rgb, w, h, c.flipRows, c.swapRedBlue);
  const auto reference = Encode(View(rgb, w, h));
  TempDir dir;
  const auto bytes = WriteAndDecode(dir, View(stored, w, h, c.flipRows, c.swapRedBlue));
  EXPECT_EQ(bytes, reference);
}

INSTANTIATE_TEST_SUITE_P(Flags, JpegWriterLayout,
                         ::testing::Values(LayoutCase{"both", true, true},
                                           LayoutCase{"flipRows", true, false},
                                           LayoutCase{"swapRedBlue", false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(JpegWriter, SingleRowWithFlipRowsStaysInPlace) {
  const auto rgb = MakeRamp(40, 1);
  TempDir dir;
  EXPECT_EQ(WriteAndDecode(dir, View(rgb, 40, 1, true, false)), Encode(View(rgb, 40, 1)));
}

TEST(JpegWriter, MarkerDataFollowsSoiDirectly) {
  std::vector<std::uint8_t> data(100);
  std::iota(data.begin(), data.end(), std::uint8_t{1});
  const auto rgb = MakeRamp(16, 8);
  TempDir dir;
  const auto bytes = WriteAndDecode(dir, View(rgb, 16, 8), 75, {kAPP1, data});
  // SOI, marker and length take 2 bytes each, so 100 bytes of data end at 106, where DQT begins.
  // The length field counts itself: 102 is 0x66.
  ASSERT_GT(bytes.size(), 106u);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 6)),
            (std::vector<std::uint8_t>{0xFF, kSOI, 0xFF, kAPP1, 0x00, 0x66}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 6));
  EXPECT_EQ(bytes[106], 0xFF);
  EXPECT_EQ(bytes[107], kDQT);
}

TEST(JpegWriter, MarkerCodeIsTheCallers) {
  const std::vector<std::uint8_t> data = {'h', 'i'};
  const auto rgb = MakeRamp(8, 8);
  const auto bytes = Encode(View(rgb, 8, 8), 75, {0xEC, data});
  const auto segments = SplitSegments(bytes);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments[1].code, 0xEC);
  EXPECT_EQ(segments[1].length, 4u);
}

TEST(JpegWriter, MarkerLengthLimit) {
  const auto rgb = MakeRamp(8, 8);
  TempDir dir;
  struct Case {
    std::size_t length;
    bool written;
  };
  // The 16-bit length field includes its own 2 bytes, so 65,533 bytes of data give 65,535, its
  // largest value. One byte more has to be refused, not cut, and must leave no file.
  for (const Case c : {Case{65'532, true}, Case{65'533, true}, Case{65'534, false}}) {
    SCOPED_TRACE(c.length);
    const std::vector<std::uint8_t> data(c.length, 0x5A);
    const auto path = dir / ("marker-" + std::to_string(c.length) + ".jpg");
    EXPECT_EQ(test::WriteJpegFile(path, View(rgb, 8, 8), {kAPP1, data}, 75), c.written);
    EXPECT_EQ(std::filesystem::exists(path), c.written);
    EXPECT_EQ(EncodeJpeg(View(rgb, 8, 8), {kAPP1, data}, 75).has_value(), c.written);
    if (c.written) {
      const auto decoded = DecodeWithDjpeg(path);
      EXPECT_TRUE(decoded.ok) << decoded.error;
      EXPECT_EQ(decoded.width, 8);
    }
  }
}

TEST(JpegWriter, QualityScalesTheLuminanceTable) {
  const auto rgb = MakeRamp(16, 16);
  struct Case {
    int quality;
    std::vector<std::uint8_t> firstZigzag;  // base table 16, 11, 12
  };
  // From 50 up the base is scaled by 200 - 2 * quality percent, below that by 5000 / quality: 75
  // gives 50 %, so 16, 11, 12 become 8, 6, 6, and 25 gives 200 %. Results are held within 1 to
  // 255, which explains the rows for 100 and 1.
  const Case cases[] = {
      {75, {8, 6, 6}},      {50, {16, 11, 12}},   {100, {1, 1, 1}},
      {1, {255, 255, 255}}, {0, {255, 255, 255}}, {25, {32, 22, 24}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    const auto bytes = Encode(View(rgb, 16, 16), c.quality);
    const auto dqt = SplitSegments(bytes)[1];
    ASSERT_EQ(dqt.code, kDQT);
    const auto luminance = DqtTable(dqt, 0);
    EXPECT_EQ((std::vector<std::uint8_t>(luminance.begin() + 1, luminance.begin() + 4)),
              c.firstZigzag);
  }
  EXPECT_EQ(Encode(View(rgb, 16, 16), 0), Encode(View(rgb, 16, 16), 1));
  EXPECT_EQ(Encode(View(rgb, 16, 16), 150), Encode(View(rgb, 16, 16), 100));
}

TEST(JpegWriter, ThirdQuantizationTableCopiesTheSecond) {
  const auto rgb = MakeRamp(16, 16);
  // At 100 both tables would be all ones and the last check would fail, so the qualities stay
  // below it. The comparisons start at 1 because the first byte holds the table's number.
  for (int quality : {10, 75, 92}) {
    const auto bytes = Encode(View(rgb, 16, 16), quality);
    const auto dqt = SplitSegments(bytes)[1];
    const auto chroma = DqtTable(dqt, 1);
    const auto copy = DqtTable(dqt, 2);
    EXPECT_EQ(copy[0], 2);
    EXPECT_TRUE(std::equal(chroma.begin() + 1, chroma.end(), copy.begin() + 1)) << quality;
    EXPECT_FALSE(std::equal(chroma.begin() + 1, chroma.end(), DqtTable(dqt, 0).begin() + 1));
  }
}

TEST(JpegWriter, RefusesBadPicturesAndCreatesNoFile) {
  const auto rgb = MakeRamp(4, 4);
  // 47 bytes, where 4 x 4 pixels of 3 bytes need 48.
  const std::span<const std::uint8_t> shortBuffer(rgb.data(), rgb.size() - 1);
  const struct {
    const char* name;
    RgbPicture picture;
  } cases[] = {
      {"null pixels", RgbPicture{{}, 4, 4}},           {"zero width", RgbPicture{rgb, 0, 4}},
      {"zero height", RgbPicture{rgb, 4, 0}},          {"negative size", RgbPicture{rgb, -4, 4}},
      {"short buffer", RgbPicture{shortBuffer, 4, 4}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / "bad.jpg";
    EXPECT_FALSE(test::WriteJpegFile(path, c.picture, {}, 75));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(EncodeJpeg(c.picture, {}, 75).error(), JpegError::BadPicture);
  }
}

TEST(JpegWriter, UnwritableDestinationFails) {
  const auto rgb = MakeRamp(4, 4);
  TempDir dir;
  EXPECT_FALSE(test::WriteJpegFile(dir / "missing" / "x.jpg", View(rgb, 4, 4), {}, 75));
  // Cleaning up after a failed write must not take the folder away.
  EXPECT_FALSE(test::WriteJpegFile(dir.path(), View(rgb, 4, 4), {}, 75));  // a folder
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

TEST(JpegWriter, ReplacesAnExistingFileAndMatchesTheInMemoryForm) {
  const auto rgb = MakeRamp(50, 30);
  TempDir dir;
  const auto path = dir / "Krvi0001.jpg";
  // Much larger than the new JPEG, so old bytes would remain at the end if the file were
  // overwritten without being cut.
  test::WriteFileBytes(path, std::vector<std::uint8_t>(300'000, 0xAB));
  ASSERT_TRUE(test::WriteJpegFile(path, View(rgb, 50, 30), {}, 80));
  EXPECT_EQ(ReadFileBytes(path), Encode(View(rgb, 50, 30), 80));
}

TEST(JpegWriter, FullFileSystemFailsAndLeavesNoFile) {
  // Declared before fs and so destroyed after it, because the mount point lies inside this
  // directory.
  TempDir dir;
  // A real full file system: a 64 KiB tmpfs that a noisy picture cannot fit.
  test::SmallTmpfs fs(dir / "card", "64k");
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << fs.error();

  const int w = 512, h = 512;
  const auto noise = test::Noise(static_cast<std::size_t>(w) * h * 3, 12345);
  const auto path = dir / "card" / "Krvi0001.jpg";
  EXPECT_FALSE(test::WriteJpegFile(path, View(noise, w, h), {}, 95));
  EXPECT_FALSE(std::filesystem::exists(path));

  // The same file system still takes a picture that fits.
  const auto small = MakeRamp(16, 16);
  // This works only if the failed attempt gave its space back.
  EXPECT_TRUE(test::WriteJpegFile(path, View(small, 16, 16), {}, 75));
}

// Rows given as they come make EncodeJpeg's bytes, written in place (also
// past the room set aside at first); missing rows are an error, rows past
// the last are not taken.
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is not the program's
// Memory that runs out once the encoding's buffer has grown: the encoding
// fails cleanly (it used to leave a freed buffer to be freed again).
TEST(JpegWriter, RunningOutOfMemoryMidwayFailsCleanly) {
  const int w = 2000, h = 1500;
  const auto noise = test::Noise(static_cast<std::size_t>(w) * h * 3, 5);
  // The memory limit is set in a child, so the test process keeps its own. The noise is made
  // before the fork and is therefore already part of the size the child measures; the extra room
  // is left for the encoding.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the process has mapped now, and a few MiB more: the noise
    // picture's JPEG (several MiB) cannot fit in that.
    long pages = 0;
    // The first number in statm is the total mapped size in pages. pages stays 0 if it cannot be
    // read, which leads to exit code 3 below.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t room = static_cast<rlim_t>(pages) * 4096 + (3u << 20);
    const rlimit limit{room, room};
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the test process.
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    const auto jpeg = EncodeJpeg(View(noise, w, h), {}, 100);
    ::_exit(jpeg ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the encoding crashed (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it fitted after all; 3: no limit could be set";
}
#endif

TEST(JpegRowEncoder, MakesTheWholePicturesBytes) {
  const struct {
    int width, height;
    bool bgr;
    int quality;
  } cases[] = {{1, 1, false, 75},
               {17, 9, true, 75},
               {64, 40, false, 90},
               {301, 77, true, 60},
               {512, 512, false, 100}};  // noise at 100: more than the room set aside
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto pixels = test::Noise(static_cast<std::size_t>(c.width) * c.height * 3, 7);
    JpegRowEncoder rows(c.width, c.height, c.bgr, c.quality);
    for (int y = 0; y < c.height; ++y)
      ASSERT_TRUE(rows.Write(pixels.data() + static_cast<std::size_t>(y) * c.width * 3));
    EXPECT_EQ(rows.Rows(), c.height);
    // A surplus row is refused without spoiling those already taken: Finish still succeeds below.
    EXPECT_FALSE(rows.Write(pixels.data()));
    const auto bytes = rows.Finish();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Encode(View(pixels, c.width, c.height, false, c.bgr), c.quality));
  }
  // With 7 of 8 rows written, Finish must report an error and not hand out a picture cut short.
  JpegRowEncoder shortOfRows(8, 8, false, 75);
  const auto row = MakeRamp(8, 1);
  for (int y = 0; y < 7; ++y) ASSERT_TRUE(shortOfRows.Write(row.data()));
  EXPECT_EQ(shortOfRows.Finish().error(), JpegError::BadPicture);
  // The constructor returns no result, so a bad size shows up later: Write refuses the row, and
  // Finish gives Library, not the BadPicture that EncodeJpeg gives for a zero width.
  JpegRowEncoder empty(0, 8, false, 75);
  EXPECT_FALSE(empty.Write(row.data()));
  EXPECT_EQ(empty.Finish().error(), JpegError::Library);
}

}  // namespace
}  // namespace conveyor::formats
