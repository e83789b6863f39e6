// Encoding a 2048 x 1536 photo at quality 75, in memory and to a file, beside
// libjpeg-turbo's own cjpeg on the same pixels (-quality 75 -sample 2x1).
//
// Run: build/bench/jpeg_writer_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <unistd.h>
#include "BenchMain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/JpegWriter.h"
#include "support/PictureFiles.h"

namespace {

namespace fs = std::filesystem;
using conveyor::formats::RgbPicture;

const fs::path kPhoto = fs::path(CONVEYOR_CORPUS_DIR) / "exif-samples/hdr/canon_hdr_NO.jpg";

std::string RunAndCapture(const std::string& command) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  return out;
}

// The photo's pixels as a binary PPM and as top-down RGB.
struct Photo {
  std::string ppm;
  std::vector<std::uint8_t> rgb;
  int width = 0;
  int height = 0;
  fs::path ppmFile;
  fs::path scratch;
};

const Photo& GetPhoto() {
  static const Photo photo = [] {
    Photo p;
    p.ppm = RunAndCapture("djpeg -pnm '" + kPhoto.string() + "'");
    std::istringstream header(p.ppm);
    std::string magic;
    int maxval = 0;
    header >> magic >> p.width >> p.height >> maxval;
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    p.rgb.assign(p.ppm.begin() + static_cast<std::ptrdiff_t>(start), p.ppm.end());
    std::string dir = (fs::temp_directory_path() / "conveyor-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    p.scratch = dir;
    p.ppmFile = p.scratch / "photo.ppm";
    std::FILE* f = std::fopen(p.ppmFile.c_str(), "wb");
    std::fwrite(p.ppm.data(), 1, p.ppm.size(), f);
    std::fclose(f);
    return p;
  }();
  return photo;
}

RgbPicture PhotoView() {
  const auto& p = GetPhoto();
  return RgbPicture{p.rgb, p.width, p.height, false, false};
}

void BM_EncodeJpegInMemory(benchmark::State& state) {
  const auto picture = PhotoView();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto jpeg = conveyor::formats::EncodeJpeg(picture, {}, 75);
    bytes = jpeg->size();
    benchmark::DoNotOptimize(jpeg->data());
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeJpegInMemory)->Unit(benchmark::kMillisecond);

void BM_WriteJpegFile(benchmark::State& state) {
  const auto picture = PhotoView();
  const auto out = GetPhoto().scratch / "out.jpg";
  for (auto _ : state) {
    if (!conveyor::test::WriteJpegFile(out, picture, {}, 75)) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WriteJpegFile)->Unit(benchmark::kMillisecond);

// Flags set, as the conversion hands in a bottom-up B, G, R bitmap.
void BM_EncodeJpegBottomUpBgr(benchmark::State& state) {
  auto picture = PhotoView();
  picture.flipRows = picture.swapRedBlue = true;
  for (auto _ : state) {
    auto jpeg = conveyor::formats::EncodeJpeg(picture, {}, 75);
    benchmark::DoNotOptimize(jpeg->data());
  }
}
BENCHMARK(BM_EncodeJpegBottomUpBgr)->Unit(benchmark::kMillisecond);

// The reference: the whole cjpeg program on the same pixels, reading the PPM
// from a file and writing the JPEG to a file (process start included).
void BM_CjpegProgram(benchmark::State& state) {
  const auto& p = GetPhoto();
  const std::string command = "cjpeg -quality 75 -sample 2x1 -outfile '" +
                              (p.scratch / "cjpeg.jpg").string() + "' '" + p.ppmFile.string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cjpeg failed");
  }
}
BENCHMARK(BM_CjpegProgram)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return conveyor::bench::RunBenchmarks(argc, argv, [] { return GetPhoto().scratch; });
}
