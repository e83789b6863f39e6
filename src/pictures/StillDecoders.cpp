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
#include "pictures/HdrToneMap.h"
#include "pictures/JxlSource.h"
#include "pictures/SrgbTransform.h"
#include "pictures/StillSources.h"

namespace conveyor::pictures {
namespace {

using formats::StillFormat;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::uint64_t Pixels(const StillInfo& info) {
  return static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height);
}

// Checks that the decoded picture has the size Open reported. A caller that prepared room from
// info_ would otherwise get rows of another length or number.
bool Sized(const StillInfo& expected, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width == static_cast<std::uint32_t>(expected.width) &&
         height == static_cast<std::uint32_t>(expected.height);
}
// Signs are checked before the cast: -1 would turn into 4294967295.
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
    // Set before the header is read, so that a picture wider or taller than the limit already
    // fails there, before room for any pixels is made.
    spng_set_image_limits(ctx_.get(), kDecoderSideLimit, kDecoderSideLimit);
    if (spng_set_png_buffer(ctx_.get(), file.data(), file.size()) != 0 ||
        spng_get_ihdr(ctx_.get(), &header_) != 0)
      return kStillUnreadable;
    spng_trns trns{};
    info_.width = static_cast<int>(header_.width);
    info_.height = static_cast<int>(header_.height);
    // Depths of 1, 2 and 4 bits count as 8, since Decode asks libspng to expand them to RGBA8.
    info_.bitsPerChannel = header_.bit_depth == 16 ? 16 : 8;
    // A palette, grey or RGB picture has no alpha channel but can still be transparent through a
    // tRNS chunk, so that chunk is looked for as well.
    info_.alpha = header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                  header_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                  spng_get_trns(ctx_.get(), &trns) == 0;
    return kStillOk;
  }

  // An eXIf chunk holds the TIFF data itself.
  std::vector<std::uint8_t> Exif() override {
    spng_exif exif{};
    if (spng_get_exif(ctx_.get(), &exif) != 0 || exif.length < 8) return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(exif.data);
    return {data, data + exif.length};
  }

  std::vector<std::uint8_t> Icc() override {
    spng_iccp iccp{};
    // A missing profile and one that cannot be read look the same here: both give an empty result.
    // The bytes belong to the context, hence the copy below.
    if (spng_get_iccp(ctx_.get(), &iccp) != 0) return {};
    const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    return {profile, profile + iccp.profile_len};
  }

  // Its inflater and a few rows; an interlaced one whole, in as many 8-bit
  // samples a pixel as it has channels.
  std::uint64_t DecodeNeed() const override {
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(info_.width) * 8;
    const std::uint64_t rows = rowBytes * 4 + kMiB;
    if (header_.interlace_method == SPNG_INTERLACE_NONE) return rows;
    return rows + Pixels(info_) * static_cast<std::uint64_t>(Channels());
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
    if (header_.interlace_method != SPNG_INTERLACE_NONE)
      return DecodeInterlaced(deep, format, rowBytes, writer);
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
  // The channels its pixels carry: grey or colour, with or without alpha.
  int Channels() const {
    const bool grey = header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                      header_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    return (grey ? 1 : 3) + (info_.alpha ? 1 : 0);
  }

  // Interlaced rows arrive in seven passes, each a sparse part of the
  // picture: the passes are gathered into the picture in 8-bit samples of
  // only its own channels (a grey one in a byte a pixel, not eight), then
  // handed on row by row as a plain picture's rows are.
  int DecodeInterlaced(bool deep, int format, std::size_t rowBytes, RowWriter& writer) {
    static constexpr int kStartX[7] = {0, 4, 0, 2, 0, 1, 0};
    static constexpr int kStepX[7] = {8, 8, 4, 4, 2, 2, 1};
    spng_ctx* ctx = ctx_.get();
    const int width = static_cast<int>(header_.width);
    const int height = static_cast<int>(header_.height);
    const auto channels = static_cast<std::size_t>(Channels());
    const bool grey = channels <= 2;
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    std::vector<std::uint8_t> picture(stride * static_cast<std::size_t>(height));
    if (spng_decode_image(ctx, nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE) != 0)
      return kStillUnreadable;
    // The pass's pixels land at their places in a whole row of RGBA.
    std::vector<std::uint16_t> scratch((rowBytes + 1) / 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(scratch.data());
    const auto sample = [&](std::size_t x, int c) -> std::uint8_t {
      if (deep) return static_cast<std::uint8_t>((scratch[x * 4 + c] + 128u) / 257u);
      return bytes[x * 4 + c];
    };
    for (;;) {
      spng_row_info row{};
      if (spng_get_row_info(ctx, &row) != 0) return kStillUnreadable;
      const int status = spng_decode_row(ctx, bytes, rowBytes);
      if (status != 0 && status != SPNG_EOI) return kStillUnreadable;
      if (row.pass < 0 || row.pass > 6 || row.row_num >= header_.height) return kStillUnreadable;
      std::uint8_t* into = picture.data() + stride * row.row_num;
      for (int x = kStartX[row.pass]; x < width; x += kStepX[row.pass]) {
        const auto at = static_cast<std::size_t>(x);
        std::uint8_t* pixel = into + at * channels;
        if (grey) {
          pixel[0] = sample(at, 0);
        } else {
          pixel[0] = sample(at, 0), pixel[1] = sample(at, 1), pixel[2] = sample(at, 2);
        }
        if (info_.alpha) pixel[channels - 1] = sample(at, 3);
      }
      if (status == SPNG_EOI) break;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* from = picture.data() + stride * static_cast<std::size_t>(y);
      for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, from += channels) {
        std::uint8_t* out = rgba.data() + x * 4;
        out[0] = from[0];
        out[1] = grey ? from[0] : from[1];
        out[2] = grey ? from[0] : from[2];
        out[3] = info_.alpha ? from[channels - 1] : 255;
      }
      writer.Rgba8(y, rgba.data());
    }
    return kStillOk;
  }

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
    frame_ = {0, 0, features.width, features.height, file};
    lossless_ = features.format == 2;
    if (features.has_animation) {
      // Only its first frame is shown: where it lies on the canvas, and how
      // it is coded, decide what decoding it holds.
      WebPData data{file.data(), file.size()};
      const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data),
                                                                           WebPDemuxDelete);
      WebPIterator first{};
      if (!demux || !WebPDemuxGetFrame(demux.get(), 1, &first)) return kStillUnreadable;
      frame_ = {first.x_offset,
                first.y_offset,
                first.width,
                first.height,
                {first.fragment.bytes, first.fragment.size}};
      WebPDemuxReleaseIterator(&first);
      WebPBitstreamFeatures coded{};
      if (frame_.width <= 0 || frame_.height <= 0 || frame_.x < 0 || frame_.y < 0 ||
          frame_.x + frame_.width > info_.width || frame_.y + frame_.height > info_.height ||
          WebPGetFeatures(frame_.bytes.data(), frame_.bytes.size(), &coded) != VP8_STATUS_OK ||
          coded.width != frame_.width || coded.height != frame_.height)
        return kStillUnreadable;
      lossless_ = coded.format == 2;
      animated_ = true;
    }
    return kStillOk;
  }

  // An EXIF chunk holds the TIFF data; some writers put the "Exif\0\0" of a
  // JPEG's segment before it.
  std::vector<std::uint8_t> Exif() override {
    std::vector<std::uint8_t> exif = Chunk("EXIF");
    static constexpr std::uint8_t kJpegPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= sizeof kJpegPrefix &&
        std::equal(std::begin(kJpegPrefix), std::end(kJpegPrefix), exif.begin()))
      exif.erase(exif.begin(), exif.begin() + sizeof kJpegPrefix);
    if (exif.size() < 8) return {};
    return exif;
  }

  std::vector<std::uint8_t> Icc() override { return Chunk("ICCP"); }

  // The first chunk of that kind (ICCP, EXIF); empty when none.
  std::vector<std::uint8_t> Chunk(const char* fourcc) const {
    WebPData data{file_.data(), file_.size()};
    std::vector<std::uint8_t> bytes;
    if (WebPDemuxer* demux = WebPDemux(&data)) {
      WebPChunkIterator chunk{};
      if (WebPDemuxGetChunk(demux, fourcc, 1, &chunk))
        bytes.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
      WebPDemuxReleaseChunkIterator(&chunk);
      WebPDemuxDelete(demux);
    }
    return bytes;
  }

  // libwebp decodes a picture whole, into R, G, B, A; a lossless one also
  // keeps its own whole ARGB picture, a lossy one with alpha its alpha
  // plane. Of an animation, its first frame only: the canvas around it is
  // never held.
  std::uint64_t DecodeNeed() const override {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(frame_.width) * static_cast<std::uint64_t>(frame_.height);
    const std::uint64_t own = lossless_ ? pixels * 4 : info_.alpha ? pixels * 2 : 0;
    return pixels * 4 + own + static_cast<std::uint64_t>(info_.width) * 8 + kMiB;
  }

  int Decode(StillRows rows, void* user) override {
    std::unique_ptr<SrgbTransform> transform;
    if (const std::vector<std::uint8_t> icc = Icc(); !icc.empty())
      transform = SrgbTransform::FromIcc(icc, PixelLayout::kRgba8);
    int width = 0, height = 0;
    const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
        WebPDecodeRGBA(frame_.bytes.data(), frame_.bytes.size(), &width, &height), WebPFree);
    if (!pixels || width != frame_.width || height != frame_.height) return kStillUnreadable;
    const auto frameRow = static_cast<std::size_t>(width) * 4;
    RowWriter writer(std::move(transform), info_.width, rows, user);
    if (!animated_) {
      for (int y = 0; y < height; ++y)
        writer.Rgba8(y, pixels.get() + static_cast<std::size_t>(y) * frameRow);
      return kStillOk;
    }
    // The first frame of an animation lies on a transparent canvas as it
    // is (it is never blended with anything before it).
    std::vector<std::uint8_t> row(static_cast<std::size_t>(info_.width) * 4);
    for (int y = 0; y < info_.height; ++y) {
      std::fill(row.begin(), row.end(), std::uint8_t{0});
      if (y >= frame_.y && y < frame_.y + frame_.height)
        std::copy_n(pixels.get() + static_cast<std::size_t>(y - frame_.y) * frameRow, frameRow,
                    row.begin() + static_cast<std::ptrdiff_t>(frame_.x) * 4);
      writer.Rgba8(y, row.data());
    }
    return kStillOk;
  }

 private:
  struct Frame {
    int x, y, width, height;
    std::span<const std::uint8_t> bytes;  // its coded picture
  };
  std::span<const std::uint8_t> file_;
  Frame frame_{};
  bool animated_ = false;
  bool lossless_ = false;
};

