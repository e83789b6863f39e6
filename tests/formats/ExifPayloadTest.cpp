/*
 * Checks byte by byte the Exif payload that BuildExifPayload lays out from an entry list and an
 * image descriptor. Tests add entries as directory, tag, raw little-endian data, type and count,
 * build, and then mostly walk the result through the offsets stored in it. Building also removes
 * the entries it leaves out from the caller's list, so some tests read the list again afterwards.
 * The layout they expect has the directories first, a thumbnail at 4090 and a screennail at 9290,
 * with 0xFF filling the gaps. The last test covers the list's own rules without building anything.
 */
#include "formats/ExifPayload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/JpegWriter.h"
#include "formats/StandardHuffmanTables.h"
#include "support/JpegSegments.h"
#include "support/TestPictures.h"

namespace conveyor::formats {
namespace {

using test::Noise;

using Bytes = std::vector<std::uint8_t>;

// The payload declares little-endian order (II), so the low byte comes first. The index is not
// checked: at + 1 must lie inside b, which is why tests assert sizes or entry counts before
// reading further.
std::uint16_t U16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}
// Gives a LONG in the payload's byte order. Le32(0) serves as a placeholder for tags whose real
// offset or length the build fills in.
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
// Adds no terminating NUL. Where a test needs one inside the data it passes a std::string with an
// explicit length, because a plain literal would end at the first NUL.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr std::size_t kIfd0 = 14;  // payload offset of IFD0
// Offsets inside the directories count from the TIFF header, which follows the six bytes of "Exif"
// and two zeros. A payload position is therefore kTiff + offset, and IFD0, at offset 8, lands at 6
// + 8 = 14.
constexpr std::size_t kTiff = 6;

// The value is the raw last four bytes of an entry: the data itself when it is short enough,
// otherwise an offset from the TIFF header. Which of the two it is depends on type and count.
struct EntryView {
  std::uint16_t tag, type;
  std::uint32_t count, value;
};
// Skips the directory's two-byte entry count, then 12 bytes per entry. The directory argument is a
// payload position, not an offset from the TIFF header, and the index follows the written,
// tag-sorted order, not the order of the Add calls.
EntryView EntryAt(const Bytes& p, std::size_t directory, std::size_t index) {
  const std::size_t e = directory + 2 + 12 * index;
  return {U16(p, e), U16(p, e + 2), U32(p, e + 4), U32(p, e + 8)};
}

// The list is not const because the build may drop entries from it. The default descriptor has no
// thumbnail and no screennail, so the payload then holds directories only.
Bytes Build(ExifEntryList& list, const ExifImageDescriptor& d = {}) {
  return BuildExifPayload(list, d).bytes;
}

// The tags are added in falling order and must come out rising, with their data areas in the same
// order: 8 bytes at 50, then 20 bytes at 58.
TEST(ExifPayload, HeaderAndSortedIfd0WithItsDataArea) {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
  // The text has 19 characters but the count is 20; the list supplies the missing byte as zero,
  // which becomes the NUL that ends an ASCII value.
  list.Add(IfdKind::Ifd0, 0x0132, Str("2026:12:16 06:30:00"), 2, 20);
  list.Add(IfdKind::Ifd0, 0x011A, Bytes{150, 0, 0, 0, 1, 0, 0, 0}, 5, 1);
  const Bytes p = Build(list);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 14),
            (Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0}));
  ASSERT_EQ(U16(p, kIfd0), 3);
  EXPECT_EQ(EntryAt(p, kIfd0, 0).tag, 0x011A);
  EXPECT_EQ(EntryAt(p, kIfd0, 0).value, 50u);  // 8 + 2 + 36 + 4
  EXPECT_EQ(EntryAt(p, kIfd0, 1).tag, 0x0132);
  EXPECT_EQ(EntryAt(p, kIfd0, 1).value, 58u);
  // The pointer is filled in although no Exif entry was added: it gives the place just past IFD0's
  // data, which here is also the payload's end.
  EXPECT_EQ(EntryAt(p, kIfd0, 2).tag, 0x8769);
  EXPECT_EQ(EntryAt(p, kIfd0, 2).value, 78u);  // 8 + (6 + 12 + 32 + 20)
  EXPECT_EQ(U32(p, kTiff + 50), 150u);
  EXPECT_EQ(U32(p, kTiff + 54), 1u);
  EXPECT_EQ(std::string(p.begin() + kTiff + 58, p.begin() + kTiff + 77), "2026:12:16 06:30:00");
  EXPECT_EQ(p.size(), kTiff + 78u);  // no thumbnail, no screennail: the payload ends after IFD0
}

