#include "imaging/AreaResample.h"
#include "imaging/AreaStream.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <random>
#include <vector>

#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;

// OpenCV's INTER_AREA reduction is the oracle: the bytes must be its bytes.
std::vector<std::uint8_t> Oracle(const std::uint8_t* src, int sw, int sh, int dw, int dh) {
  cv::Mat source(sh, sw, CV_8UC3, const_cast<std::uint8_t*>(src));
  cv::Mat target;
  cv::resize(source, target, cv::Size(dw, dh), 0, 0, cv::INTER_AREA);
  return {target.data, target.data + target.total() * 3};
}

std::vector<std::uint8_t> Ours(const std::uint8_t* src, int sw, int sh, int dw, int dh) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 3);
  ResampleArea(src, sw, sh, out.data(), dw, dh);
  return out;
}

TEST(ResampleArea, GivesOpenCvsBytes) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {
      {2500, 1875, 2048, 1536},  // a 4000 x 3000 photo at DCT scale 5/8, to 2048 x 1536
      {4000, 3000, 640, 480},
      {1200, 900, 640, 480},
      {1500, 1000, 640, 427},
      {2048, 1536, 320, 240},
      {600, 1000, 288, 480},
      {333, 222, 160, 120},
      {101, 77, 13, 9},
      {7, 5, 3, 2},
      {50, 50, 50, 20},
      {4000, 1, 640, 1},
      {1, 4000, 1, 640},
      // Integer factors take the block path: 2 x 2 rounds half up, the others
      // to nearest even.
      {320, 240, 160, 120},
      {322, 242, 161, 121},
      {2002, 1502, 1001, 751},
      {960, 720, 320, 240},
      {1280, 960, 320, 240},
      {640, 480, 640, 240},
      {300, 200, 100, 100},
      {6, 2, 3, 1},
      {16, 16, 16, 16},
  };
  std::mt19937 noise(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    std::vector<std::uint8_t> src(static_cast<std::size_t>(c.sw) * c.sh * 3);
    for (std::size_t i = 0; i < src.size(); ++i)
      src[i] = static_cast<std::uint8_t>((i * 7 + (i / 3) % 251 + noise() % 64) & 0xFF);
    const auto oracle = Oracle(src.data(), c.sw, c.sh, c.dw, c.dh);
    EXPECT_TRUE(Ours(src.data(), c.sw, c.sh, c.dw, c.dh) == oracle);
    // Streamed a row at a time, from either end, as a decoder delivers them.
    for (const bool topFirst : {false, true}) {
      std::vector<std::uint8_t> streamed(oracle.size());
      AreaStream stream(c.sw, c.sh, c.dw, c.dh, streamed.data());
      for (int i = 0; i < c.sh; ++i) {
        const int row = topFirst ? c.sh - 1 - i : i;
        stream.Push(row, src.data() + static_cast<std::size_t>(row) * c.sw * 3);
      }
      EXPECT_TRUE(streamed == oracle) << (topFirst ? "top row first" : "bottom row first");
    }
    {  // on a thread of its own, beside the one that pushes
      std::vector<std::uint8_t> streamed(oracle.size());
      AreaStreamThread stream(c.sw, c.sh, c.dw, c.dh, streamed.data());
      for (int row = c.sh - 1; row >= 0; --row)
        stream.Push(row, src.data() + static_cast<std::size_t>(row) * c.sw * 3);
      stream.Finish();
      EXPECT_TRUE(streamed == oracle) << "on a thread";
    }
    for (const int threads : {2, 3}) {  // bands cut anywhere give the same bytes
      std::vector<std::uint8_t> banded(oracle.size());
      ResampleArea(src.data(), c.sw, c.sh, banded.data(), c.dw, c.dh, threads);
      EXPECT_TRUE(banded == oracle) << threads << " threads";
    }
  }
}

// Compares ours with OpenCV's bytes on each photo, at the sizes a camera
// picture, a thumbnail and an odd reduction take (those that fit); returns
// how many photos were compared.
int CompareOnPhotos(const std::vector<fs::path>& photos, int limit) {
  int compared = 0;
  for (const auto& path : photos) {
    if (path.extension() != ".jpg" || compared >= limit) continue;
    const auto picture = LoadPicture(path);
    if (!picture) continue;
    SCOPED_TRACE(path.filename().string());
    for (const auto& [dw, dh] : {std::pair{640, 480}, std::pair{160, 120},
                                 std::pair{picture->width * 5 / 7, picture->height * 2 / 3}}) {
      if (dw > picture->width || dh > picture->height || dw < 1 || dh < 1) continue;
      EXPECT_TRUE(Ours(picture->bgr.data(), picture->width, picture->height, dw, dh) ==
                  Oracle(picture->bgr.data(), picture->width, picture->height, dw, dh))
          << dw << "x" << dh;
    }
    ++compared;
  }
  return compared;
}

TEST(ResampleArea, GivesOpenCvsBytesOnRealPhotos) {
  const auto photos = test::FilesUnder(test::DataFile("camera"));
  EXPECT_EQ(CompareOnPhotos(photos, 100), static_cast<int>(photos.size()));
}

// The extended run: the corpus's larger photos.
TEST(ResampleAreaCorpus, GivesOpenCvsBytesOnLargePhotos) {
  CONVEYOR_CORPUS_OR_SKIP(corpus);
  std::vector<fs::path> large;
  for (const auto& path : test::FilesUnder(corpus / "exif-samples")) {
    const auto info = ReadPictureInfo(path);
    if (info && info->width >= 200 && info->height >= 150) large.push_back(path);
  }
  EXPECT_EQ(CompareOnPhotos(large, 12), 12);
}

// Growing goes through the enlarging module, loaded on demand: still
// OpenCV's cubic bytes, on noise where every weight shows.
TEST(ResizePicture, EnlargesWithOpenCvsCubicBytes) {
  ASSERT_TRUE(CanEnlarge());
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {{160, 120, 640, 480}, {3, 2, 640, 480}, {101, 77, 640, 427}, {1, 1, 5, 4}};
  std::mt19937 noise(5);
  for (const Case& c : cases) {
    Picture source;
    source.width = c.sw;
    source.height = c.sh;
    source.bgr.resize(static_cast<std::size_t>(c.sw) * c.sh * 3);
    for (auto& byte : source.bgr) byte = static_cast<std::uint8_t>(noise());
    cv::Mat from(c.sh, c.sw, CV_8UC3, source.bgr.data());
    cv::Mat expected;
    cv::resize(from, expected, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_CUBIC);
    const Picture grown = ResizePicture(source, c.dw, c.dh);
    ASSERT_EQ(grown.bgr.size(), expected.total() * 3) << c.sw << "x" << c.sh;
    EXPECT_TRUE(std::equal(grown.bgr.begin(), grown.bgr.end(), expected.data))
        << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh;
  }
}

}  // namespace
}  // namespace conveyor::imaging
