#include "formats/BmpDecoder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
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

// A 24-bit bitmap whose pixels say where they are: B, G, R = x, y, x ^ y
// (low bytes), rows stored bottom-up or top-down. Its file header gives no
// size (0), so only its pixels can be missing.
Bytes Numbered(int width, int height, bool topDown) {
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  Bytes b(54 + stride * static_cast<std::size_t>(height), 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(topDown ? -height : height));
  b[26] = 1, b[28] = 24;
  for (int y = 0; y < height; ++y) {  // y counted from the top
    const int stored = topDown ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = &b[54 + stride * static_cast<std::size_t>(stored) + x * 3u];
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  return b;
}

// The rows are pulled from the file a block of rows at a time where they
// are wanted: a bottom-up file's blocks from its end backwards, each byte
// of the pixels read once, nothing read past the length the file is said
// to have, and the rows before a part missing from a file cut short while
// read are handed over.
TEST(BmpDecoder, RowsArePulledFromTheFileAsWanted) {
  constexpr int kWidth = 1000, kHeight = 1000;  // 3,000-byte rows: 349 to a block
  constexpr std::uint64_t kStride = 3000, kPixels = kStride * kHeight;
  constexpr int kBlockRows = static_cast<int>(kBmpReadBlock / kStride);
  const struct {
    const char* name;
    bool topDown;
    std::uint64_t cutAt;   // of the pixel bytes: where the bytes end while read (0: not cut)
    std::uint64_t length;  // of the pixel bytes: the length the file is said to have (0: all)
    int failingRead;       // the read that fails (0: none)
    std::optional<BmpError> error;
    int rowsGiven;
  } cases[] = {
      {"bottom-up", false, 0, 0, 0, std::nullopt, kHeight},
      {"top-down", true, 0, 0, 0, std::nullopt, kHeight},
      // The top rows, wanted first, are the ones missing.
      {"bottom-up, cut short in the middle of the rows", false, kPixels / 2 + 10, 0, 0,
       BmpError::Truncated, 0},
      {"top-down, cut short in the middle of the rows", true, kStride * 600 + 10, 0, 0,
       BmpError::Truncated, 600},
      // Bytes beyond the length it had when opened are never looked at.
      {"said to be shorter than it is now", true, 0, kStride * 600 + 10, 0, BmpError::Truncated, 0},
      {"a read error", true, 0, 0, 3, BmpError::ReadFailed, kBlockRows},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = Numbered(kWidth, kHeight, c.topDown);
    const std::span<const std::uint8_t> held =
        c.cutAt != 0 ? std::span(file).first(54 + c.cutAt) : std::span(file);
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;  // offset, size
    BmpFile source;
    source.length = c.length != 0 ? 54 + c.length : file.size();
    source.readAt = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::int64_t {
      reads.emplace_back(offset, into.size());
      if (static_cast<int>(reads.size()) == c.failingRead) return -1;
      return BmpInMemory(held).readAt(offset, into);
    };
    int next = kHeight - 1;  // the bottom-up number the next row must have
    int given = 0, wrong = 0;
    const auto decoded = DecodeBmpRows(
        source, [](const BmpInfo&) { return true; },
        [&](int row, const std::uint8_t* bgr) {
          EXPECT_EQ(row, next--);
          const int y = kHeight - 1 - row;  // from the top
          for (int x = 0; x < kWidth; ++x)
            wrong += bgr[x * 3] != static_cast<std::uint8_t>(x) ||
                     bgr[x * 3 + 1] != static_cast<std::uint8_t>(y) ||
                     bgr[x * 3 + 2] != static_cast<std::uint8_t>(x ^ y);
          ++given;
        });
    EXPECT_EQ(decoded ? std::nullopt : std::optional(decoded.error()), c.error);
    EXPECT_EQ(given, c.rowsGiven);
    EXPECT_EQ(wrong, 0);
    std::uint64_t read = 0;
    for (std::size_t i = 0; i < reads.size(); ++i) {
      const auto [offset, size] = reads[i];
      EXPECT_LE(offset + size, source.length) << "read " << i;
      if (i == 0) continue;  // the headers
      read += size;
      EXPECT_LE(size, kBmpReadBlock) << "read " << i;
      if (i > 1) {
        const auto [before, beforeSize] = reads[i - 1];
        // Each block right after the one before it in the file, or right before it.
        EXPECT_EQ(c.topDown ? before + beforeSize : offset + size, c.topDown ? offset : before)
            << "read " << i;
      }
    }
    if (!c.error) {
      EXPECT_EQ(read, kPixels);  // each byte once
      EXPECT_EQ(reads.size(), 1 + (kHeight + kBlockRows - 1) / kBlockRows);
      ASSERT_TRUE(decoded);
      // What decoding says it holds: a block and a row of output.
      EXPECT_EQ(decoded->decodeBytes, kStride * kBlockRows + kWidth * 3);
    }
  }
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
  auto rle8 = [](const Bytes& stream) {
    Bytes b = Palette8(false);
    b.resize(54 + 12);
    b[30] = 1;                                         // RLE8
    b[34] = static_cast<std::uint8_t>(stream.size());  // its size
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
  };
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
    const Bytes file = rle8(c.stream);
    const auto decoded = DecodeBmp(file);
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : Describe(decoded.error()));
    if (c.ok) {
      EXPECT_EQ(Bytes(decoded->bgr.begin(), decoded->bgr.begin() + 9), c.bottomRow);
      // Decoding holds its compressed bytes and its whole picture.
      EXPECT_EQ(decoded->info.decodeBytes, c.stream.size() + 3 * 2 * 3);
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
