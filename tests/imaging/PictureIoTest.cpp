#include "imaging/PictureIo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "formats/BmpDecoder.h"
#include "formats/ByteOrder.h"
#include "formats/JpegReader.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "imaging/SourceDecoder.h"
#include "imaging/decoders/Decoders.h"
#include "support/CmykJpeg.h"
#include "support/JpegSegments.h"
#include "support/LibjpegEncode.h"
#include "support/PictureFiles.h"
#include "support/Pnm.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;
const fs::path kData = test::DataFile("");

std::size_t Stride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

Picture Gradient(int width, int height) {
  Picture p = CreatePicture(width, height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* px = p.row(y) + x * 3;
      px[0] = static_cast<std::uint8_t>(x * 255 / width);
      px[1] = static_cast<std::uint8_t>(y * 255 / height);
      px[2] = 100;
    }
  return p;
}

void WriteJpeg(const fs::path& path, const Picture& p, int quality = 90) {
  ASSERT_TRUE(test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, quality));
}

TEST(PictureIo, InfoWithoutDecoding) {
  test::TempDir dir;
  WriteJpeg(dir / "a.jpg", Gradient(300, 200));
  const struct {
    fs::path path;
    int width, height, bits;
  } cases[] = {
      {dir / "a.jpg", 300, 200, 24},
      {kData / "bmpsuite/g/pal8.bmp", 127, 64, 8},
      {kData / "bmpsuite/g/pal8topdown.bmp", 127, 64, 8},
      {kData / "bmpsuite/g/rgb16.bmp", 127, 64, 16},
      {kData / "camera/Canon_40D.jpg", 100, 68, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto info = ReadPictureInfo(c.path);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_EQ(info->bitsPerPixel, c.bits);
  }
  EXPECT_EQ(ReadPictureInfo(dir / "missing.jpg").error(), kErrorFileNotFound);
  test::WriteFileBytes(dir / "text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(ReadPictureInfo(dir / "text.jpg").error(), kErrorInvalidFormat);
  EXPECT_EQ(LoadPicture(dir / "text.jpg").error(), kErrorInvalidFormat);
  EXPECT_FALSE(LoadPicture(kData / "bmpsuite/b/shortfile.bmp").has_value());
}

// Headers beyond the first read: a JPEG whose frame header follows 300 KiB
// of APP segments, and a bitmap larger than the first read.
TEST(PictureIo, InfoOfLargeFiles) {
  test::TempDir dir;
  WriteJpeg(dir / "small.jpg", Gradient(120, 80));
  Bytes jpeg = test::ReadFileBytes(dir / "small.jpg");
  Bytes padded(jpeg.begin(), jpeg.begin() + 2);
  for (int i = 0; i < 5; ++i) {
    padded.insert(padded.end(), {0xFF, 0xE2, 0xEA, 0x62});  // APP2 of 60,000 bytes
    padded.insert(padded.end(), 60'000 - 2, static_cast<std::uint8_t>(i));
  }
  padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
  test::WriteFileBytes(dir / "padded.jpg", padded);
  ASSERT_EQ(test::SaveBmpFile(dir / "big.bmp", Gradient(400, 300)), kImagingOk);
  for (const auto& [name, width, height] :
       {std::tuple{"padded.jpg", 120, 80}, std::tuple{"big.bmp", 400, 300}}) {
    SCOPED_TRACE(name);
    const auto info = ReadPictureInfo(dir / name);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->width, width);
    EXPECT_EQ(info->height, height);
  }
}

// One open, the head first, the rest on demand, the same bytes as the file
// whatever its kind (a pipe has no known length).
TEST(PictureIo, SourceFileReadsTheHeadThenTheRest) {
  test::TempDir dir;
  Bytes large(SourceFile::kHeadBytes + 12'345);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  test::WriteFileBytes(dir / "large", large);
  test::WriteFileBytes(dir / "small", Bytes{1, 2, 3});
  test::WriteFileBytes(dir / "empty", Bytes{});
  for (const auto& [name, bytes] : {std::pair{"large", large}, std::pair{"small", Bytes{1, 2, 3}},
                                    std::pair{"empty", Bytes{}}}) {
    SCOPED_TRACE(name);
    SourceFile file;
    ASSERT_EQ(file.Open(dir / name), kImagingOk);
    const std::size_t head = std::min(bytes.size(), SourceFile::kHeadBytes);
    EXPECT_EQ(Bytes(file.Bytes().begin(), file.Bytes().end()),
              Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head)));
    EXPECT_EQ(file.Complete(), bytes.size() < SourceFile::kHeadBytes);
    ASSERT_EQ(file.ReadAll(), kImagingOk);
    EXPECT_TRUE(file.Complete());
    EXPECT_EQ(Bytes(file.Bytes().begin(), file.Bytes().end()), bytes);
  }

  SourceFile missing;
  EXPECT_EQ(missing.Open(dir / "no-such-file"), kErrorFileNotFound);
}

// Only regular files are read, and only as far as the picture needs: a
// FIFO is refused without waiting for a writer, a bitmap's pixels are
// read where its rows are wanted and never held, a JPEG is streamed, and
// a file that grows while read is taken as it was opened.
TEST(PictureIo, SourceFileReadsOnlyWhatThePictureNeeds) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  SourceFile fifo;
  EXPECT_EQ(fifo.Open(dir / "fifo.jpg"), kErrorFileNotFound);

  // A 400 x 300 bitmap followed by 8 MiB of something else.
  ASSERT_EQ(test::SaveBmpFile(dir / "tail.bmp", Gradient(400, 300)), kImagingOk);
  const std::uintmax_t bitmap = fs::file_size(dir / "tail.bmp");
  fs::resize_file(dir / "tail.bmp", bitmap + (8u << 20));
  SourceFile withTail;
  ASSERT_EQ(withTail.Open(dir / "tail.bmp"), kImagingOk);
  ASSERT_EQ(withTail.ReadForPicture(), kImagingOk);
  ASSERT_GT(bitmap, SourceFile::kHeadBytes);
  EXPECT_EQ(withTail.Bytes().size(), SourceFile::kHeadBytes);
  const auto loaded = LoadPicture(dir / "tail.bmp");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->width, 400);

  // A bitmap whose pixels end early is cut short.
  fs::resize_file(dir / "tail.bmp", bitmap - 100);
  EXPECT_EQ(LoadPicture(dir / "tail.bmp").error(), kErrorCorrupt);

  // A JPEG is decoded while read: only its head is held.
  WriteJpeg(dir / "big.jpg", Gradient(1600, 1200), 95);
  SourceFile jpeg;
  ASSERT_EQ(jpeg.Open(dir / "big.jpg"), kImagingOk);
  const auto resized = LoadPictureResized(jpeg, 200, 150, 200, 150);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_LE(jpeg.Bytes().size(), SourceFile::kHeadBytes);

  // Growth after the open is not read.
  test::WriteFileBytes(dir / "grows", Bytes(100, 7));
  SourceFile grows;
  ASSERT_EQ(grows.Open(dir / "grows"), kImagingOk);
  {
    std::FILE* more = std::fopen((dir / "grows").c_str(), "ab");
    ASSERT_NE(more, nullptr);
    std::fputs("more bytes", more);
    std::fclose(more);
  }
  ASSERT_EQ(grows.ReadAll(), kImagingOk);
  EXPECT_EQ(grows.Bytes().size(), 100u);
}

