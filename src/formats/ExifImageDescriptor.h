#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "formats/ExifEntryList.h"

namespace conveyor::formats {

// Everything needed to write one converted picture. The pixel buffers
// belong to the conversion, which sets them before a write and clears them
// afterwards; they use the layout WriteJpeg takes (flags included).
struct ExifImageDescriptor {
  std::span<const std::uint8_t> mainPixels;
  int output = -1;  // the destination JPEG file: a new file of ours, open for writing
  bool mainFlipRows = false;
  bool mainSwapRedBlue = false;
  std::span<const std::uint8_t> thumbPixels;
  bool thumbFlipRows = false;
  bool thumbSwapRedBlue = false;
  ExifEntryList entries;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t quality = 0;
  std::uint32_t thumbWidth = 0;
  std::uint32_t thumbHeight = 0;
  std::uint32_t thumbQuality = 0;  // starting quality; lowered until the thumbnail fits
  // The 320 x 240 screennail as a complete JPEG stream, made in memory by the
  // Exif writer (or ahead, by the conversion); empty for none. Consumed by
  // the write.
  std::vector<std::uint8_t> screennail;
  // The main picture encoded ahead (EncodeJpeg without a marker: SOI, then
  // the tables and the scan); empty: the write encodes mainPixels. Consumed
  // by the write.
  std::vector<std::uint8_t> mainJpeg;
};

}  // namespace conveyor::formats
