/*
 * Checks that IfdReader loads the Exif block of a JPEG and hands out its directory entries through
 * a cursor. The synthetic tests build TIFF data with TiffFixture, wrap it in a JPEG, let LoadBytes
 * pass it through a real file, and compare the entry total from Load with what Walk collects from
 * repeated Next calls. The two can differ: some malformed directories cut the walk short although
 * their entries are counted. CameraRecord is the shared well-formed input. The tests on real
 * camera files check that data stays inside the block and compare one value with an outside tool.
 */
#include "formats/IfdReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ExifFixture.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::formats {
namespace {

using test::FixtureEntry;
using test::TiffFixture;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7,
                        kDouble = 12;

// A copy of what the cursor showed at one step. It owns its bytes, so it outlives the reader, and
// the defaulted comparison covers the data too, which lets whole walks be compared with ==.
struct Walked {
  IfdKind directory;
  std::uint16_t tag, type;
  std::uint32_t count, value;
  Bytes data;
  bool operator==(const Walked&) const = default;
};

// Collects entries until Next returns false. The limit bounds a walk that would not end: the
// caller's comparison then fails on too many entries instead of the test hanging.
std::vector<Walked> Walk(const IfdReader& reader, std::size_t limit = 10'000) {
  std::vector<Walked> out;
  IfdCursor cursor;
  while (out.size() < limit && reader.Next(cursor))
    out.push_back({cursor.directory, cursor.tag, cursor.type, cursor.count, cursor.value,
                   Bytes(cursor.data.begin(), cursor.data.end())});
  return out;
}

// Directory and tag are kept together because a tag alone is ambiguous: 0x0001 occurs in both the
// GPS and the interoperability directory, 0x0201 in both IFD1 and the maker note.
std::vector<std::pair<IfdKind, std::uint16_t>> Tags(const std::vector<Walked>& walk) {
  std::vector<std::pair<IfdKind, std::uint16_t>> tags;
  for (const auto& w : walk) tags.emplace_back(w.directory, w.tag);
  return tags;
}

// Goes through a file so that the path form of Load is tested. The result is the entry total over
// the directories Load recorded, or 0 on failure. dir goes out of scope on return, so later walks
// use what the reader holds, not the file.
std::uint32_t LoadBytes(IfdReader& reader, const Bytes& jpeg) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "source.jpg", jpeg);
  return reader.Load(dir / "source.jpg");
}

// Makes one entry whose count is the text's length, with one value per character. No terminating
// zero is added: "Cam" gives count 3, which still fits the 4-byte value field.
std::vector<FixtureEntry> Chars(std::uint16_t tag, std::uint16_t type, const std::string& text) {
  FixtureEntry e{tag, type, static_cast<std::uint32_t>(text.size()), {}, {}};
  for (char c : text) e.values.push_back(static_cast<std::uint8_t>(c));
  return {e};
}

FixtureEntry Text(std::uint16_t tag, std::uint16_t type, const std::string& text) {
  return Chars(tag, type, text)[0];
}

// A record with all six directories, the way a camera lays it out.
struct CameraRecord {
  TiffFixture tiff;
  std::uint32_t ifd0 = 0, exif = 0, ifd1 = 0, gps = 0, interop = 0, maker = 0, thumbnail = 0;