// A read at an offset gives what the file had there when it was opened,
// and no more: bytes added since are not read, and a file cut short since
// gives a short count.
TEST(PictureIo, SourceFileReadAtKeepsToTheLengthWhenOpened) {
  test::TempDir dir;
  Bytes bytes(100);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  test::WriteFileBytes(dir / "f", bytes);
  SourceFile file;
  ASSERT_EQ(file.Open(dir / "f"), kImagingOk);
  const struct {
    const char* name;
    std::uintmax_t lengthNow;  // grown or cut short after the open
    std::uint64_t offset;
    std::size_t size, count;
  } cases[] = {
      {"inside", 100, 10, 20, 20},
      {"across the end", 100, 90, 20, 10},
      {"at the end", 100, 100, 5, 0},
      {"past the end", 100, 200, 5, 0},
      {"grown since: across the old end", 150, 90, 40, 10},
      {"grown since: past the old end", 150, 120, 10, 0},
      {"cut short since: across the new end", 60, 50, 20, 10},
      {"cut short since: past the new end", 60, 70, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::resize_file(dir / "f", c.lengthNow);  // grows with zeros
    Bytes into(c.size, 0xEE);
    const auto count = file.ReadAt(c.offset, into);
    ASSERT_TRUE(count) << count.error();
    ASSERT_EQ(*count, c.count);
    EXPECT_TRUE(std::equal(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(c.count),
                           bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    EXPECT_TRUE(std::all_of(into.begin() + static_cast<std::ptrdiff_t>(c.count), into.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
  }
  EXPECT_EQ(file.Length(), 100u);
  EXPECT_EQ(SourceFile().ReadAt(0, std::span<std::uint8_t>()).error(), kErrorFileRead);
}

// The same bitmap with its rows stored top-down.
Bytes TopDownCopy(const Bytes& bottomUp) {
  const std::int32_t width = static_cast<std::int32_t>(formats::LoadLE32(bottomUp, 18));
  const std::int32_t height = static_cast<std::int32_t>(formats::LoadLE32(bottomUp, 22));
  const std::size_t offset = formats::LoadLE32(bottomUp, 10);
  const std::size_t stride = Stride(width);
  Bytes topDown = bottomUp;
  formats::StoreLE32(topDown, 22, static_cast<std::uint32_t>(-height));
  for (int y = 0; y < height; ++y)
    std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>(offset + stride * y), stride,
                topDown.begin() + static_cast<std::ptrdiff_t>(offset + stride * (height - 1 - y)));
  return topDown;
}

// A bitmap's rows are read from the file as it was when opened, top row
// first: bytes added after the open are not read, and one cut short while
// it is read hands over the rows before the missing part, then is cut
// short. One already short when opened is refused before any row.
TEST(PictureIo, BitmapRowsAreReadFromTheFileAsOpened) {
  constexpr int kWidth = 600, kHeight = 1000;  // 1,800-byte rows: two blocks
  constexpr std::uintmax_t kHeaders = 54, kStride = 1800;
  const Picture picture = Gradient(kWidth, kHeight);
  test::TempDir dir;
  ASSERT_EQ(test::SaveBmpFile(dir / "bottom-up.bmp", picture), kImagingOk);
  const Bytes bottomUp = test::ReadFileBytes(dir / "bottom-up.bmp");
  ASSERT_EQ(bottomUp.size(), kHeaders + kStride * kHeight);
  enum Change { kNone, kGrowsAfterOpen, kCutAfterOpen, kCutBeforeOpen, kRestoredAfterOpen };
  const std::uintmax_t cut = kHeaders + kStride * 700 + 5;
  const struct {
    const char* name;
    bool topDown;
    Change change;
    int code;
    int rowsGiven;
  } cases[] = {
      {"bottom-up", false, kNone, kImagingOk, kHeight},
      {"top-down", true, kNone, kImagingOk, kHeight},
      {"grows after the open", false, kGrowsAfterOpen, kImagingOk, kHeight},
      {"top-down, cut short while read", true, kCutAfterOpen, kErrorCorrupt, 700},
      // Its top rows, wanted first, are the ones missing.
      {"bottom-up, cut short while read", false, kCutAfterOpen, kErrorCorrupt, 0},
      {"cut short when opened", true, kCutBeforeOpen, kErrorCorrupt, 0},
      {"cut short when opened, made whole after", true, kRestoredAfterOpen, kErrorCorrupt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "p.bmp";
    const Bytes whole = c.topDown ? TopDownCopy(bottomUp) : bottomUp;
    test::WriteFileBytes(path, whole);
    if (c.change == kCutBeforeOpen || c.change == kRestoredAfterOpen) fs::resize_file(path, cut);
    SourceFile file;
    ASSERT_EQ(file.Open(path), kImagingOk);
    // A file shorter than its header says is refused when opened.
    const auto decoder = OpenDecoder(file);
    if (c.change == kGrowsAfterOpen) fs::resize_file(path, whole.size() + 5000);
    if (c.change == kCutAfterOpen) fs::resize_file(path, cut);
    if (c.change == kRestoredAfterOpen) {  // the missing bytes appended to the opened file
      std::ofstream more(path, std::ios::binary | std::ios::app);
      more.write(reinterpret_cast<const char*>(whole.data() + cut),
                 static_cast<std::streamsize>(whole.size() - cut));
      ASSERT_TRUE(more.flush());
    }
    bool started = false;
    int next = kHeight - 1, wrong = 0;
    const int code = !decoder ? decoder.error()
                              : (*decoder)->DecodeRows(
                                    8, kWhite,
                                    {[&](int width, int height) {
                                       started = true;
                                       return width == kWidth && height == kHeight;
                                     },
                                     [&](int row, const std::uint8_t* bgr) {
                                       wrong += row != next-- || !std::equal(bgr, bgr + kWidth * 3,
                                                                             picture.row(row));
                                     }},
                                    {});
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(kHeight - 1 - next, c.rowsGiven);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(started, c.change != kCutBeforeOpen && c.change != kRestoredAfterOpen);
    EXPECT_EQ(file.Bytes().size(), std::min<std::size_t>(SourceFile::kHeadBytes, file.Length()));
  }
}

// Every file of the BMP Suite (good, questionable, bad), read from the file
// a block of rows at a time, gives the rows of the whole decoding in
// memory, top row first, each once, and is refused as that one is.
TEST(PictureIo, BmpSuiteRowsFromTheFileAreTheWholePicture) {
  int compared = 0, refused = 0;
  for (const char* folder : {"g", "q", "b"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kData / "bmpsuite" / folder))
      if (e.path().extension() == ".bmp") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      SCOPED_TRACE(path.filename().string());
      const auto whole = formats::DecodeBmp(test::ReadFileBytes(path));
      SourceFile file;
      ASSERT_EQ(file.Open(path), kImagingOk);
      Bytes rows;
      std::size_t stride = 0;
      int next = -1;  // the bottom-up number the next row must have
      bool inOrder = true;
      const auto decoder = OpenDecoder(file);
      const int code =
          !decoder ? decoder.error()
                   : (*decoder)->DecodeRows(
                         8, kWhite,
                         {[&](int width, int height) {
                            stride = static_cast<std::size_t>(width) * 3;
                            rows.assign(stride * static_cast<std::size_t>(height), 0);
                            next = height - 1;
                            return true;
                          },
                          [&](int row, const std::uint8_t* bgr) {
                            inOrder = inOrder && row == next--;
                            std::copy_n(bgr, stride, &rows[static_cast<std::size_t>(row) * stride]);
                          }},
                         {});
      const auto loaded = LoadPicture(path);  // the whole path, from the file too
      if (!whole) {
        EXPECT_EQ(code, decoders::BmpErrorCode(whole.error()));
        EXPECT_EQ(loaded ? kImagingOk : loaded.error(), decoders::BmpErrorCode(whole.error()));
        ++refused;
        continue;
      }
      ASSERT_EQ(code, kImagingOk);
      EXPECT_TRUE(inOrder);
      EXPECT_EQ(next, -1);  // every row, once
      EXPECT_EQ(rows, Bytes(whole->bgr.begin(), whole->bgr.end()));
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_TRUE(std::ranges::equal(loaded->bgr, whole->bgr));
      ++compared;
    }
  }
  EXPECT_GE(compared, 40);
  EXPECT_GE(refused, 20);
}

// A large bitmap converts while the source holds no more than its head:
// its pixels are never held, and what decoding holds beside them is a
// block of rows and a row of output.
TEST(PictureIo, LargeBitmapConvertsHoldingOnlyItsHead) {
  constexpr int kSide = 4096;  // a 48 MiB file
  const Picture picture = Gradient(kSide, kSide);
  test::TempDir dir;
  ASSERT_EQ(test::SaveBmpFile(dir / "large.bmp", picture), kImagingOk);
  SourceFile file;
  ASSERT_EQ(file.Open(dir / "large.bmp"), kImagingOk);
  const auto decoder = OpenDecoder(file);
  ASSERT_TRUE(decoder) << decoder.error();
  const std::uint64_t row = kSide * 3;
  EXPECT_LE((*decoder)->DecodeNeed(8), formats::kBmpReadBlock + 2 * row);
  const auto reduced = LoadPictureResized(**decoder, 640, 480, 640, 480);
  ASSERT_TRUE(reduced) << reduced.error();
  EXPECT_EQ(reduced->bgr, ResizePicture(picture, 640, 480).bgr);
  EXPECT_LE(file.HeldBytes(), SourceFile::kHeadBytes);
}

// Whether the bytes held reach the end of a JPEG's first scan header,
// walking its segments as libjpeg does.
TEST(PictureIo, JpegHeadersHeldWalksToTheFirstScan) {
  const struct {
    const char* what;
    Bytes bytes;
    bool held;
  } cases[] = {
      {"a scan header at once", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, true},
      {"behind an APP0",
       {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 1, 2, 0xFF, 0xDA, 0x00, 0x03, 9},
       true},
      {"fill bytes and a marker without length",
       {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xDA, 0x00, 0x02},
       true},
      {"the scan header cut short", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 2, 3}, false},
      {"an APP segment longer than held", {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}, false},
      {"an end before any scan", {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02}, false},
      {"no JPEG", {'B', 'M', 0xFF, 0xDA, 0x00, 0x02}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(formats::JpegHeadersHeld(c.bytes), c.held) << c.what;
}

// A JPEG whose APP segments push its frame header past the head is read on
// until it is held, its headers parsed by libjpeg once; one pushed past
// the farthest a frame header may lie is refused without reading on.
TEST(PictureIo, JpegHeadersBehindLargeSegments) {
  test::TempDir dir;
  WriteJpeg(dir / "plain.jpg", Gradient(64, 48));
  const Bytes plain = test::ReadFileBytes(dir / "plain.jpg");
  const auto padded = [&](std::size_t segments) {
    Bytes bytes(plain.begin(), plain.begin() + 2);
    for (std::size_t i = 0; i < segments; ++i) {
      bytes.insert(bytes.end(), {0xFF, 0xEB, 0xFF, 0xFF});  // APP11, 65535 bytes
      bytes.resize(bytes.size() + 0xFFFD, static_cast<std::uint8_t>(i));
    }
    bytes.insert(bytes.end(), plain.begin() + 2, plain.end());
    return bytes;
  };
  test::WriteFileBytes(dir / "far.jpg", padded(6));  // ~390 KiB of segments
  const unsigned long reads = formats::JpegHeaderReads();
  SourceFile far;
  ASSERT_EQ(far.Open(dir / "far.jpg"), kImagingOk);
  const auto info = ReadPictureInfo(far);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(std::pair(info->width, info->height), std::pair(64, 48));
  EXPECT_EQ(formats::JpegHeaderReads() - reads, 1u);
  EXPECT_GT(far.Bytes().size(), SourceFile::kHeadBytes);
  EXPECT_TRUE(formats::JpegHeadersHeld(far.Bytes()));
  const auto loaded = LoadPicture(dir / "far.jpg");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->width, 64);

  const std::size_t tooMany = SourceFile::kMaxJpegHeaders / 0x10001 + 1;
  test::WriteFileBytes(dir / "too-far.jpg", padded(tooMany));
  SourceFile tooFar;
  ASSERT_EQ(tooFar.Open(dir / "too-far.jpg"), kImagingOk);
  EXPECT_EQ(ReadPictureInfo(tooFar).error(), kErrorInvalidFormat);
  EXPECT_LE(tooFar.Bytes().size(), SourceFile::kMaxJpegHeaders);
  EXPECT_EQ(LoadPicture(dir / "too-far.jpg").error(), kErrorInvalidFormat);
}

TEST(PictureIo, JpegDecodesAtTheSmallestSufficientDctScale) {
  test::TempDir dir;
  const Picture source = Gradient(400, 300);
  WriteJpeg(dir / "g.jpg", source, 95);
  const struct {
    int minWidth, minHeight, width, height;
  } cases[] = {
      {0, 0, 400, 300},      // full size
      {50, 10, 50, 38},      // 1/8
      {51, 10, 100, 75},     // 2/8
      {250, 180, 250, 188},  // 5/8
      {400, 300, 400, 300},  // 8/8
      {640, 480, 400, 300},  // never larger than stored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
    const auto p = LoadPicture(dir / "g.jpg", c.minWidth, c.minHeight);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->width, c.width);
    EXPECT_EQ(p->height, c.height);
    EXPECT_EQ(p->bgr.size(), static_cast<std::size_t>(c.width) * c.height * 3);
  }
  // Full size: close to what was encoded, rows the right way up.
  const auto full = LoadPicture(dir / "g.jpg");
  ASSERT_TRUE(full);
  long total = 0;
  for (std::size_t i = 0; i < source.bgr.size(); ++i)
    total += std::abs(full->bgr[i] - source.bgr[i]);
  EXPECT_LT(static_cast<double>(total) / static_cast<double>(source.bgr.size()), 3.0);
}

// A reduction that libjpeg would start with a scaled inverse DCT of 5/8 to
// 7/8 (plain C in libjpeg-turbo) decodes whole instead and leaves the rest
// to the area reduction: the same bytes as reducing the 8/8 decode. Other
// scales, and sizes taken as decoded, keep the smallest sufficient scale.
TEST(PictureIo, JpegReductionsDecodeAtAFastScale) {
  test::TempDir dir;
  WriteJpeg(dir / "g.jpg", Gradient(400, 300), 95);
  const struct {
    int width, height;
    int smallest, decodedAt;  // DCT scales n/8
  } cases[] = {
      {240, 180, 5, 8},                    // 5/8 is 250 x 188
      {270, 200, 6, 8},                    // 6/8 is 300 x 225
      {320, 240, 7, 8},                    // 7/8 is 350 x 263
      {360, 270, 8, 8}, {180, 135, 4, 4},  // a vectorised scale: kept
      {40, 30, 1, 1},   {250, 188, 5, 5},  // 5/8 exactly: no reduction, taken as decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    SourceFile file;
    ASSERT_EQ(file.Open(dir / "g.jpg"), kImagingOk);
    auto decoder = OpenDecoder(file);
    ASSERT_TRUE(decoder);
    EXPECT_EQ((*decoder)->ScaleFor(c.width, c.height), c.smallest);
    EXPECT_EQ(ResizedScale(**decoder, c.width, c.height, c.width, c.height), c.decodedAt);
    const auto resized = LoadPictureResized(**decoder, c.width, c.height, c.width, c.height);
    ASSERT_TRUE(resized) << resized.error();
    const auto decoded =
        LoadPicture(dir / "g.jpg", c.decodedAt == 8 ? 0 : c.width, c.decodedAt == 8 ? 0 : c.height);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->width, (400 * c.decodedAt + 7) / 8);
    const Picture expected = ResizePicture(*decoded, c.width, c.height);
    EXPECT_TRUE(resized->bgr == expected.bgr);
  }
}

// A colourful picture whose chroma changes from row to row, so that
// upsampling across a band's edge shows.
std::vector<std::uint8_t> Colourful(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>((x * (c + 3) + y * (7 - 2 * c) + (x * y) % (31 + c)) & 255);
  return rgb;
}

// Sampling factors of the first component, restart markers every `rows`
// MCU rows or every `mcus` MCUs; progressive or not.
Bytes RestartJpeg(int width, int height, int h, int v, int rows, int mcus = 0,
                  bool progressive = false) {
  return test::EncodeWithLibjpeg(width, height, 3, JCS_RGB, Colourful(width, height),
                                 [&](jpeg_compress_struct& c) {
                                   c.comp_info[0].h_samp_factor = h;
                                   c.comp_info[0].v_samp_factor = v;
                                   c.restart_in_rows = rows;
                                   c.restart_interval = static_cast<unsigned>(mcus);
                                   if (progressive) jpeg_simple_progression(&c);
                                 });
}

// Which JPEGs are cut into bands at their restart markers, and that a
// band's own JPEG decodes to the same rows as the whole picture's.
TEST(PictureIo, JpegRestartsAtEveryMcuRow) {
  const struct {
    const char* what;
    Bytes jpeg;
    bool bands;
    int mcuHeight;
    bool smoothRows;
  } cases[] = {
      {"4:2:0, a marker a row", RestartJpeg(200, 150, 2, 2, 1), true, 16, true},
      {"4:2:2, a marker a row", RestartJpeg(200, 150, 2, 1, 1), true, 8, false},
      {"4:4:4, a marker every 5 MCUs", RestartJpeg(200, 150, 1, 1, 0, 5), true, 8, false},
      {"a marker every 2 rows", RestartJpeg(200, 150, 2, 2, 2), false, 0, false},
      {"a marker every 3 MCUs of 13 a row", RestartJpeg(200, 150, 2, 2, 0, 3), false, 0, false},
      {"no markers", RestartJpeg(200, 150, 2, 2, 0), false, 0, false},
      {"progressive", RestartJpeg(200, 150, 2, 2, 1, 0, true), false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(formats::JpegRestartsAtRows(c.jpeg), c.bands);
    const auto layout = formats::FindJpegRestarts(c.jpeg);
    ASSERT_EQ(layout.has_value(), c.bands);
    if (!layout) continue;
    EXPECT_EQ(layout->mcuHeight, c.mcuHeight);
    EXPECT_EQ(layout->smoothRows, c.smoothRows);
    EXPECT_EQ(layout->mcuRows, (150 + c.mcuHeight - 1) / c.mcuHeight);
    const auto whole = formats::DecodeJpeg(c.jpeg, 8);
    ASSERT_TRUE(whole);
    // Rows inside a band (an MCU row in from its edges) are the whole's.
    const int first = 3, end = layout->mcuRows;  // the last band reaches the bottom
    const auto band = formats::DecodeJpeg(formats::JpegBand(c.jpeg, *layout, first, end), 8);
    ASSERT_TRUE(band);
    ASSERT_EQ(band->height, 150 - first * c.mcuHeight);
    const std::size_t rowBytes = 200 * 3;
    for (int y = first * c.mcuHeight + (c.smoothRows ? c.mcuHeight : 0); y < 150; ++y) {
      const auto* a = whole->bgr.data() + static_cast<std::size_t>(150 - 1 - y) * rowBytes;
      const auto* b =
          band->bgr.data() +
          static_cast<std::size_t>(band->height - 1 - (y - first * c.mcuHeight)) * rowBytes;
      ASSERT_TRUE(std::equal(a, a + rowBytes, b)) << "row " << y;
    }
  }
  // A marker out of order, or one missing: decoded whole.
  Bytes broken = RestartJpeg(200, 150, 2, 2, 1);
  const auto layout = formats::FindJpegRestarts(broken);
  ASSERT_TRUE(layout);
  broken[layout->rowStart[4] - 1] ^= 1;  // RST3 becomes RST2
  EXPECT_FALSE(formats::FindJpegRestarts(broken));
}

// A band's coded data is served as read, its restart markers numbered anew
// from 0, however the reads cut it: a 0xFF at the end of one read still
// marks the next read's first byte, fill bytes before a marker are kept,
// and a stuffed 0x00 is left alone.
TEST(PictureIo, JpegBandInputNumbersItsMarkersAnewAcrossReads) {
  // SOI, then a frame header as far as its height (which the band rewrites).
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00};
  const Bytes coded = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD5, 0x56, 0xFF,
                       0xFF, 0xD3, 0xFF, 0xD7, 0x77, 0xFF, 0x00, 0xFF};
  Bytes file = head;
  file.insert(file.end(), coded.begin(), coded.end());
  formats::JpegRestarts layout;
  layout.width = 16;
  layout.height = 16;
  layout.mcuHeight = 16;
  layout.mcuRows = 1;
  layout.sofAt = 2;
  layout.headerEnd = head.size();
  layout.dataEnd = file.size() - 1;  // the last 0xFF is the EOI's
  layout.rowStart = {head.size()};
  const formats::JpegReadAt read = [&](std::uint64_t at, std::uint8_t* into, std::size_t size) {
    const std::size_t n = std::min<std::size_t>(size, file.size() - at);
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, into);
    return n;
  };
  const Bytes expected = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF,
                          0xD1, 0xFF, 0xD2, 0x77, 0xFF, 0x00, 0xFF, 0xD9};
  for (const std::size_t capacity : {2, 3, 5, 64}) {
    SCOPED_TRACE("reads of " + std::to_string(capacity));
    std::vector<std::uint8_t> header;
    const formats::JpegInput input = formats::JpegBandInput(file, layout, 0, 1, read, header);
    EXPECT_EQ(header.size(), head.size());
    Bytes served, piece(capacity);
    while (const std::size_t n = input.more(piece.data(), piece.size()))
      served.insert(served.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(served, expected);
  }
}

