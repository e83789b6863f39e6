#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/StillFormat.h"

namespace conveyor::pictures {

struct StillInfo {
  int width = 0;  // as it is to be seen (a HEIF's rotation applied)
  int height = 0;
  bool alpha = false;
  int bitsPerChannel = 8;
};

enum StillCode : int {
  kStillOk = 0,
  kStillUnreadable = 1,  // corrupt, cut short, or a coding the libraries do not decode
  kStillNoMemory = 2,
};

// Receives the picture's rows top-down, as sRGB R, G, B, A bytes.
using StillRows = void (*)(void* user, int y, const std::uint8_t* rgba);

// The size of a PNG, WebP or HEIF picture from its headers.
int ReadStillInfo(formats::StillFormat format, std::span<const std::uint8_t> file, StillInfo* info);

// Decodes it upright, converted into sRGB from its embedded profile (PNG
// iCCP, WebP ICCP, HEIF colr), row by row into `rows`.
int DecodeStill(formats::StillFormat format, std::span<const std::uint8_t> file, StillRows rows,
                void* user);

// A HEIF's Exif record as TIFF data (from its byte-order mark on); empty
// for the others or when there is none.
std::vector<std::uint8_t> StillExif(formats::StillFormat format,
                                    std::span<const std::uint8_t> file);

// Sides above this are not even decoded (the callers' limits are lower).
inline constexpr int kDecoderSideLimit = 32768;

}  // namespace conveyor::pictures