// Directory layouts whose size the next directory's place shows.
TEST(ExifPayload, ValueFieldsDataAreasAndPads) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::uint32_t count;
    Bytes data;
    Bytes valueField;    // expected, empty: an offset
    Bytes areaExpected;  // the data area of IFD0 after the 0x8769 entry's none
  };
  // A value of exactly four bytes in ASCII or SHORT form sits in the value field and still takes
  // four zero bytes of the data area, while the BYTE and UNDEFINED cases with count 4 take none.
  // Seven bytes of text are padded to eight.
  const Case cases[] = {
      {"odd ascii", 2, 7, Str(std::string("abcdef\0", 7)), {}, Str(std::string("abcdef\0\0", 8))},
      {"ascii 4 in the value field", 2, 4, Str(std::string("abc\0", 4)),
       Str(std::string("abc\0", 4)), Bytes(4, 0)},
      {"short pair in the value field", 3, 2, Bytes{2, 0, 1, 0}, Bytes{2, 0, 1, 0}, Bytes(4, 0)},
      {"short 1", 3, 1, Bytes{6, 0}, Bytes{6, 0, 0, 0}, {}},
      {"byte 4 keeps its first byte", 1, 4, Bytes{2, 2, 0, 0}, Bytes{2, 0, 0, 0}, {}},
      {"undefined 4", 7, 4, Str("0210"), Str("0210"), {}},
      {"double", 12, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, {}, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {"long 3",
       4,
       3,
       Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {},
       Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExifEntryList list;
    list.Add(IfdKind::Ifd0, 0x0100, c.data, c.type, c.count);
    list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
    list.Add(IfdKind::Exif, 0x9000, Str("0210"), 7, 4);
    const Bytes p = Build(list);
    // IFD0 has two entries, so its data area begins at 14 + 2 + 24 + 4 = 44, stored as offset 38.
    // For the seven-byte text the area is 8 bytes long, and the Exif directory starts at 52,
    // stored as 46.
    const std::size_t area = kIfd0 + 2 + 24 + 4;
    const auto entry = EntryAt(p, kIfd0, 0);
    if (c.valueField.empty()) {
      EXPECT_EQ(entry.value, area - kTiff);
    } else {
      EXPECT_EQ(Bytes(p.begin() + kIfd0 + 2 + 8, p.begin() + kIfd0 + 2 + 12), c.valueField);
    }
    // The Exif IFD starts right after IFD0's extent, pads included.
    const std::size_t exif = kTiff + EntryAt(p, kIfd0, 1).value;
    EXPECT_EQ(exif, area + c.areaExpected.size());
    EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(area),
                    p.begin() + static_cast<std::ptrdiff_t>(exif)),
              c.areaExpected);
    ASSERT_EQ(U16(p, exif), 1);
    EXPECT_EQ(EntryAt(p, exif, 0).tag, 0x9000);
  }
}

TEST(ExifPayload, PointerTagsAndMakerNote) {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
  // The four spaces are only a placeholder. The build replaces the value with the maker note's
  // offset and the count 4 with the note's whole size, 26 here.
  list.Add(IfdKind::Exif, 0x927C, Str("    "), 7, 4);
  list.Add(IfdKind::Exif, 0xA005, Le32(0), 4, 1);
  list.Add(IfdKind::Interop, 0x0001, Str(std::string("R98\0", 4)), 2, 4);
  list.Add(IfdKind::MakerNote, 0x0201, Bytes{0, 0}, 3, 1);
  const Bytes p = Build(list);
  const std::size_t exif = kTiff + EntryAt(p, kIfd0, 0).value;
  // Traced through: IFD0 takes 14 to 32, the Exif directory with two entries 32 to 62, the Interop
  // directory 62 to 84, and the maker note starts at 84. The Interop extent has four extra bytes
  // because its four-byte ASCII value reserves them.
  EXPECT_EQ(exif, kIfd0 + 18);
  const auto maker = EntryAt(p, exif, 0);
  const auto interopPointer = EntryAt(p, exif, 1);
  const std::size_t interop = kTiff + interopPointer.value;
  EXPECT_EQ(interop, exif + 30);
  EXPECT_EQ(kTiff + maker.value, interop + 18 + 4);  // Interop extent: 6 + 16
  EXPECT_EQ(maker.count, 6u + 12 + 8);               // the maker note with its header
  const std::size_t note = kTiff + maker.value;
  EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(note),
                  p.begin() + static_cast<std::ptrdiff_t>(note) + 8),
            (Bytes{'K', 'O', 'R', 'V', 'I', 0, 1, 0}));
  // The maker note's own directory follows its 8-byte header, so the header must be skipped before
  // reading an entry count.
  EXPECT_EQ(U16(p, note + 8), 1);
  EXPECT_EQ(EntryAt(p, note + 8, 0).tag, 0x0201);
}