  // Pointers are filled in afterwards: a directory is written with 0 in its pointer entries, and
  // SetValueField patches them by entry index once the target's offset is known. Adding or
  // removing an entry shifts these indexes. The default name is built with length 6 to keep its
  // terminating zero, without which the reader does not recognize the maker.
  explicit CameraRecord(bool bigEndian, const std::string& makerName = std::string("KORVI\0", 6))
      : tiff(bigEndian) {
    ifd0 = tiff.AddDirectory({
        {0x0102, kShort, 3, {8, 8, 8}, {}},
        Text(0x010F, kAscii, "Cam"),
        {0x0112, kShort, 1, {1}, {}},
        {0x011A, kRational, 1, {72, 1}, {}},
        {0x0212, kShort, 2, {2, 1}, {}},
        {0x8769, kLong, 1, {}, 0},
        {0x8825, kLong, 1, {}, 0},
    });
    tiff.SetIfd0(ifd0);
    exif = tiff.AddDirectory({
        Text(0x9000, kUndefined, "0210"),
        {0x9204, kDouble, 1, {0x400921FB54442D18ull}, {}},
        {0x927C, kUndefined, 0, {}, 0},
        {0xA005, kLong, 1, {}, 0},
    });
    tiff.SetValueField(ifd0, 5, exif);
    gps = tiff.AddDirectory({
        {0x0000, kByte, 4, {2, 2, 0, 0}, {}},
        Text(0x0001, kAscii, "N\0"),
        {0x0002, kRational, 3, {35, 1, 40, 1, 1234, 100}, {}},
    });
    tiff.SetValueField(ifd0, 6, gps);
    interop = tiff.AddDirectory(
        {Text(0x0001, kAscii, std::string("R98\0", 4)), Text(0x0002, kUndefined, "0100")});
    tiff.SetValueField(exif, 3, interop);
    Bytes header(makerName.begin(), makerName.end());
    // The maker's directory starts 8 bytes into the note, so a 6-byte name is padded with two
    // zeros. Nothing may be added between this header and the directory.
    header.resize(8, 0);
    const std::uint32_t makerNote = tiff.AddBytes(header);
    maker = tiff.AddDirectory({{0x0200, kLong, 3, {1, 0, 0}, {}}, {0x0201, kShort, 1, {7}, {}}});
    tiff.SetValueField(exif, 2, makerNote);
    // An entry is tag (2 bytes), type (2), count (4) and value (4), and the table follows a 2-byte
    // entry number. Entry 2 thus starts at exif + 26 and its count at exif + 30. The size is known
    // only now, after the maker's directory and its data were appended.
    tiff.Put32(exif + 2 + 12 * 2 + 4, tiff.size() - makerNote);  // the maker note's count
    thumbnail = tiff.AddBytes({0xFF, 0xD8, 0xFF, 0xD9});
    ifd1 = tiff.AddDirectory({{0x0103, kShort, 1, {6}, {}},
                              {0x0201, kLong, 1, {}, thumbnail},
                              {0x0202, kLong, 1, {4}, {}}});
    tiff.SetNext(ifd0, ifd1);
  }
};

class IfdReaderOrder : public ::testing::TestWithParam<bool> {};

