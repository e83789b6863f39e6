#include "imaging/AreaResample.h"
#include "imaging/AreaShares.h"
#include "imaging/AreaStream.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "formats/JpegReader.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "support/TestData.h"

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Pair {
  int sw, sh, dw, dh;
  auto operator<=>(const Pair&) const = default;
};

std::string Name(const Pair& p) {
  return std::to_string(p.sw) + "x" + std::to_string(p.sh) + " -> " + std::to_string(p.dw) + "x" +
         std::to_string(p.dh);
}

// OpenCV's INTER_AREA reduction is the oracle.
Bytes Oracle(const std::uint8_t* src, const Pair& p) {
  cv::Mat source(p.sh, p.sw, CV_8UC3, const_cast<std::uint8_t*>(src));
  cv::Mat target;
  cv::resize(source, target, cv::Size(p.dw, p.dh), 0, 0, cv::INTER_AREA);
  return {target.data, target.data + target.total() * 3};
}

Bytes Ours(const std::uint8_t* src, const Pair& p, int threads = 1) {
  Bytes out(static_cast<std::size_t>(p.dw) * p.dh * 3);
  ResampleArea(src, p.sw, p.sh, out.data(), p.dw, p.dh, threads);
  return out;
}

Bytes Noise(int width, int height, unsigned seed) {
  Bytes pixels(static_cast<std::size_t>(width) * height * 3);
  std::mt19937_64 noise(seed);
  for (std::size_t i = 0; i < pixels.size(); i += 8) {
    const std::uint64_t bits = noise();
    std::memcpy(pixels.data() + i, &bits, std::min<std::size_t>(8, pixels.size() - i));
  }
  return pixels;
}

// Ours against the oracle: never more than one level apart, and apart only
// where the exact mean lies within a hair of half a level: a bias or a wrong
// weight shows as many more differing samples. Means by integer factors of
// an even area A (2 x 2 excepted) OpenCV rounds half to even where ours
// rounds half up: one in A is half way, half of those differ. Returns the
// largest difference.
int ExpectNearOracle(const std::uint8_t* src, const Pair& p) {
  const Bytes ours = Ours(src, p);
  const Bytes oracle = Oracle(src, p);
  EXPECT_EQ(ours.size(), oracle.size());
  int most = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), oracle.size()); ++i) {
    const int apart = std::abs(ours[i] - oracle[i]);
    most = std::max(most, apart);
    differing += apart != 0;
  }
  EXPECT_LE(most, 1);
  double ties = 0;
  if (p.sw % p.dw == 0 && p.sh % p.dh == 0) {
    const int area = p.sw / p.dw * (p.sh / p.dh);
    if (area % 2 == 0 && area != 4) ties = 0.5 / area;
  }
  EXPECT_LE(static_cast<double>(differing), static_cast<double>(ours.size()) * (0.02 + ties * 1.1))
      << differing << " of " << ours.size() << " differ";
  return most;
}

// The sizes the conversion's automatic choice reduces to, planned as it
// plans them (in single precision): the main picture from the source decoded
// at the DCT scale it needs, the screennail from the main picture's frame,
// the thumbnail from the screennail.
constexpr std::pair<int, int> kCameraSizes[] = {
    {1800, 1200}, {1200, 1800}, {2544, 1904}, {1904, 2544}, {1984, 1488}, {1488, 1984},
    {1024, 768},  {768, 1024},  {1280, 960},  {960, 1280},  {640, 480},   {480, 640},
    {1600, 1200}, {1200, 1600}, {2048, 1536}, {1536, 2048}};

std::pair<float, float> Fitted(float w, float h, float fw, float fh) {
  const float rw = fw / w, rh = fh / h;
  std::pair<float, float> size = rh < rw ? std::pair{w * rh, fh} : std::pair{fw, h * rw};
  if (size.first < 1) size.first += 1;
  if (size.second < 1) size.second += 1;
  return size;
}

