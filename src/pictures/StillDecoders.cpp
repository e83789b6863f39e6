#include "pictures/StillDecoders.h"

#include <libheif/heif.h>
#include <spng.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>

#include "formats/HeifGrid.h"
#include "pictures/SrgbTransform.h"

namespace conveyor::pictures {
namespace {

using formats::StillFormat;

// Rows into sRGB RGBA8, through the profile's conversion when there is one.
class RowWriter {
 public:
  RowWriter(std::unique_ptr<SrgbTransform> transform, int width, StillRows rows, void* user)
      : transform_(std::move(transform)),
        width_(width),
        rows_(rows),
        user_(user),
        row_(static_cast<std::size_t>(width) * 4) {}

  void Rgba8(int y, const std::uint8_t* rgba) {
    if (!transform_) {
      rows_(user_, y, rgba);
      return;
    }
    transform_->Apply(rgba, row_.data(), width_);
    rows_(user_, y, row_.data());
  }
  // Deep samples are rounded to 8 bits before any conversion: lcms's
  // conversion of 16-bit samples strayed by over ten levels from other
  // tools on saturated colours, and the camera keeps 8 bits anyway.
  void Rgba16(int y, const std::uint16_t* rgba) {
    wide_.resize(row_.size());
    for (std::size_t i = 0; i < wide_.size(); ++i)
      wide_[i] = static_cast<std::uint8_t>((rgba[i] + 128u) / 257u);
    Rgba8(y, wide_.data());
  }
  void Rgb8(int y, const std::uint8_t* rgb) {
    wide_.resize(row_.size());
    for (int x = 0; x < width_; ++x) {
      wide_[x * 4] = rgb[x * 3];
      wide_[x * 4 + 1] = rgb[x * 3 + 1];
      wide_[x * 4 + 2] = rgb[x * 3 + 2];
      wide_[x * 4 + 3] = 255;
    }
    Rgba8(y, wide_.data());
  }

