/*
 * Builds a one-colour four-component JPEG by handing a uniform raster to EncodeWithLibjpeg.
 */
#include "support/CmykJpeg.h"

#include "support/LibjpegEncode.h"

namespace conveyor::test {

std::vector<std::uint8_t> EncodeAdobeCmyk(int width, int height, std::uint8_t c, std::uint8_t m,
                                          std::uint8_t y, std::uint8_t k, bool ycck) {
  std::vector<std::uint8_t> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {c, m, y, k});
  // The input is CMYK in both cases; `ycck` changes only the stored colour space, and libjpeg
  // converts while it compresses.
  return EncodeWithLibjpeg(width, height, 4, JCS_CMYK, pixels, [ycck](jpeg_compress_struct& cinfo) {
    jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);  // writes the Adobe marker
    jpeg_set_quality(&cinfo, 95, TRUE);
  });
}

}  // namespace conveyor::test