std::vector<Pair> AutomaticPairs(int width, int height) {
  std::vector<Pair> pairs;
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  std::pair<int, int> frame{width, height};
  if (std::find(std::begin(kCameraSizes), std::end(kCameraSizes), frame) ==
      std::end(kCameraSizes)) {
    if (w < 1600 && h < 1200)
      frame = {640, 480};
    else if ((w < 2048 && h >= 1200 && h < 1536) || (w >= 1600 && w < 2048 && h < 1200))
      frame = {1600, 1200};
    else
      frame = {2048, 1536};
    const auto [nw, nh] =
        Fitted(w, h, static_cast<float>(frame.first), static_cast<float>(frame.second));
    const int scale = formats::DctScaleFor(width, height, static_cast<int>(std::ceil(nw)),
                                           static_cast<int>(std::ceil(nh)));
    const Pair main{(width * scale + 7) / 8, (height * scale + 7) / 8, static_cast<int>(nw),
                    static_cast<int>(nh)};
    if (main.dw <= main.sw && main.dh <= main.sh && (main.dw < main.sw || main.dh < main.sh))
      pairs.push_back(main);
  }
  const auto [sw, sh] =
      Fitted(static_cast<float>(frame.first), static_cast<float>(frame.second), 320, 240);
  pairs.push_back({frame.first, frame.second, static_cast<int>(sw), static_cast<int>(sh)});
  pairs.push_back({320, 240, 160, 120});
  return pairs;
}

// Sizes cameras and phones take pictures at, as stored either way up.
std::set<Pair> AutomaticPairsOfCameras() {
  constexpr std::pair<int, int> kTaken[] = {{4032, 3024}, {3264, 2448}, {4000, 3000}, {4608, 3456},
                                            {6000, 4000}, {4608, 1976}, {3872, 2403}, {2592, 1944},
                                            {2560, 1600}, {1600, 900},  {1200, 900},  {2048, 1536},
                                            {1800, 1200}, {1984, 1488}, {1024, 768}};
  std::set<Pair> pairs;
  for (const auto& [w, h] : kTaken)
    for (const auto& [sw, sh] : {std::pair{w, h}, std::pair{h, w}})
      for (const Pair& p : AutomaticPairs(sw, sh)) pairs.insert(p);
  return pairs;
}

// Reductions the automatic choice does not make: odd factors, one axis,
// single rows and columns, integer factors, equal sizes.
constexpr Pair kEdgeCases[] = {
    {4000, 3000, 640, 480}, {1200, 900, 640, 480},   {1500, 1000, 640, 427}, {600, 1000, 288, 480},
    {333, 222, 160, 120},   {101, 77, 13, 9},        {7, 5, 3, 2},           {50, 50, 50, 20},
    {4000, 1, 640, 1},      {1, 4000, 1, 640},       {1, 1, 1, 1},           {320, 240, 160, 120},
    {322, 242, 161, 121},   {2002, 1502, 1001, 751}, {960, 720, 320, 240},   {1280, 960, 320, 240},
    {640, 480, 640, 240},   {300, 200, 100, 100},    {6, 2, 3, 1},           {16, 16, 16, 16},
};

TEST(ResampleArea, StaysWithinOneLevelOfOpenCvOnNoise) {
  std::set<Pair> pairs = AutomaticPairsOfCameras();
  pairs.insert(std::begin(kEdgeCases), std::end(kEdgeCases));
  int most = 0;
  for (const Pair& p : pairs) {
    SCOPED_TRACE(Name(p));
    const Bytes src = Noise(p.sw, p.sh, static_cast<unsigned>(p.sw * 7 + p.dh));
    most = std::max(most, ExpectNearOracle(src.data(), p));
  }
  std::printf("%zu size pairs, at most %d level from OpenCV\n", pairs.size(), most);
}

// Columns (or rows) that alternate between black and white: the weights'
// rounding errors add up most there, and long reductions take more bits.
TEST(ResampleArea, StaysWithinOneLevelOfOpenCvOverLongReductions) {
  const Pair cases[] = {
      {8000, 2, 3, 1}, {8000, 4, 61, 2}, {2, 9000, 1, 2}, {3, 20000, 2, 7}, {1000, 1000, 7, 3}};
  for (const Pair& p : cases) {
    SCOPED_TRACE(Name(p));
    for (const bool alongRows : {false, true}) {
      Bytes src(static_cast<std::size_t>(p.sw) * p.sh * 3);
      for (int y = 0; y < p.sh; ++y)
        for (int x = 0; x < p.sw; ++x)
          std::fill_n(src.begin() + (static_cast<std::ptrdiff_t>(y) * p.sw + x) * 3, 3,
                      ((alongRows ? x : y) * 7 / 3) % 2 ? 255 : 0);
      ExpectNearOracle(src.data(), p);
    }
  }
}

