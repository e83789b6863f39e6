/*
 * Builds small byte sequences in memory, runs the picture probe over them and compares the kind it
 * reports with the expected one. A chained builder makes each sequence, a table pairs it with its
 * expected kind, and a helper writes it to a temporary file, because the synthetic cases go
 * through the file entry point. Sample pictures from disk then go through both the file and the
 * in-memory entry points, which must agree.
 */
#include "formats/PictureProbe.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Small builder for probe fixtures.
struct Fixture {
  Bytes bytes;
  // Takes ints so that character and hex literals can be mixed in one list; each is cut to its low
  // byte. Like the other builder steps it returns the same object, so calls chain and `.bytes` is
  // read at the end.
  Fixture& raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Fixture& fill(std::size_t n, std::uint8_t value = 0) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  // A marker segment whose length field says `length` and that carries
  // length - 2 payload bytes.
  Fixture& segment(int code, std::size_t length) {
    // The length is written high byte first: 300 becomes 01 2C, followed by 298 filler bytes. It
    // must be at least 2, since the unsigned `length - 2` would wrap to a huge fill; the cases
    // with length 0 and 1 are therefore written with raw(). The filler 0x11 can't be mistaken for
    // the FF that starts a marker.
    raw({0xFF, code, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
    return fill(length - 2, 0x11);
  }
  Fixture& soi() { return raw({0xFF, 0xD8}); }
  Fixture& frame(int sof) { return segment(sof, 17); }
};

// A bitmap file header and the first bytes of an information header whose
// size field is `headerSize`.
Fixture Bitmap(int headerSize) {
  Fixture f;
  f.raw({'B', 'M', 0x36, 0x01, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0});
  // The size starts at offset 14, low byte first. 40 + 65536 becomes 28 00 01 00, whose low half
  // alone would pass for 40, so that case shows that the upper half counts too. The top byte is
  // fixed at 0, which limits sizes to below 2^24.
  f.raw({headerSize & 0xFF, (headerSize >> 8) & 0xFF, (headerSize >> 16) & 0xFF, 0});
  return f.fill(40);
}

// Works on its own copy. Cutting a bitmap to 16 bytes keeps the 14-byte file header and just two
// of the four size bytes.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// The file name has no extension, so the result can only come from the content. The directory
// object lives until the probe has returned.
PictureKind Probe(const Bytes& bytes) {
  test::TempDir dir;
  const auto path = dir / "picture";
  test::WriteFileBytes(path, bytes);
  return ProbePictureFile(path);
}

struct Case {
  std::string name;
  Bytes bytes;
  PictureKind expected;
};

std::vector<Case> Cases() {
  using K = PictureKind;
  // FF C0 and FF C2 decide the kind as soon as they are read, even at the very end of the data. A
  // skip is the length minus 2 in 16 bits, so length 0 gives 65534 and length 1 gives 65535.
  std::vector<Case> cases = {
      {"empty file", {}, K::Unknown},
      {"one byte", Fixture().raw({0xFF}).bytes, K::Unknown},
      {"soi only", Fixture().soi().bytes, K::Unknown},
      {"jfif exif dqt sof0",
       Fixture().soi().segment(0xE0, 16).segment(0xE1, 300).segment(0xDB, 67).frame(0xC0).bytes,
       K::Baseline},
      {"jfif exif dqt sof2",
       Fixture().soi().segment(0xE0, 16).segment(0xE1, 300).segment(0xDB, 67).frame(0xC2).bytes,
       K::Progressive},
      {"sof0 segment itself not examined", Fixture().soi().raw({0xFF, 0xC0}).bytes, K::Baseline},
      {"xmp app1 before sof2",
       Fixture().soi().segment(0xE1, 200).segment(0xE1, 4000).frame(0xC2).bytes, K::Progressive},
      {"sof1 walks into entropy data",
       Fixture()
           .soi()
           .segment(0xDB, 67)
           .frame(0xC1)
           .segment(0xC4, 31)
           .segment(0xDA, 12)
           .raw({0x12, 0x34, 0xFF, 0xC0})
           .bytes,
       K::Unknown},
      {"sof3 walks into entropy data",
       Fixture().soi().frame(0xC3).segment(0xC4, 31).segment(0xDA, 8).raw({0xA5, 0x5A}).bytes,
       K::Unknown},
      {"eoi and soi are passed over",
       Fixture().soi().raw({0xFF, 0xD9, 0xFF, 0xD8}).frame(0xC0).bytes, K::Baseline},
      {"fill bytes before a marker", Fixture().soi().raw({0xFF, 0xFF, 0xFF, 0xC0}).bytes,
       K::Unknown},
      {"starts with ff ff", Fixture().raw({0xFF, 0xFF, 0xD8, 0xFF}).frame(0xC0).bytes, K::Unknown},
      {"truncated length", Fixture().soi().raw({0xFF, 0xE1, 0x00}).bytes, K::Unknown},
      {"segment runs past the end", Fixture().soi().raw({0xFF, 0xE1, 0x10, 0x00, 1, 2}).bytes,
       K::Unknown},
      {"length 2 skips nothing", Fixture().soi().segment(0xFE, 2).frame(0xC0).bytes, K::Baseline},
      {"length 0 wraps to a 65534-byte skip",
       Fixture().soi().raw({0xFF, 0xE0, 0, 0}).fill(65'534, 0x42).frame(0xC2).bytes,
       K::Progressive},
      {"length 1 wraps to a 65535-byte skip",
       Fixture().soi().raw({0xFF, 0xE0, 0, 1}).fill(65'535, 0x42).frame(0xC0).bytes, K::Baseline},
      {"bitmap info header", Bitmap(40).bytes, K::Bitmap},
      {"bitmap core header", Bitmap(12).bytes, K::Unknown},
      {"bitmap v4 header", Bitmap(108).bytes, K::Unknown},
      {"bitmap v5 header", Bitmap(124).bytes, K::Unknown},
      {"bitmap header size 40 + 65536", Bitmap(40 + 65'536).bytes, K::Unknown},
      {"bitmap truncated after the size low half", Truncated(Bitmap(40).bytes, 16), K::Unknown},
      {"bitmap truncated in the header", Fixture().raw({'B', 'M', 0, 0, 0}).bytes, K::Unknown},
      {"bitmap with ff c4 in its size field",
       Fixture()
           .raw({'B', 'M', 0xFF, 0xC4, 0x00, 0x10})
           .fill(14)
           .raw({0x28, 0, 0, 0})
           .fill(40)
           .bytes,
       K::Unknown},
      {"bm after a jpeg segment is too late",
       Fixture().soi().segment(0xE0, 16).raw({'B', 'M'}).fill(30).bytes, K::Unknown},
      {"text file", Fixture().raw({'h', 'e', 'l', 'l', 'o'}).bytes, K::Unknown},
  };
  // Every code that carries a length is skipped by it.
  std::vector<int> lengthBearing = {0xC1, 0xF0, 0xFD, 0xFE};
  // C0 and C2 are left out because they end the walk with a result; C1 is already in the list.
  for (int c = 0xC3; c <= 0xCF; ++c) lengthBearing.push_back(c);
  for (int c = 0xD0; c <= 0xD7; ++c) lengthBearing.push_back(c);
  // D8 and D9 are missing from these ranges because they are stepped over without a length.
  for (int c = 0xDA; c <= 0xEF; ++c) lengthBearing.push_back(c);
  // Without the skip, the next word would be the length 00 06, not a marker, and the frame behind
  // it would not be reached. Codes show up in decimal in the case names, so 0xC1 reads "ff 193".
  for (int code : lengthBearing)
    cases.push_back({"skips ff " + std::to_string(code),
                     Fixture().soi().segment(code, 6).frame(0xC2).bytes, K::Progressive});
  // Every other FF word ends the walk.
  std::vector<int> others = {0x00, 0x01, 0xFF};
  for (int c = 0xF1; c <= 0xFC; ++c) others.push_back(c);
  // A decisive frame follows each code, so a walk that carried on would report Baseline instead of
  // Unknown.
  for (int code : others)
    cases.push_back({"ends at ff " + std::to_string(code),
                     Fixture().soi().raw({0xFF, code}).frame(0xC0).bytes, K::Unknown});
  return cases;
}

TEST(PictureProbe, WordTable) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Probe(c.bytes), c.expected);
  }
}

TEST(PictureProbe, MissingFileIsUnknown) {
  test::TempDir dir;
  EXPECT_EQ(ProbePictureFile(dir / "no-such-file.jpg"), PictureKind::Unknown);
  // A directory exists but has no picture bytes to read; it must give the same answer as a missing
  // file.
  EXPECT_EQ(ProbePictureFile(dir.path()), PictureKind::Unknown);
}

TEST(PictureProbe, RealFiles) {
  const struct {
    const char* file;
    PictureKind expected;
  } cases[] = {
      {"camera/Canon_40D.jpg", PictureKind::Baseline},
      {"camera/Nikon_D70.jpg", PictureKind::Baseline},
      {"camera/Olympus_C8080WZ.jpg", PictureKind::Baseline},
      {"bmpsuite/g/rgb24.bmp", PictureKind::Bitmap},
      {"bmpsuite/g/pal8.bmp", PictureKind::Bitmap},
      {"bmpsuite/g/pal8os2.bmp", PictureKind::Unknown},
      {"bmpsuite/g/pal8v5.bmp", PictureKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = test::DataFile(c.file);
    // A missing file also probes as Unknown, so without this check the rows that expect Unknown
    // would pass with no test data present.
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ProbePictureFile(path), c.expected);
    // The same walk over the bytes in memory.
    EXPECT_EQ(ProbePictureBytes(test::ReadFileBytes(path)), c.expected);
  }
  // Empty input in memory must match the empty file in the table.
  EXPECT_EQ(ProbePictureBytes({}), PictureKind::Unknown);
}

}  // namespace
}  // namespace conveyor::formats