TEST_P(IfdReaderOrder, CameraRecordWalksEveryDirectoryInStoredOrder) {
  CameraRecord record(GetParam());
  IfdReader reader;
  EXPECT_EQ(LoadBytes(reader, record.tiff.Jpeg()), 7u + 4 + 3 + 3 + 2 + 2);
  EXPECT_EQ(reader.BigEndian(), GetParam());
  EXPECT_EQ(reader.DirectoryOffset(IfdKind::MakerNote), record.maker);

  const auto walk = Walk(reader);
  using K = IfdKind;
  // Directories come in a fixed order, not by offset: IFD1 precedes GPS here although it was added
  // to the data last. Within a directory the entries keep their stored order.
  const std::vector<std::pair<IfdKind, std::uint16_t>> expected = {
      {K::Ifd0, 0x0102},     {K::Ifd0, 0x010F},    {K::Ifd0, 0x0112},    {K::Ifd0, 0x011A},
      {K::Ifd0, 0x0212},     {K::Ifd0, 0x8769},    {K::Ifd0, 0x8825},    {K::Exif, 0x9000},
      {K::Exif, 0x9204},     {K::Exif, 0x927C},    {K::Exif, 0xA005},    {K::Ifd1, 0x0103},
      {K::Ifd1, 0x0201},     {K::Ifd1, 0x0202},    {K::Gps, 0x0000},     {K::Gps, 0x0001},
      {K::Gps, 0x0002},      {K::Interop, 0x0001}, {K::Interop, 0x0002}, {K::MakerNote, 0x0200},
      {K::MakerNote, 0x0201}};
  EXPECT_EQ(Tags(walk), expected);
  ASSERT_EQ(walk.size(), expected.size());

  // Values read little-endian whatever the file's order.
  EXPECT_EQ(walk[0].data, (Bytes{8, 0, 8, 0, 8, 0}));         // SHORT x 3, out of line
  EXPECT_EQ(walk[1].data, (Bytes{'C', 'a', 'm'}));            // ASCII in the value field
  EXPECT_EQ(walk[2].value, 1u);                               // SHORT x 1
  EXPECT_EQ(walk[3].data, (Bytes{72, 0, 0, 0, 1, 0, 0, 0}));  // RATIONAL
  EXPECT_EQ(walk[4].value, 0x00010002u);                      // SHORT x 2: both halves
  EXPECT_EQ(walk[5].value, record.exif);
  EXPECT_EQ(walk[7].data, (Bytes{'0', '2', '1', '0'}));                              // ExifVersion
  EXPECT_EQ(walk[8].data, (Bytes{0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40}));  // DOUBLE
  EXPECT_EQ(walk[14].data, (Bytes{2, 2, 0, 0}));                                     // GPSVersionID
  EXPECT_EQ(walk[16].data.size(), 24u);
  EXPECT_EQ(walk[20].value, 7u);
}

TEST_P(IfdReaderOrder, DataPointsIntoTheBlock) {
  CameraRecord record(GetParam());
  IfdReader reader;
  ASSERT_GT(LoadBytes(reader, record.tiff.Jpeg()), 0u);
  const auto tiff = reader.TiffStart();
  // The block begins at the APP1 marker: 2 marker bytes, 2 length bytes and the 6-byte Exif
  // identifier precede the TIFF data, which makes the 10.
  ASSERT_EQ(reader.Block().size(), tiff.size() + 10);
  EXPECT_EQ(reader.Block()[0], 0xFF);
  EXPECT_EQ(reader.Block()[1], 0xE1);
  IfdCursor cursor;
  while (reader.Next(cursor)) {
    if (cursor.directory == IfdKind::Exif && cursor.tag == 0x9000) {
      // ExifVersion is valid and lies in its own value field.
      EXPECT_EQ(cursor.data.data(), tiff.data() + record.exif + 2 + 8);
    }
    if (cursor.directory == IfdKind::Ifd1 && cursor.tag == 0x0201) {
      // For the thumbnail's offset entry the data is the picture's bytes, not the stored offset.
      EXPECT_EQ(cursor.data.data(), tiff.data() + record.thumbnail);
      EXPECT_EQ(cursor.data[1], 0xD8);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, IfdReaderOrder, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "BigEndian" : "LittleEndian"; });

TEST(IfdReader, BothByteOrdersGiveTheSameCursors) {
  // Both records are built by the same steps, so their offsets agree and even the values of
  // pointer entries can be compared.
  CameraRecord little(false), big(true);
  IfdReader a, b;
  ASSERT_GT(LoadBytes(a, little.tiff.Jpeg()), 0u);
  ASSERT_GT(LoadBytes(b, big.tiff.Jpeg()), 0u);
  EXPECT_EQ(Walk(a), Walk(b));
}

TEST(IfdReader, MakerNotesOfTheFourMakersOnly) {
  // The terminating zero is part of the name: KORVIX shares five letters with a known one and is
  // still refused. An unknown note leaves the other directories loaded, and the walk then ends
  // with the interoperability directory.
  const struct {
    std::string header;
    bool parsed;
  } cases[] = {
      {std::string("KORVI\0", 6), true},  {std::string("OLYMP\0", 6), true},
      {std::string("Nikon\0", 6), true},  {std::string("SANYO\0", 6), true},
      {std::string("Canon\0", 6), false}, {std::string("KORVIX", 6), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    CameraRecord record(true, c.header);
    IfdReader reader;
    ASSERT_GT(LoadBytes(reader, record.tiff.Jpeg()), 0u);
    EXPECT_EQ(reader.DirectoryOffset(IfdKind::MakerNote).has_value(), c.parsed);
    const auto walk = Walk(reader);
    EXPECT_EQ(walk.back().directory, c.parsed ? IfdKind::MakerNote : IfdKind::Interop);
  }
}

TEST(IfdReader, NextDirectoryOffsetLimit) {
  for (const std::uint32_t next : {4095u, 4096u, 5000u}) {
    SCOPED_TRACE(next);
    TiffFixture tiff(false);
    const auto ifd0 = tiff.AddDirectory({{0x0100, kLong, 1, {640}, {}}});
    // Zero bytes fill the gap so that the second directory lands exactly at next. The assertion
    // below guards this, since the limit would otherwise be tested at the wrong offset. 4095 also
    // shows that an odd offset is accepted.
    tiff.AddBytes(Bytes(next - tiff.size(), 0));
    const auto ifd1 = tiff.AddDirectory({{0x0103, kShort, 1, {6}, {}}});
    ASSERT_EQ(ifd1, next);
    tiff.SetNext(ifd0, next);
    IfdReader reader;
    const bool found = next < 4096;
    EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), found ? 2u : 1u);
    EXPECT_EQ(reader.DirectoryOffset(IfdKind::Ifd1).has_value(), found);
  }
}

