#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <span>
#include <vector>

#include "convert/SizeTag.h"
#include "formats/ExifImage.h"

namespace conveyor::convert {

inline constexpr int kScreennailWidth = 320;
inline constexpr int kScreennailHeight = 240;
inline constexpr std::size_t kScreennailLimit = 20'048;  // a screennail is shorter than this
inline constexpr int kScreennailQuality = 85;
inline constexpr std::uint32_t kScreennailFilePosition = 9'296;

// Where the scaled picture sits in its frame; all 0 when it fills it.
struct Placement {
  std::uint32_t offsetX = 0;
  std::uint32_t offsetY = 0;
  std::uint32_t imageWidth = 0;
  std::uint32_t imageHeight = 0;
};

// XResolution/YResolution for a requested size: width * 15 / 64 for the
// camera sizes, 0 for any other.
std::uint32_t ResolutionForSize(SizeTag sizeTag);

// Whether a source entry is carried over into the converted file.
bool CarriesOver(formats::IfdKind directory, std::uint16_t tag);

// Encodes the 320 x 240 screennail (bottom-up rows, B, G, R) at quality 85,
// lowering the quality one step at a time until it is under 20,048 bytes.
// Empty when even quality 1 is not enough or the pixels are unusable.
std::vector<std::uint8_t> MakeScreennail(std::span<const std::uint8_t> bottomUpBgr);

// Fills the image's entry list with the camera tag set (carrying over what
// the filter lets through from `sourcePath`), makes the screennail and
// writes the destination file through ExifImage::Write. `now` is the local
// time of writing, for DateTime. Returns ExifImage::Write's result.
bool WriteExifFile(formats::ExifImage& image, std::span<const std::uint8_t> screennailPixels,
                   SizeTag sizeTag, const Placement& placement,
                   const std::filesystem::path& sourcePath, const std::tm& now);

}  // namespace conveyor::convert
