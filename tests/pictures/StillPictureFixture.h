#pragma once

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/ConversionEngine.h"
#include "imaging/Picture.h"
#include "support/JpegSegments.h"
#include "support/Pnm.h"
#include "support/Subprocess.h"

namespace conveyor::test {

// Runs an independent tool and fails the test when it fails.
inline std::string Tool(const std::vector<std::string>& argv) {
  const ProcessResult result = RunProgram(argv);
  // EXPECT, as ASSERT cannot be used in a function that returns a value: after a failure the
  // caller still gets whatever was printed.
  EXPECT_EQ(result.exitCode, 0) << argv[0] << ": " << result.err;
  return result.out;
}

// What ImageMagick sees in a picture, flattened over `background` ("#RRGGBB").
inline RgbImage MagickSees(const std::filesystem::path& file, const std::string& background,
                           const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv{"convert", file.string()};
  argv.insert(argv.end(), more.begin(), more.end());
  // The extra arguments stand before these, so a profile conversion is applied to the picture
  // before it is flattened.
  for (const char* arg : {"-background", background.c_str(), "-flatten", "-depth", "8", "ppm:-"})
    argv.emplace_back(arg);
  return ParsePnm(Tool(argv));
}

// Our picture (bottom-up B, G, R) as top-down R, G, B.
inline std::vector<std::uint8_t> TopDownRgb(const imaging::Picture& picture) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(picture.bgr.size());
  // Row 0 is the bottom one, so counting down from height - 1 gives the top row first.
  for (int y = picture.height - 1; y >= 0; --y) {
    const std::uint8_t* row = picture.row(y);
    for (int x = 0; x < picture.width; ++x)
      rgb.insert(rgb.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
  }
  return rgb;
}

// `source` converted by the engine into a camera picture of 640x480 (with
// its 320x240 and 160x120) over a white frame, written to `out`: its main
// picture as djpeg decodes it; none, and the test failed, when the
// conversion fails.
inline DecodedPicture ConvertToCameraJpeg(const std::filesystem::path& source,
                                          const std::filesystem::path& out) {
  convert::ConversionEngine engine;
  const int code = engine.ConvertPicture(source, out, convert::MakeSizeTag(640, 480),
                                         convert::MakeSizeTag(320, 240),
                                         convert::MakeSizeTag(160, 120), imaging::kWhite);
  EXPECT_EQ(code, 0);
  if (code != 0) return {};
  return DecodeWithDjpeg(out);
}

// The R, G, B of a decoded picture's pixel, counted from its top left.
inline std::array<int, 3> RgbAt(const DecodedPicture& picture, int x, int y) {
  const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
  return {p[0], p[1], p[2]};
}

inline int LargestDifference(const std::vector<std::uint8_t>& a,
                             const std::vector<std::uint8_t>& b) {
  // One more than two bytes can differ by, so pictures of unequal size exceed every tolerance.
  if (a.size() != b.size()) return 256;
  int largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
  return largest;
}

// A HEIF written with libheif's own encoder from top-down R, G, B pixels:
// the container's orientation, stated colour primaries and transfer (nclx;
// 0: none) and an Exif record as given. Near-lossless (4:4:4, quality 100).
inline void WriteHeif(const std::filesystem::path& path, int width, int height,
                      const std::vector<std::uint8_t>& rgb, heif_orientation orientation,
                      int primaries, int transfer, const std::vector<std::uint8_t>& exif) {
  heif_context* context = heif_context_alloc();
  heif_image* image = nullptr;
  ASSERT_EQ(
      heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)
          .code,
      heif_error_Ok);
  ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code,
            heif_error_Ok);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  // Row by row, as libheif may pad its rows: at width 60, row 2 is read from byte 360 but written
  // at 2 * stride.
  for (int y = 0; y < height; ++y)
    std::copy_n(rgb.data() + static_cast<std::size_t>(y) * width * 3, width * 3,
                plane + static_cast<std::ptrdiff_t>(y) * stride);
  heif_encoding_options* options = heif_encoding_options_alloc();
  // Only recorded in the container; the pixels stay as given. A 60 x 40 picture with rotate_90_cw
  // is therefore read back as 40 x 60.
  options->image_orientation = orientation;
  // With primaries 0 the transfer is ignored too.
  if (primaries != 0) {
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(primaries));
    heif_nclx_color_profile_set_transfer_characteristics(nclx,
                                                         static_cast<std::uint16_t>(transfer));
    heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
    nclx->full_range_flag = 1;
    ASSERT_EQ(heif_image_set_nclx_color_profile(image, nclx).code, heif_error_Ok);
    heif_nclx_color_profile_free(nclx);
    // Otherwise libheif leaves the stated colours out of the file.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code,
            heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 100);
  heif_encoder_set_parameter(encoder, "chroma", "444");
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
            heif_error_Ok);
  // The record is attached to the encoded image's handle, so this comes after encoding and before
  // the file is written.
  if (!exif.empty()) {
    ASSERT_EQ(
        heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()))
            .code,
        heif_error_Ok);
  }
  ASSERT_EQ(heif_context_write_to_file(context, path.c_str()).code, heif_error_Ok);
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(context);
}

// A JPEG XL written with libjxl's own encoder, losslessly, from top-down R,
// G, B pixels as stored: the codestream's orientation (1 to 8) and an Exif
// box (TIFF data; none when empty, stored uncompressed) as given.
inline void WriteJxl(const std::filesystem::path& path, int width, int height,
                     const std::vector<std::uint8_t>& rgb, int orientation,
                     const std::vector<std::uint8_t>& exif) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  ASSERT_NE(encoder, nullptr);
  if (!exif.empty()) {
    ASSERT_EQ(JxlEncoderUseBoxes(encoder), JXL_ENC_SUCCESS);
  }
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<std::uint32_t>(width);
  info.ysize = static_cast<std::uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(orientation);
  ASSERT_EQ(JxlEncoderSetBasicInfo(encoder, &info), JXL_ENC_SUCCESS);
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  ASSERT_EQ(JxlEncoderSetColorEncoding(encoder, &srgb), JXL_ENC_SUCCESS);
  if (!exif.empty()) {
    std::vector<std::uint8_t> box(4, 0);  // the TIFF header follows at once
    box.insert(box.end(), exif.begin(), exif.end());
    ASSERT_EQ(JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE),
              JXL_ENC_SUCCESS);
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  ASSERT_EQ(JxlEncoderSetFrameLossless(settings, JXL_TRUE), JXL_ENC_SUCCESS);
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  ASSERT_EQ(JxlEncoderAddImageFrame(settings, &format, rgb.data(), rgb.size()), JXL_ENC_SUCCESS);
  JxlEncoderCloseInput(encoder);
  std::vector<std::uint8_t> out(4096);
  std::size_t used = 0;
  for (;;) {
    std::uint8_t* next = out.data() + used;
    std::size_t room = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
    used = static_cast<std::size_t>(next - out.data());
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      ASSERT_EQ(status, JXL_ENC_SUCCESS);
      break;
    }
    out.resize(out.size() * 2);
  }
  JxlEncoderDestroy(encoder);
  out.resize(used);
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(out.data(), 1, out.size(), file), out.size());
  std::fclose(file);
}

}  // namespace conveyor::test