// The weights of an output sample add up to exactly one: a solid colour
// stays that colour, whatever the sizes.
TEST(ResampleArea, KeepsSolidColours) {
  const Pair cases[] = {{2520, 1890, 2048, 1536}, {7, 5, 3, 2}, {8000, 3, 3, 1}, {3, 9000, 2, 7}};
  for (const Pair& p : cases) {
    SCOPED_TRACE(Name(p));
    Bytes src(static_cast<std::size_t>(p.sw) * p.sh * 3);
    for (int level = 0; level<256; level += p.sw> 1000 ? 51 : 1) {
      for (std::size_t i = 0; i < src.size(); i += 3) {
        src[i] = static_cast<std::uint8_t>(level);
        src[i + 1] = static_cast<std::uint8_t>(255 - level);
        src[i + 2] = static_cast<std::uint8_t>(level / 2);
      }
      const Bytes out = Ours(src.data(), p);
      for (std::size_t i = 0; i < out.size(); i += 3)
        ASSERT_EQ(std::tie(out[i], out[i + 1], out[i + 2]), std::tie(src[0], src[1], src[2]))
            << "level " << level << " at " << i / 3;
    }
  }
}

TEST(AreaWeights, AreTheCoveredAreasRoundedToAddUpToOne) {
  // 5 -> 2 in sixteenths: output 0 covers 2/5, 2/5 and 1/5 of source 0..2,
  // output 1 the other 1/5 of source 2 and 2/5 each of 3 and 4; rounded as
  // running sums (6.4, 12.8, 16 -> 6, 13, 16).
  const AreaAxis axis = AreaWeights(5, 2, 4);
  EXPECT_EQ(axis.taps, 3);
  EXPECT_EQ(axis.first, (std::vector<int>{0, 2}));
  EXPECT_EQ(axis.weights, (std::vector<std::uint32_t>{6, 7, 3, 3, 7, 6}));
  // The window of a short cover at the end moves back inside the source,
  // weighing the samples it takes in front 0.
  const AreaAxis last = AreaWeights(5, 3, 8);
  EXPECT_EQ(last.taps, 3);
  EXPECT_EQ(last.first, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(last.weights, (std::vector<std::uint32_t>{154, 102, 0, 51, 154, 51, 0, 102, 154}));

  const std::tuple<int, int, int> sizes[] = {{2520, 2048, 16}, {1890, 1536, 20}, {2048, 320, 16},
                                             {5, 5, 20},       {9000, 7, 24},    {17, 16, 16}};
  for (const auto& [from, to, bits] : sizes) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    const AreaAxis a = AreaWeights(from, to, bits);
    for (int d = 0; d < to; ++d) {
      std::uint64_t sum = 0;
      for (int k = 0; k < a.taps; ++k) {
        const int source = a.first[d] + k;
        ASSERT_LT(source, from);
        const std::uint32_t weight = a.weights[static_cast<std::size_t>(d * a.taps + k)];
        // The exact area of source sample `source` in output sample d, in
        // units of 2^-bits.
        const double lo = std::max<double>(source, static_cast<double>(d) * from / to);
        const double hi = std::min<double>(source + 1, static_cast<double>(d + 1) * from / to);
        const double area = std::max(0.0, hi - lo) * to / from * std::ldexp(1.0, bits);
        EXPECT_NEAR(weight, area, 1.0) << "output " << d << ", source " << source;
        sum += weight;
      }
      ASSERT_EQ(sum, std::uint64_t{1} << bits) << "output " << d;
    }
  }
}

// Restores the widest kernels when a test that chose others ends.
struct WidestAfter {
  ~WidestAfter() { UseAreaIsa(AreaIsa::Widest); }
};

