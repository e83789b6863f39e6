#include "support/CmykJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace conveyor::test {

std::vector<std::uint8_t> EncodeAdobeCmyk(int width, int height, std::uint8_t c, std::uint8_t m,
                                          std::uint8_t y, std::uint8_t k, bool ycck) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // a test fixture: libjpeg's own exit on error is fine
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, ycck ? JCS_YCCK : JCS_CMYK);  // writes the Adobe marker
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(static_cast<std::size_t>(width) * 4);
  for (int x = 0; x < width; ++x) {
    row[x * 4] = c;
    row[x * 4 + 1] = m;
    row[x * 4 + 2] = y;
    row[x * 4 + 3] = k;
  }
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

}  // namespace conveyor::test
