// One picture converted with the automatic size: a photo-like 4000 x 3000
// JPEG at quality 92 to 2048 x 1536 with thumbnail, screennail and Exif,
// beside the floor `djpeg -scale 5/8 | cjpeg -quality 75 -sample 2x1` on
// the same file. Also the peak memory of converting a 4096 x 4096 JPEG.
//
// Run: build/bench/convert_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "BenchMain.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "convert/ConversionEngine.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"

namespace {

namespace fs = std::filesystem;
using namespace conveyor;

struct Sources {
  fs::path dir;
  fs::path photo4000;  // 4000 x 3000, quality 92, 2x2 sampling (cjpeg)
  fs::path photo4096;  // 4096 x 4096
};

// A real photograph from the corpus, resampled to the size asked for and
// written as a PPM for cjpeg.
void MakeSource(const fs::path& ppm, const fs::path& jpeg, int width, int height) {
  const auto photo =
      imaging::LoadPicture(fs::path(CONVEYOR_CORPUS_DIR) / "exif-samples/mobile/jolla.jpg");
  if (!photo) throw std::runtime_error("cannot load the corpus photo");
  const imaging::Picture big = imaging::ResizePicture(*photo, width, height);
  std::FILE* f = std::fopen(ppm.c_str(), "wb");
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = height - 1; y >= 0; --y) {
    const std::uint8_t* src = big.row(y);
    for (int x = 0; x < width; ++x) {
      row[x * 3] = src[x * 3 + 2];
      row[x * 3 + 1] = src[x * 3 + 1];
      row[x * 3 + 2] = src[x * 3];
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  const std::string command =
      "cjpeg -quality 92 -outfile '" + jpeg.string() + "' '" + ppm.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed");
}

const Sources& GetSources() {
  static const Sources sources = [] {
    Sources s;
    std::string dir = (fs::temp_directory_path() / "conveyor-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    s.dir = dir;
    s.photo4000 = s.dir / "photo4000.jpg";
    s.photo4096 = s.dir / "photo4096.jpg";
    MakeSource(s.dir / "a.ppm", s.photo4000, 4000, 3000);
    MakeSource(s.dir / "b.ppm", s.photo4096, 4096, 4096);
    return s;
  }();
  return sources;
}

void BM_ConvertPictureAutomatic(benchmark::State& state) {
  const auto& s = GetSources();
  convert::ConversionEngine engine;
  for (auto _ : state) {
    const int code =
        engine.ConvertPicture(s.photo4000, s.dir / "Krvi0001.jpg", convert::MakeSizeTag(1600, 1200),
                              convert::kScreennailSize, convert::kThumbnailSize, imaging::kWhite);
    if (code != 0) state.SkipWithError("conversion failed");
  }
}
BENCHMARK(BM_ConvertPictureAutomatic)->Unit(benchmark::kMillisecond);

// The floor: libjpeg-turbo's own programs doing the least the conversion
// must (a scaled decode and one encode), process start included.
void BM_DjpegCjpegFloor(benchmark::State& state) {
  const auto& s = GetSources();
  const std::string command = "djpeg -scale 5/8 '" + s.photo4000.string() +
                              "' | cjpeg -quality 75 -sample 2x1 -outfile '" +
                              (s.dir / "floor.jpg").string() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg | cjpeg failed");
}
BENCHMARK(BM_DjpegCjpegFloor)->Unit(benchmark::kMillisecond);

// Peak resident memory of one conversion of a 4096 x 4096 JPEG, measured
// in a child process so that nothing else counts.
void BM_PeakMemory4096(benchmark::State& state) {
  const auto& s = GetSources();
  long peakKiB = 0;
  for (auto _ : state) {
    const pid_t child = fork();
    if (child == 0) {
      convert::ConversionEngine engine;
      const int code = engine.ConvertPicture(
          s.photo4096, s.dir / "Krvi0002.jpg", convert::MakeSizeTag(1600, 1200),
          convert::kScreennailSize, convert::kThumbnailSize, imaging::kWhite);
      _exit(code == 0 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("conversion failed");
    peakKiB = usage.ru_maxrss;
  }
  state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
}
BENCHMARK(BM_PeakMemory4096)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return conveyor::bench::RunBenchmarks(argc, argv, [] { return GetSources().dir; });
}