// ---- HEIF (libheif)

std::atomic<unsigned long> heifReads{0};

// Both cases hold ICC data, in its unrestricted and its restricted form. Colour given as nclx code
// points has no profile bytes and ends in the default, as does a picture with no colour
// information.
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

std::unique_ptr<SrgbTransform> HeifColour(const heif_image_handle* handle,
                                          PixelLayout layout = PixelLayout::kRgba8) {
  if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx) {
    const std::vector<std::uint8_t> icc = HeifIcc(handle);
    return icc.empty() ? nullptr : SrgbTransform::FromIcc(icc, layout);
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok ||
      nclx == nullptr)
    return nullptr;
  auto transform =
      SrgbTransform::FromCodePoints(nclx->color_primaries, nclx->transfer_characteristics, layout);
  heif_nclx_color_profile_free(nclx);
  return transform;
}

class HeifSource final : public StillSource {
 public:
  // Open can stop halfway, with a context but no image handle, so each is checked on its own.
  ~HeifSource() override {
    if (handle_ != nullptr) heif_image_handle_release(handle_);
    if (context_ != nullptr) heif_context_free(context_);
  }

  int Open(std::span<const std::uint8_t> file) {
    // Our own reading of its grid comes first: libheif takes a grid's
    // numbers as they come, and a few hundred bytes can make it hold
    // hundreds of megabytes or decode one tile thousands of times.
    const auto grid = formats::CheckHeifGrid(file);
    if (!grid) return GridRefused(grid.error());
    tiled_ = grid->grid;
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
    hdr_ = HdrSignalOf(handle_);
    return kStillOk;
  }

