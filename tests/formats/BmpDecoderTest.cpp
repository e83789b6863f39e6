/*
 * Checks the bitmap decoder against a suite of sample files and against small bitmaps built in
 * memory. The good samples are compared pixel by pixel with reference pictures, and all samples
 * are decoded both whole and row by row to show that the two ways agree. The built bitmaps start
 * from one valid file that helpers change at known byte offsets, which covers row order,
 * truncation, run-length streams and header limits. Decoded pixels are expected as B, G, R bytes,
 * bottom row first, without row padding.
 */
#include "formats/BmpDecoder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/Pnm.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
// Holds the folders g, q and b for good, questionable and bad files, and the folder with the
// reference pictures.
const fs::path kSuite = test::DataFile("bmpsuite");

// Directory order is unspecified, so the paths are sorted to keep runs comparable. Subfolders are
// not searched, and the extension must be lower case.
std::vector<fs::path> Files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".bmp") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Reference renderings shared by several files of the suite.
std::string ReferenceFor(const std::string& stem) {
  static const std::map<std::string, std::string> shared = {
      {"pal1wb", "pal1"},      {"pal4rle", "pal4"},
      {"pal8-0", "pal8"},      {"pal8nonsquare", "pal8nonsquare-e"},
      {"pal8os2", "pal8"},     {"pal8rle", "pal8"},
      {"pal8topdown", "pal8"}, {"pal8v4", "pal8"},
      {"pal8v5", "pal8"},      {"rgb16-565pal", "rgb16-565"},
      {"rgb16bfdef", "rgb16"}, {"rgb24pal", "rgb24"},
      {"rgb32", "rgb24"},      {"rgb32bf", "rgb24"},
      {"rgb32bfdef", "rgb24"},
  };
  // A stem without an entry has a rendering of its own: pal8rle gives pal8.png through the table,
  // and pal8 gives pal8.png by itself.
  const auto it = shared.find(stem);
  return (it == shared.end() ? stem : it->second) + ".png";
}

TEST(BmpDecoder, GoodFilesMatchTheirReferenceRenderings) {
  const auto files = Files(kSuite / "g");
  // A lower bound keeps the test from passing without having compared anything, should sample
  // files be missing.
  ASSERT_GE(files.size(), 27u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const auto decoded = DecodeBmp(test::ReadFileBytes(file));
    ASSERT_TRUE(decoded) << Describe(decoded.error());
    const auto reference =
        test::ReadPngWithNetpbm(kSuite / "reference" / ReferenceFor(file.stem().string()));
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_EQ(decoded->info.width, reference.width);
    ASSERT_EQ(decoded->info.height, reference.height);
    const auto& bgr = decoded->bgr;
    ASSERT_EQ(bgr.size(), reference.rgb.size());
    int worst = 0;
    const std::size_t stride = static_cast<std::size_t>(reference.width) * 3;
    for (int y = 0; y < reference.height; ++y)
      for (std::size_t i = 0; i < stride; i += 3) {
        // Picture row y is stored at height - 1 - y: in a picture 2 rows high, the top row y = 0
        // is our row 1. The index 2 - c below swaps B, G, R into the reference's R, G, B order.
        const auto* ours = &bgr[(reference.height - 1 - y) * stride + i];  // bottom-up B, G, R
        const auto* theirs = &reference.rgb[y * stride + i];
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(ours[2 - c] - theirs[c]));
      }
    // One step of difference per channel is accepted, which leaves room for different rounding
    // when colours of fewer bits are widened to 8.
    EXPECT_LE(worst, 1);
  }
}

