#pragma once

// What the module's decoders share: the rows they hand on, and the opening
// of the formats kept in files of their own.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pictures/SrgbTransform.h"
#include "pictures/StillDecoders.h"

namespace conveyor::pictures {

// Rows into sRGB RGBA8, through the profile's conversion when there is one.
class RowWriter {
 public:
  RowWriter(std::unique_ptr<SrgbTransform> transform, int width, StillRows rows, void* user)
      : transform_(std::move(transform)),
        width_(width),
        rows_(rows),
        user_(user),
        row_(static_cast<std::size_t>(width) * 4) {}

  void Rgba8(int y, const std::uint8_t* rgba) {
    if (!transform_) {
      rows_(user_, y, rgba);
      return;
    }
    transform_->Apply(rgba, row_.data(), width_);
    rows_(user_, y, row_.data());
  }
  // Deep samples are rounded to 8 bits before any conversion: lcms's
  // conversion of 16-bit samples strayed by over ten levels from other
  // tools on saturated colours, and the camera keeps 8 bits anyway.
  void Rgba16(int y, const std::uint16_t* rgba) {
    wide_.resize(row_.size());
    for (std::size_t i = 0; i < wide_.size(); ++i)
      wide_[i] = static_cast<std::uint8_t>((rgba[i] + 128u) / 257u);
    Rgba8(y, wide_.data());
  }
  void Rgb8(int y, const std::uint8_t* rgb) {
    wide_.resize(row_.size());
    for (int x = 0; x < width_; ++x) {
      wide_[x * 4] = rgb[x * 3];
      wide_[x * 4 + 1] = rgb[x * 3 + 1];
      wide_[x * 4 + 2] = rgb[x * 3 + 2];
      wide_[x * 4 + 3] = 255;
    }
    Rgba8(y, wide_.data());
  }

 private:
  std::unique_ptr<SrgbTransform> transform_;
  int width_;
  StillRows rows_;
  void* user_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> wide_;
};

// TIFF (libtiff) and camera raws (LibRaw): nothing and `code` when their
// headers cannot be read.
std::unique_ptr<StillSource> OpenTiff(std::span<const std::uint8_t> file, int* code);
std::unique_ptr<StillSource> OpenRaw(std::span<const std::uint8_t> file, int* code);

}  // namespace conveyor::pictures
