#pragma once

// What the picture module offers the programs. It holds the libraries for
// PNG, WebP, HEIF and colour profiles, which the programs load only when a
// picture needs them (libheif brings its codecs, several megabytes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/StillDecoders.h"

namespace conveyor::pictures {

struct ModuleApi {
  int version;
  int (*readInfo)(int format, const std::uint8_t* file, std::size_t size, StillInfo* info);
  int (*decode)(int format, const std::uint8_t* file, std::size_t size, StillRows rows, void* user);
  void (*exif)(int format, const std::uint8_t* file, std::size_t size,
               std::vector<std::uint8_t>* tiff);
  // A conversion of B, G, R rows from an ICC profile into sRGB, or null
  // when none is needed or possible.
  void* (*newBgrTransform)(const std::uint8_t* icc, std::size_t size);
  void (*applyBgrTransform)(const void* transform, std::uint8_t* pixels, int count);
  void (*freeTransform)(void* transform);
};

inline constexpr int kModuleApiVersion = 1;
inline constexpr const char* kModuleEntry = "conveyor_picture_module";

}  // namespace conveyor::pictures
