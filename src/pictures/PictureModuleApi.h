#pragma once

// What the picture module offers the programs. It holds the libraries for
// PNG, WebP, HEIF, AVIF, JPEG XL, TIFF, camera raws and colour profiles,
// which the programs load only when a picture needs them (libheif brings
// its codecs, several megabytes).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pictures/StillDecoders.h"

namespace conveyor::pictures {

struct ModuleApi {
  int version;
  // Opens a PNG, WebP, HEIF, AVIF, JPEG XL, TIFF or camera raw held in memory
  // (kept by the caller until it is closed) and reads its headers, once:
  // kStillOk and a handle, or a StillCode and none.
  int (*open)(int format, const std::uint8_t* file, std::size_t size, void** handle);
  void (*info)(const void* handle, StillInfo* info);
  // Its Exif record as TIFF data, its ICC profile; empty when none.
  void (*exif)(void* handle, std::vector<std::uint8_t>* tiff);
  void (*icc)(void* handle, std::vector<std::uint8_t>* icc);
  // Its rows, upright and in sRGB; once per handle.
  int (*decode)(void* handle, StillRows rows, void* user);
  // What decode will hold meanwhile, in bytes (beyond the file).
  std::uint64_t (*decodeNeed)(const void* handle);
  void (*close)(void* handle);
  // How many HEIF containers the module has parsed.
  unsigned long (*heifContainerReads)();
  // A conversion of B, G, R rows from an ICC profile into sRGB, or null
  // when none is needed or possible.
  void* (*newBgrTransform)(const std::uint8_t* icc, std::size_t size);
  void (*applyBgrTransform)(const void* transform, std::uint8_t* pixels, int count);
  void (*freeTransform)(void* transform);
  // For a caller that converts fewer pixels than it decodes (a reduced
  // picture's): the conversion its rows get in decode, for B, G, R pixels
  // (free it with freeTransform; null when none is needed or the format
  // leaves none to the caller), and its rows as decode gives them but not
  // converted. A picture with transparency is converted before it is laid
  // over a background, and so never offers one.
  void* (*newStoredTransform)(void* handle);
  int (*decodeAsStored)(void* handle, StillRows rows, void* user);
  // Decoding at half size where the format's decoder does it itself (a
  // raw's demosaic), what it holds then; decode otherwise.
  int (*decodeHalf)(void* handle, StillRows rows, void* user);
  std::uint64_t (*decodeNeedHalf)(const void* handle);
};

inline constexpr int kModuleApiVersion = 5;
inline constexpr const char* kModuleEntry = "conveyor_picture_module";

}  // namespace conveyor::pictures