 private:
  std::unique_ptr<SrgbTransform> transform_;
  int width_;
  StillRows rows_;
  void* user_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> wide_;
};

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::uint64_t Pixels(const StillInfo& info) {
  return static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
}

bool Sized(const StillInfo& expected, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width == static_cast<std::uint32_t>(expected.width) &&
         height == static_cast<std::uint32_t>(expected.height);
}
bool Sized(const StillInfo& expected, int width, int height) {
  return width > 0 && height > 0 &&
         Sized(expected, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
}

// ---- PNG (libspng)

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

class PngSource final : public StillSource {
 public:
  int Open(std::span<const std::uint8_t> file) {
    ctx_.reset(spng_ctx_new(0));
    if (!ctx_) return kStillUnreadable;
    // Text and other side chunks cannot make the decoder hold much.
    spng_set_chunk_limits(ctx_.get(), 16u << 20, 64u << 20);
    spng_set_image_limits(ctx_.get(), kDecoderSideLimit, kDecoderSideLimit);
    if (spng_set_png_buffer(ctx_.get(), file.data(), file.size()) != 0 ||
        spng_get_ihdr(ctx_.get(), &header_) != 0)
      return kStillUnreadable;
    spng_trns trns{};
    info_.width = static_cast<int>(header_.width);
    info_.height = static_cast<int>(header_.height);
    info_.bitsPerChannel = header_.bit_depth == 16 ? 16 : 8;
    info_.alpha = header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                  header_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                  spng_get_trns(ctx_.get(), &trns) == 0;
    return kStillOk;
  }

  std::vector<std::uint8_t> Icc() override {
    spng_iccp iccp{};
    if (spng_get_iccp(ctx_.get(), &iccp) != 0) return {};
    const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    return {profile, profile + iccp.profile_len};
  }

  // Its inflater and a few rows; an interlaced one whole, as 8-bit samples.
  std::uint64_t DecodeNeed() const override {
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(info_.width) * 8;
    const std::uint64_t rows = rowBytes * 4 + kMiB;
    if (header_.interlace_method == SPNG_INTERLACE_NONE) return rows;
    return rows + Pixels(info_) * (header_.bit_depth == 16 ? 8 : 4);
  }

  int Decode(StillRows rows, void* user) override {
    spng_ctx* ctx = ctx_.get();
    const bool deep = header_.bit_depth == 16;
    const int format = deep ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8;
    spng_iccp iccp{};
    std::unique_ptr<SrgbTransform> transform;
    if (spng_get_iccp(ctx, &iccp) == 0)
      transform = SrgbTransform::FromIcc(
          {reinterpret_cast<const std::uint8_t*>(iccp.profile), iccp.profile_len},
          PixelLayout::kRgba8);
    const int width = static_cast<int>(header_.width);
    RowWriter writer(std::move(transform), width, rows, user);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (deep ? 8 : 4);
    const auto deliver = [&](int y, const std::uint8_t* row) {
      if (deep)
        writer.Rgba16(y, reinterpret_cast<const std::uint16_t*>(row));
      else
        writer.Rgba8(y, row);
    };
    if (header_.interlace_method != SPNG_INTERLACE_NONE) {
      // Interlaced rows arrive in seven passes: the whole picture first.
      std::size_t size = 0;
      if (spng_decoded_image_size(ctx, format, &size) != 0) return kStillUnreadable;
      std::vector<std::uint8_t> image(size);
      if (spng_decode_image(ctx, image.data(), size, format, SPNG_DECODE_TRNS) != 0)
        return kStillUnreadable;
      for (int y = 0; y < static_cast<int>(header_.height); ++y)
        deliver(y, image.data() + rowBytes * static_cast<std::size_t>(y));
      return kStillOk;
    }
    if (spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
      return kStillUnreadable;
    // 16-bit samples are read into 16-bit words.
    std::vector<std::uint16_t> row((rowBytes + 1) / 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(row.data());
    for (int y = 0; y < static_cast<int>(header_.height); ++y) {
      const int status = spng_decode_row(ctx, bytes, rowBytes);
      if (status != 0 && status != SPNG_EOI) return kStillUnreadable;
      deliver(y, bytes);
      if (status == SPNG_EOI && y + 1 < static_cast<int>(header_.height)) return kStillUnreadable;
    }
    return kStillOk;
  }

 private:
  Spng ctx_;
  spng_ihdr header_{};
};

// ---- WebP (libwebp)

class WebpSource final : public StillSource {
 public:
  int Open(std::span<const std::uint8_t> file) {
    file_ = file;
    // An animation's canvas comes from its VP8X header here too.
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
      return kStillUnreadable;
    info_.width = features.width;
    info_.height = features.height;
    info_.alpha = features.has_alpha != 0;
    return kStillOk;
  }

  std::vector<std::uint8_t> Icc() override {
    WebPData data{file_.data(), file_.size()};
    std::vector<std::uint8_t> icc;
    if (WebPDemuxer* demux = WebPDemux(&data)) {
      WebPChunkIterator chunk{};
      if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk))
        icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
      WebPDemuxDelete(demux);
    }
    return icc;
  }

  std::uint64_t DecodeNeed() const override { return Pixels(info_) * 8 + kMiB; }

  int Decode(StillRows rows, void* user) override {
    WebPData data{file_.data(), file_.size()};
    std::unique_ptr<SrgbTransform> transform;
    int width = 0, height = 0;
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux != nullptr) {
      WebPChunkIterator chunk{};
      if (WebPDemuxGetChunk(demux, "ICCP", 1, &chunk))
        transform =
            SrgbTransform::FromIcc({chunk.chunk.bytes, chunk.chunk.size}, PixelLayout::kRgba8);
      WebPDemuxReleaseChunkIterator(&chunk);
      const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
      WebPDemuxDelete(demux);
      if (animated) {
        // Its first frame, as composed on the canvas.
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return kStillUnreadable;
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
            WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
        if (!decoder) return kStillUnreadable;
        WebPAnimInfo animation{};
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetInfo(decoder.get(), &animation) ||
            !WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) ||
            !Sized(info_, animation.canvas_width, animation.canvas_height))
          return kStillUnreadable;
        RowWriter writer(std::move(transform), static_cast<int>(animation.canvas_width), rows,
                         user);
        for (std::uint32_t y = 0; y < animation.canvas_height; ++y)
          writer.Rgba8(static_cast<int>(y),
                       canvas + static_cast<std::size_t>(y) * animation.canvas_width * 4);
        return kStillOk;
      }
    }
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
        WebPDecodeRGBA(file_.data(), file_.size(), &width, &height), WebPFree);
    if (!pixels || !Sized(info_, width, height)) return kStillUnreadable;
    RowWriter writer(std::move(transform), width, rows, user);
    for (int y = 0; y < height; ++y)
      writer.Rgba8(
          y, pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4);
    return kStillOk;
  }

 private:
  std::span<const std::uint8_t> file_;
};

// ---- HEIF (libheif)

std::atomic<unsigned long> heifReads{0};

std::vector<std::uint8_t> HeifIcc(const heif_image_handle* handle) {
  switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle));
      if (icc.empty() ||
          heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
      return icc;
    }
    default:
      return {};
  }
}

std::unique_ptr<SrgbTransform> HeifColour(const heif_image_handle* handle) {
  if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx) {
    const std::vector<std::uint8_t> icc = HeifIcc(handle);
    return icc.empty() ? nullptr : SrgbTransform::FromIcc(icc, PixelLayout::kRgba8);
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok ||
      nclx == nullptr)
    return nullptr;
  auto transform = SrgbTransform::FromCodePoints(
      nclx->color_primaries, nclx->transfer_characteristics, PixelLayout::kRgba8);
  heif_nclx_color_profile_free(nclx);
  return transform;
}

class HeifSource final : public StillSource {
 public:
  ~HeifSource() override {
    if (handle_ != nullptr) heif_image_handle_release(handle_);
    if (context_ != nullptr) heif_context_free(context_);
  }