// Only the Exif directory's UNDEFINED maker note is the pointer the layout
// fills in (12 bytes, no room for data). One of another type is left out,
// never written as data past its room (it once overran the record).
TEST(ExifPayload, ExifMakerNoteOfAnotherTypeIsLeftOut) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::uint32_t count;
  };
  // The first two declare 37121 * 4 = 148484 and 2048 * 2 = 4096 bytes, more than the 4090-byte
  // record can hold. The RATIONAL needs only 8 and would fit, so its absence shows that the type
  // decides, not the size.
  const Case cases[] = {
      {"SLONG", 9, 37121},
      {"SSHORT", 8, 2048},
      {"RATIONAL", 5, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExifEntryList list;
    list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
    list.Add(IfdKind::Exif, 0x927C, Str("    "), 7, 4);
    list.Add(IfdKind::MakerNote, 0x0201, Bytes{0, 0}, 3, 1);
    list.Add(IfdKind::Exif, 0x927C, Bytes(64, 0x5A), c.type, c.count, EntryOrigin::Source);
    const Bytes p = Build(list);
    ASSERT_LE(p.size(), 4090u);
    // A count of 1 means that only the pointer survived; its type 7 and count 26 show it is the
    // real one and not the carried entry.
    const std::size_t exif = kTiff + EntryAt(p, kIfd0, 0).value;
    EXPECT_EQ(U16(p, exif), 1);
    const auto maker = EntryAt(p, exif, 0);
    EXPECT_EQ(maker.type, 7);
    EXPECT_EQ(maker.count, 6u + 12 + 8);
    ASSERT_LE(kTiff + maker.value + 5, p.size());
    EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(kTiff + maker.value),
                    p.begin() + static_cast<std::ptrdiff_t>(kTiff + maker.value) + 5),
              Str("KORVI"));
  }
}

// The input the fuzzer found: two such entries, no pointer, a screennail.
TEST(ExifPayload, ExifMakerNotesOfOtherTypesAloneWriteNoDirectory) {
  ExifEntryList list;
  list.Add(IfdKind::Exif, 0x927C, {}, 9, 37121);
  list.Add(IfdKind::Exif, 0x927C, {}, 8, 2048);
  ExifImageDescriptor d;
  d.screennail.assign(512, 0xAB);
  const auto payload = BuildExifPayload(list, d);
  // The dropped entries are gone from the caller's list as well, not just from the bytes.
  EXPECT_TRUE(list.entries().empty());
  // The tables go in after the screennail's first two bytes, which leaves 512 - 2 = 510 bytes
  // behind them. With no directory at all, the space from IFD0's place up to the screennail is
  // pure 0xFF.
  EXPECT_EQ(payload.bytes.size(), kPayloadScreennailAt + 2 + kScreennailTablesSize + 510);
  EXPECT_TRUE(std::all_of(payload.bytes.begin() + kIfd0, payload.bytes.begin() + 9290,
                          [](std::uint8_t b) { return b == 0xFF; }));
}

