/*
 * Turns rows of HDR samples into sRGB bytes. For picks the matrix of the primaries and works out
 * two tables and the tone curve's constants once per picture, so that a pixel costs lookups and a
 * few powers. Map then takes each pixel from sample to light, into BT.709, through Curve by its
 * luminance, and out as bytes. Both forms of Apply lead to Map, which only reads what For has set.
 */
#include "pictures/HdrToneMap.h"

#include <algorithm>
#include <cmath>

namespace conveyor::pictures {
namespace {

constexpr double kSdrWhite = 203;  // nits: BT.2408's reference white
constexpr double kHlgPeak = 1000;  // nits: the display HLG's OOTF is written for
constexpr int kTableBits = 12;

// SMPTE ST 2084.
constexpr double kM1 = 2610.0 / 16384, kM2 = 2523.0 / 4096 * 128;
constexpr double kC1 = 3424.0 / 4096, kC2 = 2413.0 / 4096 * 32, kC3 = 2392.0 / 4096 * 32;
double PqToNits(double code) {
  const double p = std::pow(std::clamp(code, 0.0, 1.0), 1 / kM2);
  // The smallest codes give p below kC1; the max keeps the base from going negative, where pow
  // would give NaN.
  return 10000 * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1 / kM1);
}
double NitsToPq(double nits) {
  const double y = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}

// ARIB STD-B67: signal to scene light (0 to 1).
double HlgToScene(double code) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
  code = std::clamp(code, 0.0, 1.0);
  if (code <= 0.5) return code * code / 3;
  return (std::exp((code - c) / a) + b) / 12;
}

double SrgbEncode(double linear) {
  linear = std::clamp(linear, 0.0, 1.0);
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

}  // namespace

std::unique_ptr<HdrToneMap> HdrToneMap::For(int primaries, int transfer, double peakNits,
                                            int bitsPerSample) {
  if (!IsHdrTransfer(transfer) || bitsPerSample < 8 || bitsPerSample > 16) return nullptr;
  // Linear RGB of the picture's primaries (D65) into BT.709's.
  static constexpr double kBt2020[9] = {1.6605,  -0.5876, -0.0728, -0.1246, 1.1329,
                                        -0.0083, -0.0182, -0.1006, 1.1187};
  static constexpr double kP3[9] = {1.2249, -0.2247, 0,       -0.0420, 1.0419,
                                    0,      -0.0197, -0.0786, 1.0979};
  static constexpr double kSame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double* matrix = nullptr;
  switch (primaries) {
    case 9:
      matrix = kBt2020;
      break;
    case 12:
      matrix = kP3;
      break;
    case 1:
    case 2:  // unspecified: taken as BT.709
      matrix = kSame;
      break;
    default:
      return nullptr;
  }
  std::unique_ptr<HdrToneMap> map(new HdrToneMap);
  std::copy_n(matrix, 9, map->matrix_);
  // A peak above SDR white keeps maxLum_ and so knee_ below 1, which Curve needs because it
  // divides by 1 - knee_.
  map->peak_ =
      transfer == kTransferHlg || peakNits <= kSdrWhite || peakNits > 10000 ? kHlgPeak : peakNits;
  // Deeper samples drop their low bits to fit the table: at 16 bits 65535 >> 4 is 4095. At 10 bits
  // nothing is shifted and the table has 1024 entries.
  map->shift_ = std::max(0, bitsPerSample - kTableBits);
  map->maxSample_ = (1 << std::min(bitsPerSample, kTableBits)) - 1;
  // Alpha does not go through the table, so its maximum keeps the full depth.
  map->alphaMax_ = (1u << bitsPerSample) - 1;
  map->light_.resize(static_cast<std::size_t>(map->maxSample_) + 1);
  for (int code = 0; code <= map->maxSample_; ++code) {
    const double signal = static_cast<double>(code) / map->maxSample_;
    // HLG's OOTF is left to the luminance below (its system gamma, 1.2 at
    // 1000 nits); here each channel's scene light at the display's peak.
    map->light_[static_cast<std::size_t>(code)] = static_cast<float>(
        transfer == kTransferPq ? PqToNits(signal) : HlgToScene(signal) * kHlgPeak);
  }
  map->hlg_ = transfer == kTransferHlg;
  map->sourceMaxPq_ = NitsToPq(map->peak_);
  map->maxLum_ = NitsToPq(kSdrWhite) / map->sourceMaxPq_;
  // For a peak of 1000 nits, maxLum_ is about 0.581 / 0.752 = 0.772, and the knee 0.659.
  map->knee_ = 1.5 * map->maxLum_ - 0.5;
  // Where sRGB is steepest, one step of 4096 entries is about 0.8 of a byte, so no byte value is
  // skipped.
  map->srgb_.resize(4096);
  for (std::size_t i = 0; i < map->srgb_.size(); ++i)
    map->srgb_[i] = static_cast<std::uint8_t>(
        std::lround(255 * SrgbEncode(static_cast<double>(i) / (map->srgb_.size() - 1))));
  return map;
}

