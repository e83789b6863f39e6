#include "pictures/SrgbTransform.h"

#include <lcms2.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace conveyor::pictures {
namespace {

struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

cmsUInt32Number InputType(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kRgba8:
      return TYPE_RGBA_8;
    case PixelLayout::kBgr8:
      return TYPE_BGR_8;
    case PixelLayout::kCmyk16:
      return TYPE_CMYK_16;
  }
  return TYPE_RGB_8;
}

cmsUInt32Number OutputType(PixelLayout layout) {
  if (layout == PixelLayout::kCmyk16) return TYPE_RGB_16;
  return layout == PixelLayout::kBgr8 ? TYPE_BGR_8 : TYPE_RGBA_8;
}

// True when the profile renders every level of a 17-step grid within one
// level of sRGB: converting would only add rounding.
bool IsSrgbAlready(cmsHPROFILE profile, cmsHPROFILE srgb) {
  // The probe uses the same intent as the real conversion, so it measures what the pixels would go
  // through.
  cmsHTRANSFORM probe = cmsCreateTransform(profile, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL,
                                           cmsFLAGS_NOCACHE);
  if (probe == nullptr) return false;
  constexpr int kSteps = 17;
  std::vector<std::uint8_t> grid;
  grid.reserve(kSteps * kSteps * kSteps * 3);
  // Levels run 0, 16, 32 up to 240, and the last, 16 * 16 = 256, is capped to 255 so that full
  // white is tested too. That makes 17 * 17 * 17 = 4913 colours.
  for (int r = 0; r < kSteps; ++r)
    for (int g = 0; g < kSteps; ++g)
      for (int b = 0; b < kSteps; ++b)
        for (const int level : {r, g, b})
          grid.push_back(static_cast<std::uint8_t>(std::min(255, level * 16)));
  std::vector<std::uint8_t> out(grid.size());
  cmsDoTransform(probe, grid.data(), out.data(), static_cast<cmsUInt32Number>(grid.size() / 3));
  cmsDeleteTransform(probe);
  // One channel is enough to decide: 128 turned into 129 still counts as sRGB, 128 turned into 130
  // does not.
  for (std::size_t i = 0; i < grid.size(); ++i)
    if (std::abs(int{grid[i]} - int{out[i]}) > 1) return false;
  return true;
}

}  // namespace

SrgbTransform::~SrgbTransform() { cmsDeleteTransform(transform_); }

std::unique_ptr<SrgbTransform> SrgbTransform::From(void* opened, PixelLayout layout) {
  const Profile profile(opened);
  const bool cmyk = layout == PixelLayout::kCmyk16;
  if (!profile || cmsGetColorSpace(profile.get()) != (cmyk ? cmsSigCmykData : cmsSigRgbData))
    return nullptr;
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb || (!cmyk && IsSrgbAlready(profile.get(), srgb.get()))) return nullptr;
  // A CMYK profile's tables are evaluated as they are, not resampled into
  // lcms's own grid: that grid strayed by over ten levels from other tools
  // (a 6-megapixel page still takes about a second).
  const cmsUInt32Number flags = layout == PixelLayout::kRgba8 ? cmsFLAGS_COPY_ALPHA
                                : cmyk                        ? cmsFLAGS_NOOPTIMIZE
                                                              : 0;
  cmsHTRANSFORM transform = cmsCreateTransform(profile.get(), InputType(layout), srgb.get(),
                                               OutputType(layout), INTENT_PERCEPTUAL, flags);
  if (transform == nullptr) return nullptr;
  return std::unique_ptr<SrgbTransform>(new SrgbTransform(transform));
}

std::unique_ptr<SrgbTransform> SrgbTransform::FromIcc(std::span<const std::uint8_t> icc,
                                                      PixelLayout layout) {
  if (icc.empty()) return nullptr;
  return From(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())), layout);
}

std::unique_ptr<SrgbTransform> SrgbTransform::FromCodePoints(int primaries, int transfer,
                                                             PixelLayout layout) {
  // White points and primaries as xy.
  constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
  constexpr cmsCIExyY kDci{0.314, 0.351, 1.0};
  cmsCIExyYTRIPLE rgb{};
  cmsCIExyY white = kD65;
  switch (primaries) {
    case 9:  // BT.2020 / BT.2100
      rgb = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
      break;
    // The same three primaries as case 12, with another white point, so only the white is set
    // before falling through.
    case 11:  // DCI-P3 (SMPTE RP 431-2)
      white = kDci;
      [[fallthrough]];
    case 12:  // Display P3 (SMPTE EG 432-1)
      rgb = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
      break;
    default:  // BT.709 (sRGB's own), unspecified, or near enough to it
      return nullptr;
  }
  // The curve from encoded values to light (lcms's parametric type 4:
  // Y = (aX + b)^g above d, cX below), or a plain power.
  std::array<double, 5> curve{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};  // sRGB
  // The type and the array must change together: type 4 reads all five numbers, type 1 only the
  // first, the exponent. With the sRGB numbers, 0.5 gives ((0.5 + 0.055) / 1.055)^2.4, about
  // 0.214.
  int type = 4;
  switch (transfer) {
    case 1:
    case 6:
    case 14:
    case 15:  // BT.709 / BT.601 / BT.2020
      curve = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
      break;
    case 4:
      curve = {2.2};
      type = 1;
      break;
    case 5:
      curve = {2.8};
      type = 1;
      break;
    case 8:
      curve = {1.0};
      type = 1;
      break;
    default:  // sRGB, unspecified; HDR curves are not tone-mapped
      break;
  }
  cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, type, curve.data());
  if (tone == nullptr) return nullptr;
  // One curve serves red, green and blue. The profile keeps its own copy, so the curve is freed
  // right after, whether or not the profile was made.
  cmsToneCurve* curves[3] = {tone, tone, tone};
  void* profile = cmsCreateRGBProfile(&white, &rgb, curves);
  cmsFreeToneCurve(tone);
  return From(profile, layout);
}

void SrgbTransform::Apply(const void* in, std::uint8_t* out, int count) const {
  cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(count));
}

}  // namespace conveyor::pictures
