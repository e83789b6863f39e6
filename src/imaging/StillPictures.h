#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pictures/PictureModuleApi.h"

namespace conveyor::imaging {

// The largest side of a PNG, WebP or HEIF that is decoded; what decoding
// one holds is then within the memory budget, or it is refused.
inline constexpr int kMaxStillSide = 8192;

// The picture module (PNG, WebP, HEIF and colour profiles), loaded on first
// use; null when it is missing or of another version.
const pictures::ModuleApi* PictureModule();

// How many HEIF containers the picture module has parsed in this process
// (0 while it is not loaded).
unsigned long HeifContainerReads();

// Exif TIFF data laid out as the head of a JPEG file (SOI and an Exif
// APP1), which is what the Exif reader takes; empty when there is none or
// it does not fit one segment.
std::vector<std::uint8_t> ExifAsJpegHead(std::span<const std::uint8_t> tiff);

// The conversion of a JPEG's B, G, R rows into sRGB from its ICC profile;
// none when it has no profile, its profile is sRGB already, or the picture
// module is missing (the pixels are then taken as sRGB, as they always were).
class JpegColour {
 public:
  static std::unique_ptr<JpegColour> For(std::span<const std::uint8_t> icc, int components);
  ~JpegColour();
  JpegColour(const JpegColour&) = delete;
  JpegColour& operator=(const JpegColour&) = delete;
  void Apply(std::uint8_t* bgr, int pixels) const;

 private:
  explicit JpegColour(void* transform) : transform_(transform) {}
  void* transform_;
};

}  // namespace conveyor::imaging