// Whatever cuts the work: threads and their bands, rows streamed from either
// end or in any order (each counted once), the vector width.
TEST(ResampleArea, GivesTheSameBytesHoweverTheWorkIsCut) {
  std::set<Pair> pairs(std::begin(kEdgeCases), std::end(kEdgeCases));
  pairs.insert({2520, 1890, 2048, 1536});
  pairs.insert({2048, 1536, 320, 240});
  pairs.insert({1890, 2520, 1536, 2048});
  // Long reductions, which keep 32-bit sums.
  pairs.insert({3000, 2000, 150, 100});
  pairs.insert({1000, 1000, 7, 3});
  pairs.insert({8000, 4, 61, 2});
  for (const Pair& p : pairs) {
    SCOPED_TRACE(Name(p));
    const Bytes src = Noise(p.sw, p.sh, static_cast<unsigned>(p.dw));
    const auto row = [&](int r) { return src.data() + static_cast<std::size_t>(r) * p.sw * 3; };
    const Bytes whole = Ours(src.data(), p);
    for (const int threads : {2, 3, 16}) EXPECT_EQ(Ours(src.data(), p, threads), whole) << threads;
    for (const bool topFirst : {false, true}) {
      Bytes streamed(whole.size());
      AreaStream stream(p.sw, p.sh, p.dw, p.dh, streamed.data());
      for (int i = 0; i < p.sh; ++i)
        stream.Push(topFirst ? p.sh - 1 - i : i, row(topFirst ? p.sh - 1 - i : i));
      EXPECT_EQ(streamed, whole) << (topFirst ? "top row first" : "bottom row first");
    }
    {  // on a thread of its own, beside the one that pushes
      Bytes streamed(whole.size());
      AreaStreamThread stream(p.sw, p.sh, p.dw, p.dh, streamed.data());
      for (int r = p.sh - 1; r >= 0; --r) stream.Push(r, row(r));
      stream.Finish();
      EXPECT_EQ(streamed, whole) << "on a thread";
    }
    {  // on a thread, every other row written where NextRow says, as a decoder does
      Bytes streamed(whole.size());
      AreaStreamThread stream(p.sw, p.sh, p.dw, p.dh, streamed.data());
      for (int r = p.sh - 1; r >= 0; --r) {
        if (r % 2 == 0) {
          std::uint8_t* into = stream.NextRow();
          std::copy_n(row(r), static_cast<std::size_t>(p.sw) * 3, into);
          stream.Push(r, into);
        } else {
          stream.Push(r, row(r));
        }
      }
      stream.Finish();
      EXPECT_EQ(streamed, whole) << "written into its ring";
    }
    if (p.sh <= 1000) {  // shuffled, some rows twice and some out of range
      std::vector<int> order(static_cast<std::size_t>(p.sh));
      for (int i = 0; i < p.sh; ++i) order[static_cast<std::size_t>(i)] = i;
      std::shuffle(order.begin(), order.end(), std::mt19937(3));
      Bytes streamed(whole.size());
      AreaStream stream(p.sw, p.sh, p.dw, p.dh, streamed.data());
      stream.Push(-1, row(0));
      for (std::size_t i = 0; i < order.size(); ++i) {
        stream.Push(order[i], row(order[i]));
        if (i % 3 == 0) stream.Push(order[i / 2], row(p.sh - 1 - order[i / 2]));
      }
      stream.Push(p.sh, row(0));
      EXPECT_EQ(streamed, whole) << "in any order";
    }
    if (HasWiderAreaIsa()) {
      const WidestAfter restore;
      UseAreaIsa(AreaIsa::Baseline);
      EXPECT_EQ(Ours(src.data(), p), whole) << "baseline vectors";
    }
  }
}

TEST(ResampleArea, StaysWithinOneLevelOfOpenCvOnRealPhotos) {
  int compared = 0;
  for (const auto& path : test::FilesUnder(test::DataFile("camera"))) {
    if (path.extension() != ".jpg") continue;
    const auto picture = LoadPicture(path);
    ASSERT_TRUE(picture) << path;
    SCOPED_TRACE(path.filename().string());
    const int w = picture->width, h = picture->height;
    for (const Pair& p : {Pair{w, h, w * 5 / 7, h * 2 / 3}, Pair{w, h, w / 2, h / 2},
                          Pair{w, h, w / 3, h / 4}, Pair{w, h, 13, 9}})
      ExpectNearOracle(picture->bgr.data(), p);
    ++compared;
  }
  EXPECT_EQ(compared, 18);
}

