// Colours converted after the reduction against before it: a picture with
// a colour profile (a HEIC's colr, a JPEG's ICC) reduced by the engine,
// which averages the stored values and converts the few pixels it keeps,
// against today's order (every decoded pixel converted, then averaged),
// and both against the exact area average in linear light of the
// converted full-size picture (sRGB's curve, double precision).
//
// Run: build/bench/colour_quality FILE WIDTH HEIGHT [FILE WIDTH HEIGHT ...]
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

double ToLinear(double v) {
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double FromLinear(double v) {
  v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return std::clamp(v * 255.0, 0.0, 255.0);
}

// The area average of the picture in linear light, encoded back.
std::vector<double> LinearArea(const imaging::Picture& src, int dw, int dh) {
  double table[256];
  for (int i = 0; i < 256; ++i) table[i] = ToLinear(i);
  std::vector<double> out = bench::AreaAverage(src, dw, dh, table);
  for (double& v : out) v = FromLinear(v);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: colour_quality FILE WIDTH HEIGHT ...\n");
    return 2;
  }
  std::printf("%-22s %-10s | after vs before  | vs linear light: before      after\n", "source",
              "target");
  for (int a = 1; a + 2 < argc; a += 3) {
    const char* path = argv[a];
    const int dw = std::atoi(argv[a + 1]), dh = std::atoi(argv[a + 2]);
    const char* name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
    // Before: every pixel converted as it is decoded, then reduced.
    const auto full = imaging::LoadPicture(path);
    // After: the engine's path (the reduction, then the conversion).
    const auto after = imaging::LoadPictureResized(path, dw, dh, dw, dh);
    if (!full || !after) {
      std::printf("%-22.22s not decoded\n", name);
      continue;
    }
    imaging::Picture before;
    before.width = dw;
    before.height = dh;
    before.bgr.resize(static_cast<std::size_t>(dw) * dh * 3);
    imaging::ResampleArea(full->bgr.data(), full->width, full->height, before.bgr.data(), dw, dh);
    const std::vector<double> linear = LinearArea(*full, dw, dh);
    const Error change = Against(before.bgr, after->bgr);
    const Error b = Against(linear, before.bgr), n = Against(linear, after->bgr);
    char target[32];
    std::snprintf(target, sizeof target, "%dx%d", dw, dh);
    std::printf("%-22.22s %-10s | %6.2f dB / %4.0f | %6.2f dB / %4.0f  %6.2f dB / %4.0f\n", name,
                target, change.psnr, change.largest, b.psnr, b.largest, n.psnr, n.largest);
  }
  return 0;
}