// Row by row, top row first, the same pixels as the whole decoding, and
// the same refusals, for every file of the suite (good, questionable, bad).
TEST(BmpDecoder, RowsComeAsTheWholePictureHasThem) {
  int compared = 0;
  for (const char* folder : {"g", "q", "b"}) {
    for (const auto& file : Files(kSuite / folder)) {
      SCOPED_TRACE(file.filename().string());
      const Bytes bytes = test::ReadFileBytes(file);
      const auto whole = DecodeBmp(bytes);
      Bytes rows;
      std::size_t stride = 0;
      int next = -1;  // the bottom-up number the next row must have
      bool inOrder = true;
      const auto decoded = DecodeBmpRows(
          bytes, 0,
          [&](const BmpInfo& info) {
            // The header callback has to run before the first row: the row callback relies on the
            // stride, the buffer and the expected row number set here.
            stride = static_cast<std::size_t>(info.width) * 3;
            rows.assign(stride * static_cast<std::size_t>(info.height), 0);
            next = info.height - 1;
            return true;
          },
          [&](int row, const std::uint8_t* bgr) {
            // Rows arrive from the top, so the numbers fall: for 2 rows, 1 then 0, which leaves
            // next at -1. A skipped, repeated or surplus row clears inOrder, and it stays cleared.
            inOrder = inOrder && row == next--;
            std::copy_n(bgr, stride, &rows[static_cast<std::size_t>(row) * stride]);
          });
      ASSERT_EQ(decoded.has_value(), whole.has_value());
      if (!whole) {
        // A refused file must fail with the same error in both ways; there are no pixels to
        // compare, so it is not counted.
        EXPECT_EQ(decoded.error(), whole.error());
        continue;
      }
      EXPECT_TRUE(inOrder);
      EXPECT_EQ(next, -1);  // every row, once
      EXPECT_EQ(rows, Bytes(whole->bgr.begin(), whole->bgr.end()));
      ++compared;
    }
  }
  // Makes sure that enough files really reached the pixel comparison, since refused ones are
  // skipped above.
  EXPECT_GE(compared, 40);
}

TEST(BmpDecoder, QuestionableFilesDecodeOrAreRefusedCleanly) {
  const std::set<std::string> refused = {"pal1huffmsb", "pal8oversizepal", "rgb24jpeg",
                                         "rgb24png",    "rgb24rle24",      "rgba64"};
  for (const auto& file : Files(kSuite / "q")) {
    SCOPED_TRACE(file.filename().string());
    const auto decoded = DecodeBmp(test::ReadFileBytes(file));
    // Works in both directions: a listed file that decodes fails the test just as an unlisted one
    // that is refused.
    EXPECT_EQ(decoded.has_value(), !refused.count(file.stem().string()));
    if (decoded) {
      EXPECT_EQ(decoded->bgr.size(),
                static_cast<std::size_t>(decoded->info.width) * decoded->info.height * 3);
    }
  }
}

TEST(BmpDecoder, BadFilesAreRefused) {
  const auto files = Files(kSuite / "b");
  ASSERT_GE(files.size(), 20u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const Bytes bytes = test::ReadFileBytes(file);
    EXPECT_FALSE(DecodeBmp(bytes).has_value());
  }
}