// The extended run: the corpus's photos at every pair the automatic choice
// makes of them, each from what it is made of in a conversion (the source
// decoded at its DCT scale, the main picture's frame, the screennail).
TEST(ResampleAreaCorpus, StaysWithinOneLevelOfOpenCvOnPhotosAtTheAutomaticSizes) {
  CONVEYOR_CORPUS_OR_SKIP(corpus);
  int photos = 0, most = 0;
  for (const auto& path : test::FilesUnder(corpus / "exif-samples")) {
    const auto info = ReadPictureInfo(path);
    if (!info || !info->isJpeg || (info->width < 640 && info->height < 480)) continue;
    const std::vector<Pair> pairs = AutomaticPairs(info->width, info->height);
    // Decoded at the scale the first pair starts from.
    auto picture = LoadPicture(path, pairs.front().sw, pairs.front().sh);
    if (!picture) continue;  // the corpus's broken files
    SCOPED_TRACE(path.filename().string());
    for (const Pair& p : pairs) {
      if (picture->width != p.sw || picture->height != p.sh) {
        // The picture in its frame, as the conversion places it.
        Picture frame = CreatePicture(p.sw, p.sh, kWhite);
        CombinePicture(frame, *picture, (p.sw - picture->width) / 2, (p.sh - picture->height) / 2);
        *picture = std::move(frame);
      }
      most = std::max(most, ExpectNearOracle(picture->bgr.data(), p));
      *picture = ResizePicture(*picture, p.dw, p.dh);
    }
    ++photos;
  }
  EXPECT_GE(photos, 40);
  std::printf("%d photos, at most %d level from OpenCV\n", photos, most);
}

// Rows handed on as they are made: each once, in the order a decoder's top
// row first makes them, the same bytes as written; only while the guard
// lives, also from a stream on its own thread.
TEST(AreaRowsTo, HandsEachRowOnAsItIsMade) {
  const Pair p{333, 222, 160, 120};
  const Bytes src = Noise(p.sw, p.sh, 9);
  const Bytes whole = Ours(src.data(), p);
  const std::size_t rowBytes = static_cast<std::size_t>(p.dw) * 3;
  for (const bool onThread : {false, true}) {
    SCOPED_TRACE(onThread ? "on a thread" : "here");
    std::vector<std::pair<int, Bytes>> seen;
    Bytes out(whole.size());
    {
      const AreaRowsTo rows([&](int row, int width, const std::uint8_t* pixels) {
        EXPECT_EQ(width, p.dw);
        seen.emplace_back(row, Bytes(pixels, pixels + rowBytes));
      });
      const auto push = [&](auto& stream) {
        for (int r = p.sh - 1; r >= 0; --r)
          stream.Push(r, src.data() + static_cast<std::size_t>(r) * p.sw * 3);
      };
      if (onThread) {
        AreaStreamThread stream(p.sw, p.sh, p.dw, p.dh, out.data());
        push(stream);
        stream.Finish();
      } else {
        AreaStream stream(p.sw, p.sh, p.dw, p.dh, out.data());
        push(stream);
      }
    }
    EXPECT_EQ(out, whole);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(p.dh));
    for (int i = 0; i < p.dh; ++i) {
      const int row = p.dh - 1 - i;
      EXPECT_EQ(seen[static_cast<std::size_t>(i)].first, row);
      EXPECT_TRUE(std::equal(seen[static_cast<std::size_t>(i)].second.begin(),
                             seen[static_cast<std::size_t>(i)].second.end(),
                             whole.begin() + static_cast<std::ptrdiff_t>(row * rowBytes)))
          << "row " << row;
    }
    // The guard is gone: nothing more is handed on.
    AreaStream after(p.sw, p.sh, p.dw, p.dh, out.data());
    for (int r = 0; r < p.sh; ++r)
      after.Push(r, src.data() + static_cast<std::size_t>(r) * p.sw * 3);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(p.dh));
  }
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