// 0x0100 after 0x0110 breaks the ascending order. Load still counts the 3 entries that IFD0
// announces, but follows neither the Exif pointer behind the break nor the link to IFD1. The walk
// gives 0x0110 and then ends altogether.
TEST(IfdReader, NonAscendingTagsEndParsingAndTheWalk) {
  TiffFixture tiff(true);
  const auto ifd0 = tiff.AddDirectory(
      {{0x0110, kShort, 1, {1}, {}}, {0x0100, kShort, 1, {2}, {}}, {0x8769, kLong, 1, {}, 0}});
  const auto exif = tiff.AddDirectory({{0x9000, kUndefined, 4, {'0', '2', '1', '0'}, {}}});
  tiff.SetValueField(ifd0, 2, exif);
  const auto ifd1 = tiff.AddDirectory({{0x0103, kShort, 1, {6}, {}}});
  tiff.SetNext(ifd0, ifd1);
  IfdReader reader;
  EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), 3u);  // only IFD0: nothing after the stop is recorded
  EXPECT_FALSE(reader.DirectoryOffset(IfdKind::Exif));
  EXPECT_FALSE(reader.DirectoryOffset(IfdKind::Ifd1));
  EXPECT_EQ(Tags(Walk(reader)),
            (std::vector<std::pair<IfdKind, std::uint16_t>>{{IfdKind::Ifd0, 0x0110}}));
}

// Load passes over the empty interoperability directory and records the maker note after it, hence
// the last 1 in the total. The walk ends at the empty directory, so the maker note's entry is
// counted but not given out.
TEST(IfdReader, EmptyDirectoryEndsTheWalk) {
  TiffFixture tiff(false);
  const auto ifd0 = tiff.AddDirectory({{0x8769, kLong, 1, {}, 0}});
  const auto exif = tiff.AddDirectory({{0x927C, kUndefined, 16, {}, 0}, {0xA005, kLong, 1, {}, 0}});
  tiff.SetValueField(ifd0, 0, exif);
  const auto interop = tiff.AddDirectory({});
  tiff.SetValueField(exif, 1, interop);
  const auto note = tiff.AddBytes({'K', 'O', 'R', 'V', 'I', 0, 1, 0});
  tiff.AddDirectory({{0x0201, kShort, 1, {0}, {}}});
  tiff.SetValueField(exif, 0, note);
  IfdReader reader;
  EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), 1u + 2 + 0 + 1);
  EXPECT_EQ(Tags(Walk(reader)),
            (std::vector<std::pair<IfdKind, std::uint16_t>>{
                {IfdKind::Ifd0, 0x8769}, {IfdKind::Exif, 0x927C}, {IfdKind::Exif, 0xA005}}));
}

