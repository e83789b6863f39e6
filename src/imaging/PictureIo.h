#pragma once

#include <expected>
#include <filesystem>
#include <functional>

#include "imaging/Picture.h"

namespace conveyor::imaging {

using Progress = std::function<void(int percent)>;

struct PictureInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool isJpeg = false;
};

// Size and depth of a JPEG or BMP file from its headers, without decoding.
std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path);

// Loads a JPEG or BMP file, keeping the stored depth in bitsPerPixel.
// A JPEG may come out smaller than stored: it is decoded at the smallest
// DCT scale (n/8) whose size is still at least minWidth x minHeight (0 x 0:
// full size). Progress goes to `progress`.
std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth = 0,
                                        int minHeight = 0, const Progress& progress = {});

// LoadPicture followed by ResizePicture to width x height, in one pass for
// a JPEG that is reduced: its rows go from the decoder straight into the
// area reduction, so the decoded picture is never held whole. The same
// bytes as the two steps.
std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress = {});

// Writes a 24-bit BMP file (BITMAPINFOHEADER, bottom-up rows padded to 4
// bytes). Returns 0 or an ImagingCode; nothing is left behind on failure.
int SaveBmpFile(const std::filesystem::path& path, const Picture& picture);

// The picture as a packed device-independent bitmap: BITMAPINFOHEADER
// followed by the rows, bottom-up, padded to 4 bytes.
std::vector<std::uint8_t> MakeDib(const Picture& picture);

}  // namespace conveyor::imaging