// A small bitmap: 8-bit palette, 3 x 2, optional top-down rows.
Bytes Palette8(bool topDown) {
  // The first 22 bytes: the pixel offset at byte 10 is 54 bytes of headers plus 12 of palette, the
  // header size 40 is at 14 and the width 3 at 18. The file size at byte 2 stays 0, and the
  // decoder accepts that.
  Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54 + 12, 0, 0, 0, 40, 0, 0, 0, 3, 0, 0, 0};
  const std::int32_t height = topDown ? -2 : 2;
  // Height goes in as four little-endian bytes at offset 22. A negative one marks top-down rows:
  // -2 becomes FE FF FF FF.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(height >> (8 * i)));
  b.insert(b.end(),
           {1, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
  b.insert(b.end(), {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0});  // red, green, blue (B, G, R, 0)
  b.insert(b.end(), {0, 1, 2, 0, 2, 1, 0, 0});                    // two rows of 3, padded to 4
  return b;
}

// Both files store the same rows, 0 1 2 and then 2 1 0, and differ in the sign of the height
// alone. The output is bottom-up either way, so the top-down file must come out with its second
// stored row first.
TEST(BmpDecoder, RowOrderAndPalette) {
  const auto bottomUp = DecodeBmp(Palette8(false));
  const auto topDown = DecodeBmp(Palette8(true));
  ASSERT_TRUE(bottomUp && topDown);
  // Stored first row: red, green, blue. Bottom-up, it is the picture's bottom row.
  EXPECT_EQ(Bytes(bottomUp->bgr.begin(), bottomUp->bgr.end()),
            (Bytes{0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(Bytes(topDown->bgr.begin(), topDown->bgr.end()),
            (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0}));
  EXPECT_TRUE(topDown->info.topDown);
  EXPECT_EQ(bottomUp->info.bitsPerPixel, 8);
}

TEST(BmpDecoder, EveryTruncationIsRefused) {
  const Bytes full = Palette8(false);
  // The full file has 74 bytes: 54 of headers, 12 of palette and 8 of pixels. The last byte is
  // mere row padding, yet a file without it must be refused as well.
  for (std::size_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(DecodeBmp(std::span(full).first(size)).has_value());
  }
  EXPECT_TRUE(DecodeBmp(full).has_value());
}

TEST(BmpDecoder, RleStreams) {
  // Keeps headers and palette, drops the 8 plain pixel bytes and appends the stream. The size is
  // written as a single byte, so a stream must stay below 256 bytes.
  auto rle8 = [](const Bytes& stream) {
    Bytes b = Palette8(false);
    b.resize(54 + 12);
    b[30] = 1;                                         // RLE8
    b[34] = static_cast<std::uint8_t>(stream.size());  // its size
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
  };
  // In the first stream 3,1 is a run of three pixels of index 1, 0,0 ends the row and 0,1 ends the
  // picture. In the second, 0,3 announces three literal indexes, followed by a zero that pads them
  // to an even count. In the third, 0,2,2,0 moves two pixels right, so 1,0 paints the third pixel
  // red and the two skipped ones stay black. The refused streams each break one limit of the 3 x 2
  // picture, its 3 colours or the stream's length.
  const struct {
    const char* name;
    Bytes stream;
    bool ok;
    Bytes bottomRow;  // B, G, R of the 3 pixels of the first stored row
  } cases[] = {
      {"encoded runs", {3, 1, 0, 0, 3, 2, 0, 1}, true, {0, 255, 0, 0, 255, 0, 0, 255, 0}},
      {"absolute run, padded",
       {0, 3, 2, 1, 0, 0, 0, 0, 3, 0, 0, 1},
       true,
       {255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"delta leaves black", {0, 2, 2, 0, 1, 0, 0, 1}, true, {0, 0, 0, 0, 0, 0, 0, 0, 255}},
      {"run past the row", {4, 1, 0, 1}, false, {}},
      {"delta past the picture", {0, 2, 9, 9, 0, 1}, false, {}},
      {"index past the palette", {1, 7, 0, 1}, false, {}},
      {"stream cut short", {3, 1, 0}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeBmp(rle8(c.stream));
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : Describe(decoded.error()));
    if (c.ok) {
      EXPECT_EQ(Bytes(decoded->bgr.begin(), decoded->bgr.begin() + 9), c.bottomRow);
    }
  }
}

TEST(BmpDecoder, HeaderChecks) {
  // Overwrites bytes in place, so the file keeps its length and the changed field is its one
  // fault.
  auto with = [](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    Bytes b = Palette8(false);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
  };
  // Offsets are from the start of the file: 14 header size, 18 width, 26 planes, 28 depth, 30
  // compression, 46 colour count. The low byte comes first, so 2C 01 is 300, more than 8 bits can
  // index, and 01 80 is a width of 32769. The declared size at offset 2 becomes 65535 against 74
  // real bytes.
  const struct {
    const char* name;
    Bytes file;
    BmpError error;
  } cases[] = {
      {"not BM", with(0, {'B', 'A'}), BmpError::NotBitmap},
      {"header size 41", with(14, {41}), BmpError::BadHeader},
      {"zero width", with(18, {0}), BmpError::BadHeader},
      {"two planes", with(26, {2}), BmpError::BadHeader},
      {"depth 7", with(28, {7}), BmpError::BadHeader},
      {"jpeg inside", with(30, {4}), BmpError::Unsupported},
      {"300 colours at 8 bits", with(46, {0x2C, 0x01}), BmpError::BadHeader},
      {"wider than the limit", with(18, {0x01, 0x80, 0, 0}), BmpError::TooLarge},
      {"declared size past the file", with(2, {0xFF, 0xFF, 0, 0}), BmpError::Truncated},
      {"pixels inside the headers", with(10, {20}), BmpError::BadHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = DecodeBmp(c.file);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace conveyor::formats
