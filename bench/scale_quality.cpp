// How near a JPEG reduced by the engine comes to the exact area average of
// its full-resolution decode, for the DCT scale that just covers the target
// (libjpeg's scaled inverse DCT, then our reduction) and for the scale the
// engine decodes at when it reduces (ReducingScale). The reference is the
// 8/8 decode averaged over each output pixel's area in double precision.
//
// Run: build/bench/scale_quality FILE WIDTH HEIGHT [FILE WIDTH HEIGHT ...]
// Prints one line a case: PSNR (dB) and the largest error (levels) of each.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AreaQuality.h"
#include "imaging/AreaResample.h"
#include "imaging/PictureIo.h"
#include "imaging/SourceDecoder.h"

namespace {

using namespace conveyor;
using bench::Against;
using bench::Error;

// Each output pixel the mean of the source area it covers, partly covered
// pixels weighted by their share.
std::vector<double> ExactArea(const imaging::Picture& src, int dw, int dh) {
  double level[256];
  for (int i = 0; i < 256; ++i) level[i] = i;
  return bench::AreaAverage(src, dw, dh, level);
}

// The picture decoded at `scale`, reduced by our area reduction.
std::vector<std::uint8_t> Reduced(const char* path, int scale, int dw, int dh) {
  imaging::SourceFile file;
  if (file.Open(path) != imaging::kImagingOk) return {};
  auto decoder = imaging::OpenDecoder(file);
  if (!decoder) return {};
  auto picture = (*decoder)->DecodeWhole(scale, imaging::kWhite, {});
  if (!picture) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 3);
  imaging::ResampleArea(picture->bgr.data(), picture->width, picture->height, out.data(), dw, dh);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: scale_quality FILE WIDTH HEIGHT ...\n");
    return 2;
  }
  std::printf("%-28s %-10s %-10s %5s %17s %5s %17s\n", "source", "size", "target", "scale",
              "PSNR / largest", "scale", "PSNR / largest");
  for (int a = 1; a + 2 < argc; a += 3) {
    const char* path = argv[a];
    const int dw = std::atoi(argv[a + 1]), dh = std::atoi(argv[a + 2]);
    const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    imaging::SourceFile file;
    auto decoder = file.Open(path) == imaging::kImagingOk
                       ? imaging::OpenDecoder(file)
                       : std::unexpected(imaging::kErrorFileNotFound);
    // Asked before the rows are decoded: a decoder decodes once.
    const int smallest = decoder ? (*decoder)->ScaleFor(dw, dh) : 8;
    const int reducing = decoder ? imaging::ResizedScale(**decoder, dw, dh, dw, dh) : 8;
    auto full = decoder ? (*decoder)->DecodeWhole(8, imaging::kWhite, {})
                        : std::unexpected(decoder.error());
    if (!full) {
      std::printf("%-28.28s not decoded (%d)\n", name, full.error());
      continue;
    }
    const std::vector<double> reference = ExactArea(*full, dw, dh);
    const Error before = Against(reference, Reduced(path, smallest, dw, dh));
    // The engine's own path: decoded at ResizedScale's scale, streamed.
    const auto streamed = imaging::LoadPictureResized(path, dw, dh, dw, dh);
    const Error after = Against(
        reference, streamed ? std::vector<std::uint8_t>(streamed->bgr.begin(), streamed->bgr.end())
                            : std::vector<std::uint8_t>{});
    char size[32], target[32];
    std::snprintf(size, sizeof size, "%dx%d", full->width, full->height);
    std::snprintf(target, sizeof target, "%dx%d", dw, dh);
    std::printf("%-28.28s %-10s %-10s %3d/8 %8.2f / %6.2f %3d/8 %8.2f / %6.2f\n", name, size,
                target, smallest, before.psnr, before.largest, reducing, after.psnr, after.largest);
  }
  return 0;
}