  int Open(std::span<const std::uint8_t> file) {
    // Our own reading of its grid comes first: libheif takes a grid's
    // numbers as they come, and a few hundred bytes can make it hold
    // hundreds of megabytes or decode one tile thousands of times.
    if (const auto grid = formats::CheckHeifGrid(file); !grid) return GridRefused(grid.error());
    context_ = heif_context_alloc();
    if (context_ == nullptr) return kStillUnreadable;
    heif_context_set_maximum_image_size_limit(context_, kDecoderSideLimit);
    heifReads.fetch_add(1, std::memory_order_relaxed);
    if (heif_context_read_from_memory_without_copy(context_, file.data(), file.size(), nullptr)
                .code != heif_error_Ok ||
        heif_context_get_primary_image_handle(context_, &handle_).code != heif_error_Ok)
      return kStillUnreadable;
    // The size after the file's own rotation and crop, as it is seen.
    info_.width = heif_image_handle_get_width(handle_);
    info_.height = heif_image_handle_get_height(handle_);
    info_.alpha = heif_image_handle_has_alpha_channel(handle_) != 0;
    info_.bitsPerChannel = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle_));
    return kStillOk;
  }

  std::vector<std::uint8_t> Exif() override {
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &id, 1) != 1) return {};
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle_, id));
    if (block.size() < 4 ||
        heif_image_handle_get_metadata(handle_, id, block.data()).code != heif_error_Ok)
      return {};
    // The block begins with the offset of the TIFF header after these four bytes.
    const std::uint32_t offset = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                                 std::uint32_t{block[2]} << 8 | block[3];
    if (offset > block.size() - 4 || block.size() - 4 - offset < 8) return {};
    return {block.begin() + 4 + offset, block.end()};
  }

  std::vector<std::uint8_t> Icc() override { return HeifIcc(handle_); }

  // libheif decodes the whole picture into its planes, then into
  // interleaved samples beside them.
  std::uint64_t DecodeNeed() const override {
    const std::uint64_t sample = info_.bitsPerChannel > 8 ? 2 : 1;
    const std::uint64_t channels = info_.alpha ? 4 : 3;
    return Pixels(info_) * (channels * sample + channels) + 8 * kMiB;
  }

  int Decode(StillRows rows, void* user) override {
    const bool alpha = info_.alpha;
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (options == nullptr) return kStillNoMemory;
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    // Rotation, mirroring and cropping are applied here, once.
    const heif_error error = heif_decode_image(
        handle_, &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded,
                                                                           heif_image_release);
    if (error.code != heif_error_Ok || !image)
      return error.code == heif_error_Memory_allocation_error ? kStillNoMemory : kStillUnreadable;
    int stride = 0;
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || !Sized(info_, width, height)) return kStillUnreadable;
    RowWriter writer(HeifColour(handle_), width, rows, user);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row =
          plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      if (alpha)
        writer.Rgba8(y, row);
      else
        writer.Rgb8(y, row);
    }
    return kStillOk;
  }

 private:
  // Boxes that do not hold together are corrupt like any other; a grid
  // whose numbers disagree is said as such.
  static int GridRefused(formats::HeifGridError error) {
    return error == formats::HeifGridError::Malformed || error == formats::HeifGridError::NoGridData
               ? kStillUnreadable
               : kStillBadGrid;
  }

  heif_context* context_ = nullptr;
  heif_image_handle* handle_ = nullptr;
};

template <class Source>
std::unique_ptr<StillSource> OpenAs(std::span<const std::uint8_t> file, int* code) {
  auto source = std::make_unique<Source>();
  *code = source->Open(file);
  if (*code != kStillOk) return nullptr;
  return source;
}

}  // namespace

std::unique_ptr<StillSource> StillSource::Open(StillFormat format,
                                               std::span<const std::uint8_t> file, int* code) {
  try {
    switch (format) {
      case StillFormat::kPng:
        return OpenAs<PngSource>(file, code);
      case StillFormat::kWebp:
        return OpenAs<WebpSource>(file, code);
      case StillFormat::kHeif:
        return OpenAs<HeifSource>(file, code);
      default:
        *code = kStillUnreadable;
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    *code = kStillNoMemory;
    return nullptr;
  }
}

unsigned long HeifContainerReads() { return heifReads.load(std::memory_order_relaxed); }

int ReadStillInfo(StillFormat format, std::span<const std::uint8_t> file, StillInfo* info) {
  int code = kStillOk;
  const auto source = StillSource::Open(format, file, &code);
  if (source) *info = source->Info();
  return code;
}

int DecodeStill(StillFormat format, std::span<const std::uint8_t> file, StillRows rows,
                void* user) {
  int code = kStillOk;
  const auto source = StillSource::Open(format, file, &code);
  if (!source) return code;
  try {
    return source->Decode(rows, user);
  } catch (const std::bad_alloc&) {
    return kStillNoMemory;
  }
}

std::vector<std::uint8_t> StillExif(StillFormat format, std::span<const std::uint8_t> file) {
  try {
    int code = kStillOk;
    const auto source = StillSource::Open(format, file, &code);
    return source ? source->Exif() : std::vector<std::uint8_t>{};
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace conveyor::pictures