// The tag in any other directory is plain data, written where its room is.
TEST(ExifPayload, MakerNoteTagElsewhereIsPlainData) {
  for (const IfdKind directory : {IfdKind::Ifd0, IfdKind::MakerNote}) {
    SCOPED_TRACE(static_cast<int>(directory));
    ExifEntryList list;
    list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
    list.Add(IfdKind::Exif, 0x927C, Str("    "), 7, 4);
    list.Add(directory, 0x927C, Str("ABCDEFGH"), 7, 8, EntryOrigin::Source);
    const Bytes p = Build(list);
    std::size_t at = kIfd0;
    // 0x927C sorts after 0x8769, so in IFD0 the plain entry is second. In the maker note's
    // directory it is the only entry and comes first.
    int index = 1;  // after IFD0's pointer to the Exif directory
    if (directory == IfdKind::MakerNote) {
      const std::size_t exif = kTiff + EntryAt(p, kIfd0, 0).value;
      at = kTiff + EntryAt(p, exif, 0).value + 8;  // past the maker note's header
      index = 0;
    }
    const auto entry = EntryAt(p, at, index);
    ASSERT_EQ(entry.tag, 0x927C);
    EXPECT_EQ(entry.count, 8u);
    ASSERT_LE(kTiff + entry.value + 8, p.size());
    EXPECT_EQ(Bytes(p.begin() + static_cast<std::ptrdiff_t>(kTiff + entry.value),
                    p.begin() + static_cast<std::ptrdiff_t>(kTiff + entry.value) + 8),
              Str("ABCDEFGH"));
  }
}

// Comparing whole payloads is stricter than looking for the tags: an extra entry, a pad or a
// shifted offset would also show.
TEST(ExifPayload, GpsEntriesAndUnwritableEntriesChangeNothing) {
  auto base = [] {
    ExifEntryList list;
    list.Add(IfdKind::Ifd0, 0x0110, Str(std::string("Model\0", 6)), 2, 6);
    list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
    list.Add(IfdKind::Exif, 0x9000, Str("0210"), 7, 4);
    return list;
  };
  ExifEntryList plain = base();
  ExifEntryList extra = base();
  extra.Add(IfdKind::Gps, 0x0000, Bytes{2, 2, 0, 0}, 1, 4);
  extra.Add(IfdKind::Gps, 0x0002, Bytes(24, 1), 5, 3);
  extra.Add(IfdKind::Ifd0, 0x0200, Bytes(9, 1), 1, 9, EntryOrigin::Source);   // BYTE count over 4
  extra.Add(IfdKind::Ifd0, 0x0201, Bytes(4, 1), 13, 1, EntryOrigin::Source);  // unknown type
  EXPECT_EQ(Build(plain), Build(extra));
}

// Tags need not be unique within a directory. The order matches the list's own, where the latest
// Add comes first.
TEST(ExifPayload, EqualTagsAreBothWritten) {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x0112, Bytes{1, 0}, 3, 1);
  list.Add(IfdKind::Ifd0, 0x0112, Bytes{3, 0}, 3, 1);
  const Bytes p = Build(list);
  ASSERT_EQ(U16(p, kIfd0), 2);
  EXPECT_EQ(EntryAt(p, kIfd0, 0).value, 3u);  // newest first among equal tags
  EXPECT_EQ(EntryAt(p, kIfd0, 1).value, 1u);
}

// IFD0 has exactly one entry, so its link to IFD1 lies at kIfd0 + 2 + 12; tests using this list
// rely on that. Tags 0x0201 and 0x0202 hold zeros until the build writes the thumbnail's offset
// and length.
ExifEntryList Ifd1Entries() {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x0112, Bytes{1, 0}, 3, 1);
  list.Add(IfdKind::Ifd1, 0x0103, Bytes{6, 0}, 3, 1);
  list.Add(IfdKind::Ifd1, 0x0201, Le32(0), 4, 1);
  list.Add(IfdKind::Ifd1, 0x0202, Le32(0), 4, 1);
  return list;
}