// Decoded in bands on several cores, the reduction makes the same bytes as
// one stream on one core, whatever the sampling and however the bands fall
// on the picture's MCU rows (its height no whole number of them).
TEST(PictureIo, JpegBandsReduceAsOneStreamDoes) {
  test::TempDir dir;
  const struct {
    int h, v, width, height, dw, dh;
  } cases[] = {
      {2, 2, 400, 300, 240, 180},
      {2, 1, 400, 300, 240, 180},
      {2, 2, 640, 470, 600, 440},
      {1, 1, 300, 500, 200, 333},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.v) + " " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    test::WriteFileBytes(dir / "r.jpg", RestartJpeg(c.width, c.height, c.h, c.v, 1));
    const auto banded = LoadPictureResized(dir / "r.jpg", c.dw, c.dh, c.dw, c.dh);
    ASSERT_TRUE(banded) << banded.error();
    const OneThreadOnly alone;
    const auto streamed = LoadPictureResized(dir / "r.jpg", c.dw, c.dh, c.dw, c.dh);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_TRUE(banded->bgr == streamed->bgr);
  }
}

TEST(PictureIo, GrayscaleJpegComesOutAsBgr) {
  test::TempDir dir;
  // cjpeg, an independent encoder, writes a one-component JPEG.
  const Picture source = Gradient(64, 32);
  std::string ppm = "P6\n64 32\n255\n";
  for (int y = 31; y >= 0; --y)
    for (int x = 0; x < 64; ++x) {
      const std::uint8_t* px = source.row(y) + x * 3;
      ppm += static_cast<char>(px[2]);
      ppm += static_cast<char>(px[1]);
      ppm += static_cast<char>(px[0]);
    }
  test::WriteFileBytes(dir / "g.ppm", Bytes(ppm.begin(), ppm.end()));
  const auto run = test::RunProgram(
      {"cjpeg", "-grayscale", "-outfile", (dir / "gray.jpg").string(), (dir / "g.ppm").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto info = ReadPictureInfo(dir / "gray.jpg");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->bitsPerPixel, 8);
  const auto p = LoadPicture(dir / "gray.jpg");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bitsPerPixel, 8);
  ASSERT_EQ(p->bgr.size(), 64u * 32 * 3);
  for (std::size_t i = 0; i < p->bgr.size(); i += 3) {
    EXPECT_EQ(p->bgr[i], p->bgr[i + 1]);
    EXPECT_EQ(p->bgr[i], p->bgr[i + 2]);
  }
}

