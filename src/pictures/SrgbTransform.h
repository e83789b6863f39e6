#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace conveyor::pictures {

// The sample layouts colour is converted in.
enum class PixelLayout {
  kRgba8,   // R, G, B, A bytes; converted into RGBA8 with the alpha kept
  kBgr8,    // B, G, R bytes (our pictures' rows), converted in place or into BGR8
  kCmyk16,  // C, M, Y, K 16-bit samples (0: no ink), converted into RGB16 (a CMYK profile's)
};

// A conversion into sRGB (perceptual intent, as a camera's screen shows
// it). Made only when it changes something: a profile that is sRGB itself,
// that cannot be read or that is not an RGB profile gives none, and the
// pixels are then taken as sRGB.
class SrgbTransform {
 public:
  ~SrgbTransform();
  SrgbTransform(const SrgbTransform&) = delete;
  SrgbTransform& operator=(const SrgbTransform&) = delete;

  // From an embedded ICC profile.
  static std::unique_ptr<SrgbTransform> FromIcc(std::span<const std::uint8_t> icc,
                                                PixelLayout layout);
  // From the colour primaries and transfer characteristics a HEIF states
  // instead of a profile (ITU-T H.273 code points). Only wide-gamut
  // primaries (BT.2020, DCI-P3, Display P3) are converted.
  static std::unique_ptr<SrgbTransform> FromCodePoints(int primaries, int transfer,
                                                       PixelLayout layout);

  // `count` pixels from `in` into `out` (which may be `in` for kBgr8).
  void Apply(const void* in, std::uint8_t* out, int count) const;

 private:
  explicit SrgbTransform(void* transform) : transform_(transform) {}
  static std::unique_ptr<SrgbTransform> From(void* profile, PixelLayout layout);
  void* transform_;
};

}  // namespace conveyor::pictures