double HdrToneMap::Curve(double nits) const {
  // BT.2390's EETF with a black level of 0, in PQ codes relative to the
  // peak, then back into light relative to SDR white.
  const double e1 = std::min(NitsToPq(nits) / sourceMaxPq_, 1.0);
  double e2 = e1;
  // The spline leaves the knee with slope 1, joining the untouched part without a kink, and ends
  // flat at maxLum_, so that the peak lands on SDR white.
  if (e1 > knee_) {
    const double t = (e1 - knee_) / (1 - knee_);
    const double t2 = t * t, t3 = t2 * t;
    e2 = (2 * t3 - 3 * t2 + 1) * knee_ + (t3 - 2 * t2 + t) * (1 - knee_) +
         (-2 * t3 + 3 * t2) * maxLum_;
  }
  return std::min(PqToNits(e2 * sourceMaxPq_) / kSdrWhite, 1.0);
}

template <class Sample>
void HdrToneMap::Map(const Sample* in, int channels, std::uint8_t* rgba, int count) const {
  const double top = static_cast<double>(srgb_.size() - 1);
  for (int i = 0; i < count; ++i, in += channels, rgba += 4) {
    double rgb[3];
    for (int c = 0; c < 3; ++c) {
      // A 10-bit sample held in 16 bits could exceed 1023; the cap keeps the index inside light_.
      const unsigned code = std::min<unsigned>(static_cast<unsigned>(in[c]) >> shift_,
                                               static_cast<unsigned>(maxSample_));
      rgb[c] = light_[code];
    }
    double out[3];
    for (int r = 0; r < 3; ++r)
      out[r] = matrix_[r * 3] * rgb[0] + matrix_[r * 3 + 1] * rgb[1] + matrix_[r * 3 + 2] * rgb[2];
    // Colours outside BT.709 leave the matrix with negative parts, which are cut before the
    // luminance is taken.
    for (double& v : out) v = std::max(v, 0.0);
    double luminance = 0.2126 * out[0] + 0.7152 * out[1] + 0.0722 * out[2];
    if (hlg_ && luminance > 0) {
      // The OOTF: display light = peak x scene luminance^(gamma - 1) x scene light.
      const double gain = std::pow(luminance / kHlgPeak, 0.2);
      for (double& v : out) v *= gain;
      luminance *= gain;
    }
    // One factor for all three channels keeps their ratios, and black must not divide by zero.
    // White at a 1000-nit peak: 1 * 203 / 1000 = 0.203, so shown is 1.
    const double scale = luminance > 0 ? Curve(luminance) * kSdrWhite / luminance : 0;
    for (int c = 0; c < 3; ++c) {
      const double shown = out[c] * scale / kSdrWhite;  // 1: SDR white
      rgba[c] = srgb_[static_cast<std::size_t>(std::lround(std::clamp(shown, 0.0, 1.0) * top))];
    }
    // Adding half the maximum rounds to nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128.
    if (channels == 4) {
      rgba[3] = static_cast<std::uint8_t>(
          (std::min<unsigned>(in[3], alphaMax_) * 255 + alphaMax_ / 2) / alphaMax_);
    } else {
      rgba[3] = 255;
    }
  }
}

void HdrToneMap::Apply(const std::uint16_t* in, int channels, std::uint8_t* rgba, int count) const {
  Map(in, channels, rgba, count);
}
// Bytes need a map made for 8 bits; one made for 10 would take 255 as a quarter of full signal.
void HdrToneMap::Apply(const std::uint8_t* in, int channels, std::uint8_t* rgba, int count) const {
  Map(in, channels, rgba, count);
}

}  // namespace conveyor::pictures