// A progressive JPEG of more scans than any camera or editor writes is not
// decoded (each scan is a pass over the whole picture); one of as many as
// a splitting encoder might write decodes as djpeg decodes it.
TEST(PictureIo, JpegScansAreLimited) {
  test::TempDir dir;
  const struct {
    int refinements;  // scans: 1 + 63 x refinements
    int code;
  } cases[] = {{4, kImagingOk}, {5, kErrorTooManyScans}, {11, kErrorTooManyScans}};
  for (const auto& c : cases) {
    SCOPED_TRACE(1 + 63 * c.refinements);
    const fs::path path = dir / ("scans" + std::to_string(c.refinements) + ".jpg");
    test::WriteFileBytes(path, test::ManyScanJpeg(48, 32, c.refinements));
    const auto whole = LoadPicture(path);
    const auto reduced = LoadPictureResized(path, 24, 16, 24, 16);
    EXPECT_EQ(whole ? kImagingOk : whole.error(), c.code);
    EXPECT_EQ(reduced ? kImagingOk : reduced.error(), c.code);
    if (c.code != kImagingOk || !whole) continue;
    const auto djpeg = test::DecodeWithDjpeg(path);
    ASSERT_TRUE(djpeg.ok) << djpeg.error;
    ASSERT_EQ(whole->bgr.size(), djpeg.rgb.size());
    for (int y = 0; y < whole->height; ++y)
      for (int x = 0; x < whole->width; ++x) {
        const std::uint8_t* ours = whole->row(whole->height - 1 - y) + x * 3;
        const std::uint8_t* theirs = &djpeg.rgb[(static_cast<std::size_t>(y) * 48 + x) * 3];
        ASSERT_EQ(ours[0], theirs[2]) << x << "," << y;
      }
  }
}

