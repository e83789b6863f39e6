// JPEG XL through libjxl: a bare codestream or one in its container.
#include "pictures/JxlSource.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "pictures/SrgbTransform.h"

namespace conveyor::pictures {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// An Exif record larger than this would not fit a JPEG's segment anyway.
constexpr std::size_t kMaxExifBox = 1 << 20;

struct DecoderFree {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
struct RunnerFree {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};

constexpr JxlPixelFormat kRgba8{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};

std::vector<std::uint8_t> Profile(const JxlDecoder* decoder, JxlColorProfileTarget target) {
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(decoder, nullptr, target, &size) != JXL_DEC_SUCCESS || size == 0)
    return {};
  std::vector<std::uint8_t> icc(size);
  if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, target, icc.data(), icc.size()) !=
      JXL_DEC_SUCCESS)
    return {};
  return icc;
}

class JxlSource final : public StillSource {
 public:
  // Reads the basic information and the colour encoding, nothing more: the
  // size is checked here, before a frame is decoded.
  int Open(std::span<const std::uint8_t> file) {
    file_ = file;
    decoder_.reset(JxlDecoderCreate(nullptr));
    if (!decoder_) return kStillNoMemory;
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kJxlThreads);
    runner_.reset(JxlThreadParallelRunnerCreate(nullptr, threads));
    if (!runner_ ||
        JxlDecoderSetParallelRunner(decoder_.get(), JxlThreadParallelRunner, runner_.get()) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(decoder_.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                      JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder_.get(), file.data(), file.size()) != JXL_DEC_SUCCESS)
      return kStillUnreadable;
    JxlDecoderCloseInput(decoder_.get());
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(decoder_.get());
      if (status == JXL_DEC_BASIC_INFO) {
        if (JxlDecoderGetBasicInfo(decoder_.get(), &basic_) != JXL_DEC_SUCCESS)
          return kStillUnreadable;
        // Sides are those stored; a turn of a quarter swaps them as seen.
        if (basic_.xsize == 0 || basic_.ysize == 0 || basic_.xsize > kDecoderSideLimit ||
            basic_.ysize > kDecoderSideLimit || basic_.num_extra_channels > kJxlMaxExtraChannels)
          return kStillUnreadable;
        const bool quarter = basic_.orientation >= JXL_ORIENT_TRANSPOSE;
        info_.width = static_cast<int>(quarter ? basic_.ysize : basic_.xsize);
        info_.height = static_cast<int>(quarter ? basic_.xsize : basic_.ysize);
        info_.alpha = basic_.alpha_bits > 0;
        info_.bitsPerChannel = basic_.bits_per_sample > 8 ? 16 : 8;
      } else if (status == JXL_DEC_COLOR_ENCODING) {
        original_ = Profile(decoder_.get(), JXL_COLOR_PROFILE_TARGET_ORIGINAL);
        return kStillOk;
      } else {
        return kStillUnreadable;  // corrupt, cut short, or no picture
      }
    }
  }

  // The Exif box (compressed or not), found by a reader of boxes alone:
  // no frame is decoded for it. It begins with the offset of its TIFF
  // header after those four bytes, as a HEIF's does.
  std::vector<std::uint8_t> Exif() override {
    const std::unique_ptr<JxlDecoder, DecoderFree> boxes(JxlDecoderCreate(nullptr));
    if (!boxes || JxlDecoderSubscribeEvents(boxes.get(), JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(boxes.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(boxes.get(), file_.data(), file_.size()) != JXL_DEC_SUCCESS)
      return {};
    JxlDecoderCloseInput(boxes.get());
    std::vector<std::uint8_t> block;
    bool reading = false;
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(boxes.get());
      if (reading && (status == JXL_DEC_BOX || status == JXL_DEC_SUCCESS)) {
        block.resize(block.size() - JxlDecoderReleaseBoxBuffer(boxes.get()));
        break;
      }
      if (status != JXL_DEC_BOX) return {};  // none, a corrupt file, or one too large
      JxlBoxType type;
      if (JxlDecoderGetBoxType(boxes.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) return {};
      if (std::string_view(type, 4) != "Exif") continue;
      block.resize(kMaxExifBox);
      if (JxlDecoderSetBoxBuffer(boxes.get(), block.data(), block.size()) != JXL_DEC_SUCCESS)
        return {};
      reading = true;
    }
    if (block.size() < 4) return {};
    const std::uint32_t offset = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                                 std::uint32_t{block[2]} << 8 | block[3];
    if (offset > block.size() - 4 || block.size() - 4 - offset < 8) return {};
    return {block.begin() + 4 + offset, block.end()};
  }

  std::vector<std::uint8_t> Icc() override { return original_; }

  // libjxl decodes a frame whole and renders it into our buffer of R, G, B,
  // A bytes. As measured (whole processes, 12 megapixels, four threads): a
  // lossy (XYB) one about 8 bytes a pixel, and with alpha (or any extra
  // channel) some 37, as libjxl keeps each such channel and the blended
  // colour in floats; a lossless one about 5.
  std::uint64_t DecodeNeed() const override {
    const std::uint64_t pixels = static_cast<std::uint64_t>(basic_.xsize) * basic_.ysize;
    const std::uint64_t extra = basic_.num_extra_channels;
    const std::uint64_t perPixel = basic_.uses_original_profile ? 6 + extra : 9 + extra * 30;
    return pixels * perPixel + 8 * kMiB;
  }

  int Decode(StillRows rows, void* user) override {
    std::vector<std::uint8_t> pixels;
    std::unique_ptr<SrgbTransform> transform;
    for (;;) {
      const JxlDecoderStatus status = JxlDecoderProcessInput(decoder_.get());
      if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
        // Only once the first frame's header is read: the colours of its
        // pixels, which lcms turns into sRGB.
        transform = SrgbTransform::FromIcc(Profile(decoder_.get(), JXL_COLOR_PROFILE_TARGET_DATA),
                                           PixelLayout::kRgba8);
        std::size_t size = 0;
        if (JxlDecoderImageOutBufferSize(decoder_.get(), &kRgba8, &size) != JXL_DEC_SUCCESS ||
            size != static_cast<std::size_t>(info_.width) * info_.height * 4)
          return kStillUnreadable;
        pixels.resize(size);
        if (JxlDecoderSetImageOutBuffer(decoder_.get(), &kRgba8, pixels.data(), size) !=
            JXL_DEC_SUCCESS)
          return kStillUnreadable;
      } else if (status == JXL_DEC_FULL_IMAGE) {
        break;  // of an animation, its first frame
      } else {
        return kStillUnreadable;
      }
    }
    const auto stride = static_cast<std::size_t>(info_.width) * 4;
    std::vector<std::uint8_t> converted(transform ? stride : 0);
    for (int y = 0; y < info_.height; ++y) {
      const std::uint8_t* row = pixels.data() + stride * static_cast<std::size_t>(y);
      if (transform) {
        transform->Apply(row, converted.data(), info_.width);
        row = converted.data();
      }
      rows(user, y, row);
    }
    return kStillOk;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::unique_ptr<JxlDecoder, DecoderFree> decoder_;
  std::unique_ptr<void, RunnerFree> runner_;
  JxlBasicInfo basic_{};
  std::vector<std::uint8_t> original_;
};

}  // namespace

std::unique_ptr<StillSource> OpenJxl(std::span<const std::uint8_t> file, int* code) {
  auto source = std::make_unique<JxlSource>();
  *code = source->Open(file);
  if (*code != kStillOk) return nullptr;
  return source;
}

}  // namespace conveyor::pictures
