#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "formats/StillFormat.h"
#include "imaging/Picture.h"
#include "pictures/StillDecoders.h"

namespace conveyor::imaging {

// The largest side of a PNG, WebP or HEIF that is decoded: they are decoded
// whole (up to 256 MiB of pixels).
inline constexpr int kMaxStillSide = 8192;

// PNG, WebP and HEIF pictures through the picture module (loaded on first
// use). Their files are held whole; each answer is an ImagingCode on failure
// (kErrorNoPictureModule when the module is missing).
std::expected<pictures::StillInfo, int> ReadStillInfo(formats::StillFormat format,
                                                      std::span<const std::uint8_t> file);

// Decodes the picture whose headers gave `info` (kErrorInvalidSize when a
// side is above kMaxStillSide) upright and in sRGB, lays it over
// `background` where it is transparent, and hands each row, as B, G, R
// bytes, to `row` with its bottom-up number (0 is the last row).
int DecodeStillRows(formats::StillFormat format, std::span<const std::uint8_t> file,
                    const pictures::StillInfo& info, ColorRef background,
                    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row);

// A HEIF's Exif record laid out as the head of a JPEG file (SOI and an
// Exif APP1), which is what the Exif reader takes; empty when there is none
// or it does not fit one segment.
std::vector<std::uint8_t> StillExifAsJpegHead(formats::StillFormat format,
                                              std::span<const std::uint8_t> file);

// The conversion of a JPEG's B, G, R rows into sRGB from its ICC profile;
// none when it has no profile, its profile is sRGB already, or the picture
// module is missing (the pixels are then taken as sRGB, as they always were).
class JpegColour {
 public:
  static std::unique_ptr<JpegColour> For(std::span<const std::uint8_t> jpegHead, int components);
  ~JpegColour();
  JpegColour(const JpegColour&) = delete;
  JpegColour& operator=(const JpegColour&) = delete;
  void Apply(std::uint8_t* bgr, int pixels) const;

 private:
  explicit JpegColour(void* transform) : transform_(transform) {}
  void* transform_;
};

}  // namespace conveyor::imaging
