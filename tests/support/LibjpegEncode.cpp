/*
 * Compresses a raster in memory through libjpeg's C interface, with hooks for settings and extra
 * markers. ManyScanJpeg uses it with a scan script of its own.
 */
#include "support/LibjpegEncode.h"

#include <cstdlib>

namespace conveyor::test {

std::vector<std::uint8_t> EncodeWithLibjpeg(
    int width, int height, int components, J_COLOR_SPACE colorSpace,
    const std::vector<std::uint8_t>& pixels,
    const std::function<void(jpeg_compress_struct&)>& configure,
    const std::vector<std::pair<int, std::vector<std::uint8_t>>>& markers) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);  // a test fixture: libjpeg's own exit on error is fine
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest allocates the buffer and updates both variables, so the caller has to free it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = colorSpace;
  // Needs in_color_space set, and must run before `configure`, whose changes it would otherwise
  // overwrite.
  jpeg_set_defaults(&cinfo);
  configure(cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts markers only between jpeg_start_compress and the first scanline.
  for (const auto& [code, payload] : markers)
    jpeg_write_marker(&cinfo, code, payload.data(), static_cast<unsigned>(payload.size()));
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes rows as writable pointers but only reads them.
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[cinfo.next_scanline * stride]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> ManyScanJpeg(int width, int height, int refinements) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) *
                                 static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 3);
  std::vector<jpeg_scan_info> scans;
  scans.push_back({1, {0}, 0, 0, 0, 0});  // DC in one scan
  // With 3 refinements each coefficient gets a first scan down to bit 2, then scans for bits 1 and
  // 0. That makes 1 + 63 x 3 = 190 scans. With 1, the inner loop adds none.
  for (int band = 1; band < 64; ++band) {
    scans.push_back({1, {0}, band, band, 0, refinements - 1});
    for (int bit = refinements - 2; bit >= 0; --bit)
      scans.push_back({1, {0}, band, band, bit + 1, bit});
  }
  return EncodeWithLibjpeg(width, height, 1, JCS_GRAYSCALE, grey,
                           [&scans](jpeg_compress_struct& c) {
                             jpeg_simple_progression(&c);
                             // libjpeg keeps just the pointer; `scans` stays alive until
                             // EncodeWithLibjpeg returns.
                             c.scan_info = scans.data();
                             c.num_scans = static_cast<int>(scans.size());
                           });
}

}  // namespace conveyor::test
