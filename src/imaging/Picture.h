#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/PixelBytes.h"

namespace conveyor::imaging {

// A Windows colour value, 0x00BBGGRR.
using ColorRef = std::uint32_t;
inline constexpr ColorRef kWhite = 0x00FFFFFF;

// A picture in memory: 24-bit pixels, rows bottom-up, B, G, R, rows packed
// (width * 3 bytes) -- the bits of a 24-bit device-independent bitmap
// without row padding, which is what the JPEG writer takes with both of its
// flags set. `bitsPerPixel` is the depth the source was stored with until
// ConvertTo24 is called.
struct Picture {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 24;
  formats::PixelBytes bgr;

  bool empty() const { return bgr.empty(); }
  std::span<const std::uint8_t> pixels() const { return bgr; }
  std::uint8_t* row(int bottomUpRow) {
    return bgr.data() + static_cast<std::size_t>(bottomUpRow) * static_cast<std::size_t>(width) * 3;
  }
  const std::uint8_t* row(int bottomUpRow) const {
    return bgr.data() + static_cast<std::size_t>(bottomUpRow) * static_cast<std::size_t>(width) * 3;
  }
};

// Error codes of the imaging layer (0 is success). They are shown to the
// user after message 621, so they stay stable.
enum ImagingCode : int {
  kImagingOk = 0,
  kErrorNoMemory = -1,
  kErrorCorrupt = -7,
  kErrorInvalidFormat = -9,
  kErrorFileNotFound = -10,
  kErrorFileRead = -11,
  kErrorInvalidSize = -13,
  kErrorFileWrite = -14,
  kErrorCannotEnlarge = -15,       // the enlarging module is missing from the installation
  kErrorNoPictureModule = -16,     // the picture module (PNG, WebP, HEIF) is missing
  kErrorTooManyScans = -17,        // a JPEG of more scans than any camera or editor writes
  kErrorNeedsTooMuchMemory = -18,  // decoding it would hold more than a picture may
  kErrorBadHeifGrid = -19,         // a HEIF whose grid of tiles does not make up its picture
  kErrorRawUnreadable = -20,       // a camera raw file LibRaw cannot read
  kErrorRawDecoderStopped = -21,   // LibRaw's child process crashed on it
  kErrorRawDecoderTooSlow = -22,   // ... was stopped at its time limit
  kErrorRawDecoderMemory = -23,    // ... reached its memory limit
  kErrorNoRawDecoder = -24,        // the raw decoder (conveyor-raw) is missing
};

}  // namespace conveyor::imaging