// Adobe CMYK and YCCK sources come out as B, G, R.
TEST(PictureIo, CmykJpegComesOutAsBgr) {
  const struct {
    const char* name;
    std::uint8_t c, m, y, k;  // inverted: 255 is no ink
    Bytes bgr;
  } colours[] = {
      {"red", 255, 0, 0, 255, {0, 0, 255}},
      {"blue", 0, 0, 255, 255, {255, 0, 0}},
      {"grey from black ink", 255, 255, 255, 128, {128, 128, 128}},
  };
  for (const bool ycck : {false, true}) {
    for (const auto& c : colours) {
      SCOPED_TRACE(std::string(c.name) + (ycck ? " (YCCK)" : " (CMYK)"));
      test::TempDir dir;
      test::WriteFileBytes(dir / "cmyk.jpg",
                           test::EncodeAdobeCmyk(32, 16, c.c, c.m, c.y, c.k, ycck));
      const auto info = ReadPictureInfo(dir / "cmyk.jpg");
      ASSERT_TRUE(info);
      EXPECT_EQ(info->bitsPerPixel, 32);
      const auto p = LoadPicture(dir / "cmyk.jpg");
      ASSERT_TRUE(p) << p.error();
      ASSERT_EQ(p->bgr.size(), 32u * 16 * 3);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(p->bgr[16 * 3 * 8 + i], c.bgr[i], 3) << i;
    }
  }
}