  std::vector<std::uint8_t> Exif() override {
    heif_item_id id = 0;
    // There is room for one ID, so the first Exif block is taken and further ones are ignored.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle_, "Exif", &id, 1) != 1) return {};
    std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle_, id));
    // Fewer than four bytes could not hold the offset read below.
    if (block.size() < 4 ||
        heif_image_handle_get_metadata(handle_, id, block.data()).code != heif_error_Ok)
      return {};
    // The block begins with the offset of the TIFF header after these four bytes.
    const std::uint32_t offset = std::uint32_t{block[0]} << 24 | std::uint32_t{block[1]} << 16 |
                                 std::uint32_t{block[2]} << 8 | block[3];
    // With an offset of 6, the TIFF data starts at byte 10. A block of 20 bytes leaves 20 - 4 - 6
    // = 10, enough for the 8-byte TIFF header. The first test must come first: it keeps the
    // unsigned subtraction in the second from wrapping around.
    if (offset > block.size() - 4 || block.size() - 4 - offset < 8) return {};
    return {block.begin() + 4 + offset, block.end()};
  }

  std::vector<std::uint8_t> Icc() override { return HeifIcc(handle_); }

  // libheif decodes the whole picture into its planes and converts them
  // through planes of full size into interleaved samples; its HEVC decoder
  // keeps pictures of its own, of a tile's size in a grid (as phones write
  // them), of the whole picture otherwise. As measured (whole processes, 12
  // megapixels): 5.5 bytes a pixel for a grid, 9.25 for one picture, at
  // 8 bits (2 more with alpha); beyond 8 bits 1.6 times as many.
  std::uint64_t DecodeNeed() const override {
    const bool deep = info_.bitsPerChannel > 8;
    std::uint64_t quarters = (tiled_ ? 22 : 37) + (info_.alpha ? 8 : 0);
    if (deep) quarters = quarters * 8 / 5;
    // An HDR picture's samples are taken at their own depth, 2 bytes each,
    // through libheif's planes of that depth: 7.7 bytes a pixel more as
    // measured (whole processes, 6 megapixels at 10 bits), counted as 9.
    if (hdr_) quarters += 36;
    return Pixels(info_) * quarters / 4 + 4 * kMiB;
  }

  std::unique_ptr<SrgbTransform> StoredColour() override {
    // A tone-mapped HDR picture leaves its decoder in sRGB already.
    return info_.alpha || hdr_ ? nullptr : HeifColour(handle_, PixelLayout::kBgr8);
  }

  int DecodeAsStored(StillRows rows, void* user) override {
    if (info_.alpha || hdr_) return Decode(rows, user);
    convert_ = false;
    return Decode(rows, user);
  }

  int Decode(StillRows rows, void* user) override {
    if (hdr_) return DecodeHdr(rows, user);
    const bool alpha = info_.alpha;
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (options == nullptr) return kStillNoMemory;
    options->convert_hdr_to_8bit = 1;
    // Rotation, mirroring and cropping are applied here, once.
    const Decoded decoded =
        DecodeImage(alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    if (decoded.code != kStillOk) return decoded.code;
    const std::uint8_t* const plane = decoded.plane;
    const int stride = decoded.stride, width = decoded.width, height = decoded.height;
    RowWriter writer(convert_ ? HeifColour(handle_) : nullptr, width, rows, user);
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

  // A decoded picture and its one interleaved plane, of the size the
  // header announced; `code` says why there is none.
  struct Decoded {
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image{nullptr, heif_image_release};
    const std::uint8_t* plane = nullptr;
    int stride = 0, width = 0, height = 0;
    int code = kStillOk;
  };
  Decoded DecodeImage(heif_chroma chroma, const heif_decoding_options* options) const {
    Decoded out;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle_, &decoded, heif_colorspace_RGB, chroma, options);
    out.image.reset(decoded);
    if (error.code != heif_error_Ok || !out.image) {
      out.code =
          error.code == heif_error_Memory_allocation_error ? kStillNoMemory : kStillUnreadable;
      return out;
    }
    out.plane =
        heif_image_get_plane_readonly(out.image.get(), heif_channel_interleaved, &out.stride);
    out.width = heif_image_get_width(out.image.get(), heif_channel_interleaved);
    out.height = heif_image_get_height(out.image.get(), heif_channel_interleaved);
    if (out.plane == nullptr || !Sized(info_, out.width, out.height)) out.code = kStillUnreadable;
    return out;
  }

  struct HdrSignal {
    int primaries = 0, transfer = 0;
    explicit operator bool() const { return IsHdrTransfer(transfer); }
  };
  static HdrSignal HdrSignalOf(const heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_nclx ||
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok ||
        nclx == nullptr)
      return {};
    const HdrSignal signal{nclx->color_primaries, nclx->transfer_characteristics};
    heif_nclx_color_profile_free(nclx);
    return signal;
  }

  // PQ or HLG: decoded at its own depth and tone-mapped into SDR sRGB,
  // rather than cut to 8 bits and shown as if it were SDR (dim and flat).
  int DecodeHdr(StillRows rows, void* user) {
    const bool alpha = info_.alpha;
    const bool deep = info_.bitsPerChannel > 8;
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const Decoded decoded = DecodeImage(chroma, nullptr);
    if (decoded.code != kStillOk) return decoded.code;
    const heif_image* const image = decoded.image.get();
    const std::uint8_t* const plane = decoded.plane;
    const int stride = decoded.stride, width = decoded.width, height = decoded.height;
    const int bits =
        deep ? heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) : 8;
    double peak = 0;
    if (heif_image_has_content_light_level(image)) {
      heif_content_light_level level{};
      heif_image_get_content_light_level(image, &level);
      peak = level.max_content_light_level;
    }
    const auto map = HdrToneMap::For(hdr_.primaries, hdr_.transfer, peak, bits);
    if (!map) return kStillUnreadable;
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row =
          plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
      if (deep)
        map->Apply(reinterpret_cast<const std::uint16_t*>(row), channels, rgba.data(), width);
      else
        map->Apply(row, channels, rgba.data(), width);
      rows(user, y, rgba.data());
    }
    return kStillOk;
  }

  bool tiled_ = false;   // a grid of tiles
  bool convert_ = true;  // into sRGB, here (else the caller converts fewer pixels)
  HdrSignal hdr_;
  heif_context* context_ = nullptr;
  heif_image_handle* handle_ = nullptr;
};

// Opens one kind of decoder. If its headers cannot be read, the source is destroyed here along
// with whatever its library had allocated, and only the code gets out.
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
      case StillFormat::kAvif:  // HEIF with AV1 pictures: the same reading
        return OpenAs<HeifSource>(file, code);
      case StillFormat::kTiff:
        return OpenTiff(file, code);
      case StillFormat::kRaw:
        return OpenRaw(file, code);
      case StillFormat::kJxl:
        return OpenJxl(file, code);
      default:
        *code = kStillUnreadable;
        return nullptr;
    }
  } catch (const std::bad_alloc&) {
    *code = kStillNoMemory;
    return nullptr;
  }
}

// Relaxed order is enough, as the number stands alone and no other data is published through it.
unsigned long HeifContainerReads() { return heifReads.load(std::memory_order_relaxed); }

// On failure *info is left as the caller had it, so the code must be looked at first.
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
  // StillSource::Open catches only its own allocations. The row buffers and whole pictures are
  // allocated in Decode, so it needs a second guard.
  try {
    return source->Decode(rows, user);
  } catch (const std::bad_alloc&) {
    return kStillNoMemory;
  }
}

// Empty covers a picture without Exif, a file that cannot be opened and a lack of memory alike, as
// the code is dropped.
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
