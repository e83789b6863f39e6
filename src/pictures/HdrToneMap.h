#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace conveyor::pictures {

// H.273 transfer characteristics of HDR pictures.
inline constexpr int kTransferPq = 16;   // SMPTE ST 2084 (BT.2100 PQ)
inline constexpr int kTransferHlg = 18;  // ARIB STD-B67 (BT.2100 HLG)
inline bool IsHdrTransfer(int transfer) {
  return transfer == kTransferPq || transfer == kTransferHlg;
}

// HDR samples (PQ or HLG, BT.2020, Display P3 or BT.709 primaries) shown on
// an SDR sRGB screen: each pixel's light is turned into display light in
// nits, its luminance brought from the picture's peak down to SDR's
// reference white (203 nits, BT.2408) by the BT.2390 EETF (a Hermite knee
// in the PQ domain: what lies well below the knee is kept as it is, what
// lies above is compressed instead of clipped), its colours scaled with it,
// turned into BT.709 primaries, clipped to the gamut and coded as sRGB.
class HdrToneMap {
 public:
  // `peakNits`: the picture's brightest light (its content light level, or
  // its mastering display's peak; 0: 1000 nits, as HLG assumes). Null for
  // primaries it does not know.
  static std::unique_ptr<HdrToneMap> For(int primaries, int transfer, double peakNits,
                                         int bitsPerSample);

  // `count` pixels of `channels` (3 or 4) samples into sRGB R, G, B, A
  // bytes (alpha kept, rounded to 8 bits).
  void Apply(const std::uint16_t* in, int channels, std::uint8_t* rgba, int count) const;
  void Apply(const std::uint8_t* in, int channels, std::uint8_t* rgba, int count) const;

  // The tone curve alone: display light in nits to the light shown,
  // relative to SDR white (0 to 1).
  double Curve(double nits) const;

 private:
  HdrToneMap() = default;
  template <class Sample>
  void Map(const Sample* in, int channels, std::uint8_t* rgba, int count) const;

  int shift_ = 0;  // sample bits beyond the table's 12
  int maxSample_ = 4095;
  unsigned alphaMax_ = 255;   // of the samples as given
  std::vector<float> light_;  // 12-bit code -> display light in nits (per channel)
  double matrix_[9] = {};     // the picture's primaries -> BT.709, linear
  double peak_ = 1000;        // nits
  bool hlg_ = false;
  double sourceMaxPq_ = 0;          // PQ code of the peak
  double maxLum_ = 0, knee_ = 0;    // the EETF's target and knee, relative to the peak
  std::vector<std::uint8_t> srgb_;  // linear 0..1 in 4096 steps -> sRGB byte
};

}  // namespace conveyor::pictures