// An invalid entry does not stop Load, which counts 4 + 1 entries and still follows the Exif
// pointer in the fourth. The walk leaves IFD0 at 0x0101 but continues with Exif, so 0x8769 is
// missing from its result.
TEST(IfdReader, InvalidEntriesAreSkippedByParsingAndEndTheirDirectoryInTheWalk) {
  TiffFixture tiff(true);
  const auto ifd0 = tiff.AddDirectory({
      {0x0100, kShort, 1, {640}, {}},
      {0x0101, kLong, 2, {}, 0x20000},  // offset 0x10000 or more: invalid
      {0x0102, kShort, 4, {}, 0xFFF0},  // data past the TIFF data: invalid
      {0x8769, kLong, 1, {}, 0},
  });
  const auto exif = tiff.AddDirectory({{0x9000, kUndefined, 4, {'0', '2', '2', '0'}, {}}});
  tiff.SetValueField(ifd0, 3, exif);
  IfdReader reader;
  EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), 5u);
  EXPECT_TRUE(reader.DirectoryOffset(IfdKind::Exif));  // parsing went on past them
  EXPECT_EQ(Tags(Walk(reader)), (std::vector<std::pair<IfdKind, std::uint16_t>>{
                                    {IfdKind::Ifd0, 0x0100}, {IfdKind::Exif, 0x9000}}));
}

// With both pointers at one directory, the conversion in place must not run twice: 0x0102 is
// stored as 01 02, becomes 02 01, and a second swap would turn it back. The entries still count
// and walk twice, as Exif from index 2 and as GPS from index 4.
TEST(IfdReader, DirectoryReachedTwiceIsConvertedOnce) {
  TiffFixture tiff(true);
  const auto ifd0 = tiff.AddDirectory({{0x8769, kLong, 1, {}, 0}, {0x8825, kLong, 1, {}, 0}});
  const auto shared = tiff.AddDirectory(
      {{0x0001, kShort, 3, {0x0102, 0x0304, 0x0506}, {}}, {0x0002, kLong, 1, {0x0A0B0C0D}, {}}});
  tiff.SetValueField(ifd0, 0, shared);
  tiff.SetValueField(ifd0, 1, shared);
  IfdReader reader;
  EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), 2u + 2 + 2);
  const auto walk = Walk(reader);
  ASSERT_EQ(walk.size(), 6u);
  for (std::size_t i : {2u, 4u}) {
    EXPECT_EQ(walk[i].data, (Bytes{0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    EXPECT_EQ(walk[i + 1].value, 0x0A0B0C0Du);
  }
}

// GPS starts with tag 0x0000, so the ascending check must accept zero as a first tag. The limit of
// 100 stops a walk that keeps returning to the same entries.
TEST(IfdReader, GpsEntriesComeOutOnceInStoredOrder) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    TiffFixture tiff(bigEndian);
    const auto ifd0 = tiff.AddDirectory({{0x8825, kLong, 1, {}, 0}});
    const auto gps = tiff.AddDirectory({{0x0000, kByte, 4, {2, 3, 0, 0}, {}},
                                        {0x0001, kAscii, 2, {'S', 0}, {}},
                                        {0x0002, kRational, 1, {35, 1}, {}}});
    tiff.SetValueField(ifd0, 0, gps);
    IfdReader reader;
    EXPECT_EQ(LoadBytes(reader, tiff.Jpeg()), 4u);
    const auto walk = Walk(reader, 100);
    EXPECT_EQ(Tags(walk), (std::vector<std::pair<IfdKind, std::uint16_t>>{{IfdKind::Ifd0, 0x8825},
                                                                          {IfdKind::Gps, 0x0000},
                                                                          {IfdKind::Gps, 0x0001},
                                                                          {IfdKind::Gps, 0x0002}}));
    ASSERT_EQ(walk.size(), 4u);
    EXPECT_EQ(walk[3].data, (Bytes{35, 0, 0, 0, 1, 0, 0, 0}));
  }
}

