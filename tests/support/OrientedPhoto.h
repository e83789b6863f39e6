#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace conveyor::test {

// The upright picture behind WriteOrientedPhoto: a diagonal colour ramp with
// a dark block near its top-left corner, so that every turn and mirror shows.
std::vector<std::uint8_t> UprightPhotoRgb(int width, int height);

// Writes a JPEG whose pixels are stored the way a camera stores a picture
// taken turned, with an Exif Orientation (1-8) that brings it back to the
// upright `width` x `height` picture above. Encoded with libjpeg directly,
// independently of the code under test.
void WriteOrientedPhoto(const std::filesystem::path& path, int width, int height, int orientation,
                        bool bigEndian = false);

}  // namespace conveyor::test