TEST(PictureIo, PaletteBitmapLoadsKeepingItsDepth) {
  const auto p = LoadPicture(kData / "bmpsuite/g/pal4.bmp");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bitsPerPixel, 4);
  EXPECT_EQ(p->bgr.size(), 127u * 64 * 3);
  Picture converted = *p;
  ConvertTo24(converted);
  EXPECT_EQ(converted.bitsPerPixel, 24);
  EXPECT_EQ(converted.bgr, p->bgr);
}

TEST(PictureIo, SavedBitmapsReadBackElsewhere) {
  test::TempDir dir;
  const Picture p = Gradient(37, 11);  // rows of 111 bytes: padded to 112
  ASSERT_EQ(test::SaveBmpFile(dir / "cap0001.bmp", p), kImagingOk);
  const Bytes file = test::ReadFileBytes(dir / "cap0001.bmp");
  EXPECT_EQ(file.size(), 14u + 40 + 112 * 11);
  const auto ours = formats::DecodeBmp(file);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(std::equal(ours->bgr.begin(), ours->bgr.end(), p.bgr.begin(), p.bgr.end()));
  // netpbm's bmptopnm, an independent reader.
  const auto run = test::RunProgram({"bmptopnm", (dir / "cap0001.bmp").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto theirs = test::ParsePnm(run.out);
  ASSERT_TRUE(theirs.ok) << theirs.error;
  ASSERT_EQ(theirs.width, 37);
  ASSERT_EQ(theirs.height, 11);
  const std::uint8_t* top = p.row(10);
  EXPECT_EQ((Bytes{theirs.rgb[0], theirs.rgb[1], theirs.rgb[2]}), (Bytes{top[2], top[1], top[0]}));
  EXPECT_EQ(test::SaveBmpFile(dir / "missing" / "x.bmp", p), kErrorFileWrite);
  EXPECT_FALSE(fs::exists(dir / "missing" / "x.bmp"));
}

TEST(PictureIo, DibHasItsHeaderAndPaddedRows) {
  const Picture p = Gradient(5, 3);
  const Bytes dib = MakeDib(p);
  ASSERT_EQ(dib.size(), 40u + 16 * 3);
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[4], 5);
  EXPECT_EQ(dib[8], 3);
  EXPECT_EQ(dib[14], 24);
  EXPECT_TRUE(std::equal(p.row(1), p.row(1) + 15, dib.begin() + 40 + 16));
  EXPECT_EQ(dib[40 + 15], 0);
}

}  // namespace
}  // namespace conveyor::imaging