// The second segment is an APP1 too, but with another identifier, so the marker code alone is not
// enough to find Exif: the reader has to step over it and read on.
TEST(IfdReader, FindsExifBehindOtherSegments) {
  CameraRecord record(false);
  const Bytes xmpId = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e'};
  const Bytes jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  IfdReader reader;
  EXPECT_GT(LoadBytes(reader, record.tiff.Jpeg({test::MakeSegment(0xE0, jfif),
                                                test::MakeSegment(0xE1, xmpId),
                                                test::MakeSegment(0xFE, {'h', 'i'})})),
            0u);
}

// Bytes 0 to 3 are SOI and the APP1 marker, so the length sits at 4 and 5, high byte first
// whatever the TIFF byte order. This needs APP1 to be the first segment.
std::vector<std::uint8_t> WithApp1Length(Bytes jpeg, std::uint16_t length) {
  jpeg[4] = static_cast<std::uint8_t>(length >> 8);
  jpeg[5] = static_cast<std::uint8_t>(length);
  return jpeg;
}

TEST(IfdReader, UnusableDataGivesZero) {
  CameraRecord record(true);
  const Bytes good = record.tiff.Jpeg();
  Bytes truncated(good.begin(), good.begin() + 60);
  TiffFixture farIfd0(false);
  farIfd0.AddDirectory({{0x0100, kShort, 1, {1}, {}}});
  farIfd0.SetIfd0(0xFFFF0000);
  TiffFixture tableTooLong(false);
  tableTooLong.Put16(8, 500);  // 500 entries announced, none there
  tableTooLong.AddBytes(Bytes(30, 0));
  const Bytes noExif = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xDA, 0, 4, 1, 2, 0x55, 0x66};
  // Length 15 counts its own 2 bytes and the 6 of the identifier, which leaves 7 for the TIFF
  // data, one less than its 8-byte header.
  const struct {
    const char* name;
    Bytes jpeg;
  } cases[] = {
      {"empty file", {}},
      {"no exif before the scan", noExif},
      {"file cut inside the segment", truncated},
      {"segment length 15", WithApp1Length(good, 15)},
      {"segment length 0", WithApp1Length(good, 0)},
      {"ifd0 outside the data", farIfd0.Jpeg()},
      {"entry table past the end", tableTooLong.Jpeg()},
      {"not a jpeg", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IfdReader reader;
    EXPECT_EQ(LoadBytes(reader, c.jpeg), 0u);
    EXPECT_FALSE(reader.Loaded());
    EXPECT_TRUE(reader.Block().empty());
    IfdCursor cursor;
    EXPECT_FALSE(reader.Next(cursor));
  }
  IfdReader reader;
  test::TempDir dir;
  EXPECT_EQ(reader.Load(dir / "missing.jpg"), 0u);
}

// Loads each file and walks its directories: every entry's data lies inside
// the block, the bytes in memory give the same block, and files without Exif
// (or broken ones) give 0. Returns how many had Exif.
int WalkEach(const std::vector<std::filesystem::path>& files) {
  int withExif = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    IfdReader reader;
    const std::uint32_t total = reader.Load(path);
    IfdReader inMemory;
    EXPECT_EQ(inMemory.Load(test::ReadFileBytes(path)), total);
    EXPECT_TRUE(std::ranges::equal(inMemory.Block(), reader.Block()));
    if (total == 0) {
      EXPECT_FALSE(reader.Loaded());
      continue;
    }
    ++withExif;
    const auto tiff = reader.TiffStart();
    std::size_t walked = 0;
    IfdCursor cursor;
    while (reader.Next(cursor)) {
      ++walked;
      // A sound walk gives out no more entries than Load counted, so a longer one may be running
      // in circles. ASSERT macros cannot be used in a function that returns a value, so the
      // failure is recorded and the loop left by hand.
      if (walked > total) {
        ADD_FAILURE() << "walked past the " << total << " entries";
        break;
      }
      if (!cursor.data.empty()) {
        EXPECT_GE(cursor.data.data(), tiff.data());
        EXPECT_LE(cursor.data.data() + cursor.data.size(), tiff.data() + tiff.size());
      }
    }
  }
  return withExif;
}

