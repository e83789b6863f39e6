/*
 * Makes a photo whose stored pixels are turned or mirrored and whose Exif tag says how to undo it.
 * The upright picture is computed first, each stored pixel is then fetched from its upright place,
 * and the result is encoded with an Exif payload built by TiffFixture.
 */
#include "support/OrientedPhoto.h"

#include <fstream>
#include <stdexcept>

#include "support/ExifFixture.h"
#include "support/LibjpegEncode.h"

namespace conveyor::test {

std::vector<std::uint8_t> UprightPhotoRgb(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // The bounds are exclusive: at 90 x 60 the block covers x 10 to 29 and y 7 to 29, off centre
      // both ways.
      const bool block = x > width / 10 && x < width / 3 && y > height / 10 && y < height / 2;
      p[0] = block ? 20 : static_cast<std::uint8_t>(255 * x / width);
      p[1] = block ? 20 : static_cast<std::uint8_t>(255 * y / height);
      p[2] = block ? 20 : static_cast<std::uint8_t>(255 - 127 * (x + y) / (width + height));
    }
  }
  return rgb;
}

namespace {

// Where the stored pixel (sx, sy) of a `sw` x `sh` stored picture lands in
// the upright picture, for each Exif orientation.
void UprightOf(int orientation, int sx, int sy, int sw, int sh, int& ux, int& uy) {
  switch (orientation) {
    case 2:
      ux = sw - 1 - sx, uy = sy;
      break;
    case 3:
      ux = sw - 1 - sx, uy = sh - 1 - sy;
      break;
    case 4:
      ux = sx, uy = sh - 1 - sy;
      break;
    case 5:
      ux = sy, uy = sx;
      break;
    case 6:
      ux = sh - 1 - sy, uy = sx;
      break;
    case 7:
      ux = sh - 1 - sy, uy = sw - 1 - sx;
      break;
    case 8:
      ux = sy, uy = sw - 1 - sx;
      break;
    default:
      ux = sx, uy = sy;
      break;
  }
}

}  // namespace

void WriteOrientedPhoto(const std::filesystem::path& path, int width, int height, int orientation,
                        bool bigEndian) {
  const auto upright = UprightPhotoRgb(width, height);
  // Orientations 5 to 8 swap the axes, so the stored width is the upright height.
  const bool turned = orientation >= 5;
  const int sw = turned ? height : width, sh = turned ? width : height;
  std::vector<std::uint8_t> stored(upright.size());
  for (int sy = 0; sy < sh; ++sy) {
    for (int sx = 0; sx < sw; ++sx) {
      int ux = 0, uy = 0;
      UprightOf(orientation, sx, sy, sw, sh, ux, uy);
      for (int c = 0; c < 3; ++c)
        stored[(static_cast<std::size_t>(sy) * sw + sx) * 3 + c] =
            upright[(static_cast<std::size_t>(uy) * width + ux) * 3 + c];
    }
  }

  TiffFixture tiff(bigEndian);
  // One SHORT, held in the value field. The directory lands at offset 8, where the TIFF header
  // already points.
  tiff.AddDirectory({{0x0112, 3, 1, {static_cast<std::uint64_t>(orientation)}, {}}});
  std::vector<std::uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), tiff.tiff().begin(), tiff.tiff().end());

  const auto jpeg = EncodeWithLibjpeg(
      sw, sh, 3, JCS_RGB, stored,
      [](jpeg_compress_struct& cinfo) {
        cinfo.write_JFIF_header = FALSE;  // the Exif APP1 comes first, as a camera writes it
        jpeg_set_quality(&cinfo, 92, TRUE);
      },
      {{JPEG_APP0 + 1, exif}});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // Also catches a failed open, since writing to such a stream leaves it failed.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace conveyor::test