TEST(ExifPayload, ThumbnailQualityFallsUntilItFitsAt4090) {
  const Bytes pixels = Noise(160 * 120 * 3, 7);
  ExifImageDescriptor d;
  d.thumbPixels = pixels;
  d.thumbWidth = 160;
  d.thumbHeight = 120;
  d.thumbQuality = 85;
  ExifEntryList list = Ifd1Entries();
  const auto payload = BuildExifPayload(list, d);
  const Bytes& p = payload.bytes;

  ASSERT_GT(payload.thumbnailLength, 0u);
  EXPECT_LT(payload.thumbnailLength, kThumbnailLimit);
  ASSERT_LT(payload.thumbnailQuality, 85) << "noise should not fit at the starting quality";
  const RgbPicture thumb{pixels, 160, 120};
  // One quality step higher must miss the limit, which proves that the search stopped at the best
  // quality that fits and did not go lower than needed.
  EXPECT_GE(EncodeJpeg(thumb, {}, payload.thumbnailQuality + 1)->size(), kThumbnailLimit);
  EXPECT_EQ(Bytes(p.begin() + 4090,
                  p.begin() + 4090 + static_cast<std::ptrdiff_t>(payload.thumbnailLength)),
            *EncodeJpeg(thumb, {}, payload.thumbnailQuality));

  // The thumbnail's offset is 4090 - 6 = 4084, counted from the TIFF header. IFD1's values all fit
  // their fields, so it has no data area and ends after 2 + 3 * 12 + 4 = 42 bytes; filler runs
  // from there to 4090.
  const std::size_t ifd1 = kTiff + U32(p, kIfd0 + 2 + 12);
  ASSERT_EQ(U16(p, ifd1), 3);
  EXPECT_EQ(EntryAt(p, ifd1, 1).value, 4084u);
  EXPECT_EQ(EntryAt(p, ifd1, 2).value, payload.thumbnailLength);
  const std::size_t ifd1End = ifd1 + 6 + 36;
  EXPECT_TRUE(std::all_of(p.begin() + static_cast<std::ptrdiff_t>(ifd1End), p.begin() + 4090,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(p.size(), 4090 + payload.thumbnailLength);
}

// When no quality gets the thumbnail under the limit, IFD1 goes too, since its offset and length
// would point at nothing. The payload is then not padded to 4090 but ends after IFD0, at 14 + 18 =
// 32 bytes.
TEST(ExifPayload, ThumbnailThatNeverFitsIsLeftOutWithIfd1) {
  const Bytes pixels = Noise(480 * 360 * 3, 9);
  ExifImageDescriptor d;
  d.thumbPixels = pixels;
  d.thumbWidth = 480;
  d.thumbHeight = 360;
  d.thumbQuality = 85;
  ExifEntryList list = Ifd1Entries();
  const auto payload = BuildExifPayload(list, d);
  EXPECT_EQ(payload.thumbnailLength, 0u);
  EXPECT_EQ(U32(payload.bytes, kIfd0 + 2 + 12), 0u);  // IFD0's chain ends
  EXPECT_EQ(payload.bytes.size(), kIfd0 + 18u);
}

TEST(ExifPayload, ScreennailBehindFourHuffmanTables) {
  Bytes screennail = Noise(20'000, 3);
  screennail[0] = 0xFF;
  screennail[1] = 0xD8;
  ExifImageDescriptor d;
  d.screennail = screennail;
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x0112, Bytes{1, 0}, 3, 1);
  const auto payload = BuildExifPayload(list, d);
  const Bytes& p = payload.bytes;
  // 9290 bytes up to the screennail, its first 2, 432 of tables and the remaining 19,998 make
  // 29,722.
  ASSERT_EQ(p.size(), 29'722u);
  EXPECT_TRUE(payload.screennailEmbedded);
  EXPECT_TRUE(std::all_of(p.begin() + kIfd0 + 18, p.begin() + 9290,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(p[9290], 0xFF);
  EXPECT_EQ(p[9291], 0xD8);
  // Each byte holds the table class in its high half (0 DC, 1 AC) and the table number in its low
  // half, so table pair 1 comes before pair 0. A segment length counts its own two bytes but not
  // the marker: 0x1F is 2 + 1 + 16 + 12 symbols, 0xB5 is 2 + 1 + 16 + 162.
  const std::uint8_t order[] = {0x01, 0x11, 0x00, 0x10};
  const std::size_t lengths[] = {0x1F, 0xB5, 0x1F, 0xB5};
  std::size_t at = 9292;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((Bytes{p[at], p[at + 1], p[at + 2], p[at + 3], p[at + 4]}),
              (Bytes{0xFF, 0xC4, 0x00, static_cast<std::uint8_t>(lengths[i]), order[i]}));
    // The marker's two bytes are added to each length: 33 + 183 + 33 + 183 = 432.
    at += 2 + lengths[i];
  }
  EXPECT_EQ(at, 9290u + 2 + 432);
  EXPECT_TRUE(std::equal(screennail.begin() + 2, screennail.end(), p.begin() + 9290 + 434));
}

// The Annex K tables the screennail carries are libjpeg's own: the writer's
// single DHT segment holds the same four tables.
TEST(ExifPayload, HuffmanTablesMatchTheEncoders) {
  const Bytes pixels(16 * 16 * 3, 100);
  const auto jpeg = EncodeJpeg(RgbPicture{pixels, 16, 16}, {}, 75);
  ASSERT_TRUE(jpeg);
  const auto segments = test::SplitSegments(*jpeg);
  const auto dht =
      std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.code == 0xC4; });
  ASSERT_NE(dht, segments.end());
  Bytes expected;
  // The order is the encoder's, pair 0 first, unlike the screennail's. The explicit spans give
  // tables of different lengths one type, which the braced list needs.
  for (std::span<const std::uint8_t> t : {std::span<const std::uint8_t>(huffman::kDcLuminance),
                                          std::span<const std::uint8_t>(huffman::kAcLuminance),
                                          std::span<const std::uint8_t>(huffman::kDcChrominance),
                                          std::span<const std::uint8_t>(huffman::kAcChrominance)})
    expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_EQ(Bytes(dht->payload.begin(), dht->payload.end()), expected);
}

// The 512, 2500 and 1200 data bytes alone make 4212, so something carried from the source must go.
// Dropping either large carried entry would be enough; the expected list fixes which one it is.
TEST(ExifPayload, CarriedEntriesGiveWayWhenTheRecordWouldPass4090) {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x8769, Le32(0), 4, 1);
  list.Add(IfdKind::Exif, 0x927C, Str("    "), 7, 4);
  list.Add(IfdKind::MakerNote, 0x020A, Bytes(512, 'x'), 7, 512);
  list.Add(IfdKind::MakerNote, 0x0F00, Bytes(2500, 1), 7, 2500, EntryOrigin::Source);
  list.Add(IfdKind::MakerNote, 0x0F01, Bytes(1200, 2), 7, 1200, EntryOrigin::Source);
  list.Add(IfdKind::Interop, 0x1001, Bytes{0x80, 0x02}, 3, 1, EntryOrigin::Source);
  const Bytes p = Build(list);
  std::vector<std::uint16_t> kept;
  // The build removed what it dropped, so the list now tells what was written. Sorting makes the
  // comparison independent of the list's order.
  for (const auto& e : list.entries()) kept.push_back(e.tag);
  std::sort(kept.begin(), kept.end());
  // The 2500-byte entry goes; the rest fit.
  EXPECT_EQ(kept, (std::vector<std::uint16_t>{0x020A, 0x0F01, 0x1001, 0x8769, 0x927C}));
  EXPECT_LE(p.size(), 4090u);
}

TEST(ExifPayload, EntryListRules) {
  ExifEntryList list;
  list.Add(IfdKind::Ifd0, 0x0100, Bytes{9, 8, 7, 6}, 1, 4);  // BYTE keeps one byte
  list.Add(IfdKind::Ifd0, 0x0101, Bytes{1}, 4, 2);           // missing bytes are zero
  list.Add(IfdKind::Ifd0, 0x0102, Bytes(8, 1), 3, 0x10002);  // count keeps its low 16 bits
  list.Add(IfdKind::Ifd0, 0x0103, Bytes(8, 1), 99, 2);       // unknown type: no bytes
  // A reference, so the later changes show through it. The latest Add is at index 0, hence e[3] is
  // tag 0x0100 and e[0] is 0x0103.
  const auto& e = list.entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[3].data, Bytes{9});
  EXPECT_EQ(e[2].data, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  // 0x10002 cut to 16 bits is 2, and two SHORTs keep 4 of the 8 bytes given.
  EXPECT_EQ(e[1].count, 2);
  EXPECT_EQ(e[1].data.size(), 4u);
  EXPECT_TRUE(e[0].data.empty());
  EXPECT_TRUE(list.SetData(IfdKind::Ifd0, 0x0100, Bytes{5}));
  // Directory and tag must both match: 0x0100 exists in IFD0 but not in the Exif directory, so
  // nothing is set and the call returns false.
  EXPECT_FALSE(list.SetData(IfdKind::Exif, 0x0100, Bytes{5}));
  EXPECT_TRUE(list.SetDataAndCount(IfdKind::Ifd0, 0x0101, Bytes{1, 2, 3, 4}, 1));
  EXPECT_EQ(e[2].count, 1);
  list.Clear();
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace conveyor::formats