// The camera files kept with the tests, whole and cut short at every part
// of their Exif block and picture.
TEST(IfdReader, CameraFilesWalkInsideTheirBlock) {
  const auto cameras = test::FilesUnder(test::DataFile("camera"));
  ASSERT_GE(cameras.size(), 15u);
  EXPECT_EQ(WalkEach(cameras), static_cast<int>(cameras.size()));

  test::TempDir dir;
  std::vector<std::filesystem::path> cut;
  for (const auto& camera : cameras) {
    const auto bytes = test::ReadFileBytes(camera);
    // Cutting at 2 leaves the SOI marker alone. The later cuts scale with the file, up to a single
    // missing byte, which is why some of them keep the Exif block whole.
    for (const std::size_t at : {std::size_t{2}, std::size_t{12}, std::size_t{30}, std::size_t{200},
                                 bytes.size() / 8, bytes.size() / 2, bytes.size() - 1}) {
      cut.push_back(dir / (camera.stem().string() + "-" + std::to_string(at) + ".jpg"));
      test::WriteFileBytes(cut.back(),
                           std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + at));
    }
  }
  const int cutWithExif = WalkEach(cut);
  EXPECT_GT(cutWithExif, 0);                             // a cut in the picture keeps the block
  EXPECT_LT(cutWithExif, static_cast<int>(cut.size()));  // a cut in the block loses it
}

// The extended run: every file of the full corpus, broken ones included.
TEST(IfdReaderCorpus, EveryFileWalksInsideItsBlock) {
  CONVEYOR_CORPUS_OR_SKIP(corpus);
  const auto files = test::FilesUnder(corpus / "exif-samples");
  const int withExif = WalkEach(files);
  EXPECT_GT(files.size(), 50u);
  EXPECT_GT(withExif, static_cast<int>(files.size()) / 2);
}

// exiftool, an independent reader, agrees on a camera's make, in both orders.
TEST(IfdReader, AgreesWithExiftoolOnTheMake) {
  int bigEndian = 0;
  for (const char* name : {"Canon_40D.jpg", "Nikon_D70.jpg", "Olympus_C8080WZ.jpg",
                           "Fujifilm_FinePix6900ZOOM.jpg", "Kodak_CX7530.jpg",
                           "Konica_Minolta_DiMAGE_Z3.jpg", "Sony_HDR-HC3.jpg", "Pentax_K10D.jpg"}) {
    SCOPED_TRACE(name);
    const auto path = test::DataFile("camera") / name;
    IfdReader reader;
    ASSERT_GT(reader.Load(path), 0u);
    bigEndian += reader.BigEndian();
    std::string make;
    IfdCursor cursor;
    while (reader.Next(cursor))
      if (cursor.directory == IfdKind::Ifd0 && cursor.tag == 0x010F)
        make.assign(cursor.data.begin(), cursor.data.end());
    // Spaces at the end are cut on both sides, so that padding in the stored field does not count
    // as a difference.
    make = make.c_str();  // up to the terminating zero
    while (!make.empty() && make.back() == ' ') make.pop_back();
    const auto oracle = test::RunProgram({"exiftool", "-s3", "-IFD0:Make", path.string()});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    std::string expected = oracle.out;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' '))
      expected.pop_back();
    EXPECT_EQ(make, expected);
  }
  EXPECT_GT(bigEndian, 0) << "the sample should hold big-endian files";
}

}  // namespace
}  // namespace conveyor::formats
