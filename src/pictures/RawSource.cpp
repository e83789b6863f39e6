// Camera raw files through LibRaw, from the file held in memory: their
// embedded JPEG preview (where it is found, for the programs to decode as
// a JPEG), else a demosaic, at half size where that still covers the
// target. Rows come as the sensor lies; the raw's own turn is said.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>

#include "formats/StillFormat.h"
#include "pictures/ExifBlock.h"
#include "pictures/StillSources.h"

namespace conveyor::pictures {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// What LibRaw's unpacked sensor data may take before it is refused: a
// 100-megapixel sensor's 16-bit samples, or a linear one of 16 megapixels.
constexpr std::uint64_t kMaxRawBytes = 200 * kMiB;

// LibRaw runs its demosaic on as many threads as OpenMP gives it; a batch
// already decodes a picture a core, and each thread would hold buffers of
// its own. Its runtime comes with LibRaw; the call is weak so that nothing
// else needs to link it.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

// LibRaw with what the glue needs of its protected parts.
class Raw final : public LibRaw {
 public:
  Raw() : LibRaw(LIBRAW_OPTIONS_NONE) {}

  // Gives the sensor's samples back once the demosaic has made its picture.
  void FreeSensorData() {
    libraw_rawdata_t& raw = imgdata.rawdata;
    if (raw.raw_alloc != nullptr) free(raw.raw_alloc);
    raw.raw_alloc = nullptr;
    raw.raw_image = nullptr;
    raw.color3_image = nullptr;
    raw.color4_image = nullptr;
  }

  // The curve from the demosaic's 16-bit samples to 8 bits that LibRaw's
  // own 8-bit output takes: its gamma, brightened so that 1% of the
  // pixels is white (as dcraw_make_mem_image makes it, without its copy).
  bool MakeCurve() {
    auto* histogram = get_internal_data_pointer()->output_data.histogram;
    if (histogram == nullptr) return false;
    const libraw_output_params_t& o = imgdata.params;
    int white = 0x2000;
    const int perc =
        static_cast<int>(imgdata.sizes.width * imgdata.sizes.height * o.auto_bright_thr);
    if (!((o.highlight & ~2) || o.no_auto_bright)) {
      white = 0;
      for (int c = 0; c < imgdata.idata.colors; ++c) {
        int val = 0x2000;
        for (int total = 0; --val > 32;)
          if ((total += histogram[c][val]) > perc) break;
        white = std::max(white, val);
      }
    }
    gamma_curve(o.gamm[0], o.gamm[1], 2, static_cast<int>((white << 3) / o.bright));
    return true;
  }
};

// Whether every entry of a TIFF-based raw's directories (the chain from
// the first, their sub-directories and the Exif directory) lies within the
// file. LibRaw's parser takes a directory's counts and offsets as they come
// and was seen to crash on a 235-byte DNG whose colour filter pattern
// pointed far past its end: such a file is refused before LibRaw sees it.
bool EntriesWithinFile(std::span<const std::uint8_t> file) {
  if (!formats::IsTiffHead(file)) return true;
  if (file.size() < 8) return false;
  const bool little = file[0] == 'I';
  const auto get = [&](std::uint64_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint32_t{file[at + static_cast<std::uint64_t>(i)]}
           << (8 * (little ? i : bytes - 1 - i));
    return v;
  };
  static constexpr int kTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  std::vector<std::uint32_t> pending{get(4, 4)}, seen;
  while (!pending.empty()) {
    const std::uint32_t at = pending.back();
    pending.pop_back();
    if (at == 0 || std::find(seen.begin(), seen.end(), at) != seen.end()) continue;
    if (seen.size() >= 64) return false;  // no camera writes so many
    seen.push_back(at);
    if (at < 8 || at > file.size() - 2) return false;
    const std::uint32_t count = get(at, 2);
    if (std::uint64_t{at} + 2 + std::uint64_t{count} * 12 + 4 > file.size()) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t entry = at + 2 + std::uint64_t{i} * 12;
      const std::uint32_t tag = get(entry, 2), type = get(entry + 2, 2), n = get(entry + 4, 4);
      const int size = type < std::size(kTypeSize) ? kTypeSize[type] : 0;
      const std::uint64_t bytes = std::uint64_t{n} * static_cast<std::uint64_t>(size);
      if (size == 0 || bytes <= 4) continue;
      const std::uint32_t offset = get(entry + 8, 4);
      if (offset > file.size() || bytes > file.size() - offset) return false;
      if ((tag == 0x014A || tag == 0x8769) && (type == 4 || type == 13))
        for (std::uint32_t k = 0; k < n && k < 16; ++k) pending.push_back(get(offset + 4 * k, 4));
    }
    for (const std::uint32_t tag : {0x014Au, 0x8769u})
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = at + 2 + std::uint64_t{i} * 12;
        if (get(entry, 2) == tag && get(entry + 4, 4) == 1) pending.push_back(get(entry + 8, 4));
      }
    pending.push_back(get(at + 2 + std::uint64_t{count} * 12, 4));
  }
  return true;
}

// LibRaw's turn (its flip) as an Exif Orientation.
int OrientationOf(int flip) {
  static constexpr int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kExif[flip] : 1;
}

class RawSource final : public StillSource {
 public:
  int Open(std::span<const std::uint8_t> file) {
    file_ = file;
    if (!EntriesWithinFile(file)) return kStillUnreadable;
    raw_ = std::make_unique<Raw>();
    // LibRaw's complaints about a file go nowhere: its failure is said by us.
    raw_->set_dataerror_handler([](void*, const char*, const int) {}, nullptr);
    libraw_data_t& data = raw_->imgdata;
    if (raw_->open_buffer(const_cast<std::uint8_t*>(file.data()), file.size()) != LIBRAW_SUCCESS)
      return kStillUnreadable;
    const libraw_image_sizes_t& sizes = data.sizes;
    if (data.idata.raw_count == 0 || sizes.width == 0 || sizes.height == 0 ||
        sizes.raw_width == 0 || sizes.raw_height == 0 || sizes.pixel_aspect != 1.0 ||
        raw_->get_internal_data_pointer()->internal_output_params.fuji_width != 0)
      return kStillUnreadable;
    // What unpacking holds is known from the headers: a crafted file may
    // claim any size, and is refused before a byte of it is allocated.
    const std::uint64_t rawPixels = static_cast<std::uint64_t>(sizes.raw_width) * sizes.raw_height;
    rawBytes_ = rawPixels * (data.idata.filters != 0 ? 2 : 8);
    info_.width = sizes.width;
    info_.height = sizes.height;
    info_.bitsPerChannel = 16;
    info_.orientation = OrientationOf(sizes.flip);
    halves_ = info_.halves = data.idata.filters != 0;

    // The preview where it is a JPEG wholly within the file.
    const INT64 offset = raw_->get_internal_data_pointer()->internal_data.toffset;
    const std::uint64_t length = data.thumbnail.tlength;
    if (offset > 0 && length > 4 && static_cast<std::uint64_t>(offset) < file.size() &&
        length <= file.size() - static_cast<std::uint64_t>(offset) &&
        file[static_cast<std::size_t>(offset)] == 0xFF &&
        file[static_cast<std::size_t>(offset) + 1] == 0xD8) {
      info_.previewOffset = static_cast<std::uint64_t>(offset);
      info_.previewLength = length;
      info_.previewWidth = data.thumbnail.twidth;
      info_.previewHeight = data.thumbnail.theight;
    }
    MakeExif();
    return kStillOk;
  }

  std::vector<std::uint8_t> Exif() override { return exif_.Tiff(); }
  std::vector<std::uint8_t> Icc() override { return {}; }

  // The unpacked sensor data and the demosaic's picture (four 16-bit
  // samples a pixel), and a full demosaic's tiles beside them; its rows
  // are made from that picture one at a time.
  std::uint64_t DecodeNeed() const override { return Need(false); }
  std::uint64_t DecodeNeedHalf() const override { return Need(halves_); }

  int Decode(StillRows rows, void* user) override { return Demosaic(false, rows, user); }
  int DecodeHalf(StillRows rows, void* user) override { return Demosaic(halves_, rows, user); }

 private:
  std::uint64_t Need(bool half) const {
    const std::uint64_t pixels =
        half ? static_cast<std::uint64_t>((info_.width + 1) / 2) *
                   static_cast<std::uint64_t>((info_.height + 1) / 2)
             : static_cast<std::uint64_t>(info_.width) * static_cast<std::uint64_t>(info_.height);
    return rawBytes_ + pixels * 8 + (half ? 4 : 12) * kMiB;
  }

  void MakeExif() {
    using Ifd = ExifBlock::Ifd;
    // A TIFF-based raw (DNG, NEF, CR2, ARW...) keeps its tags as written;
    // LibRaw's reading fills in the rest, and stands alone for the others.
    exif_.CopyFromTiff(file_);
    const libraw_data_t& data = raw_->imgdata;
    if (!exif_.Has(Ifd::kMain, 0x010F)) exif_.Ascii(Ifd::kMain, 0x010F, data.idata.make);
    if (!exif_.Has(Ifd::kMain, 0x0110)) exif_.Ascii(Ifd::kMain, 0x0110, data.idata.model);
    const libraw_imgother_t& other = data.other;
    if (other.timestamp > 0 && !exif_.Has(Ifd::kExif, 0x9003)) {
      std::tm local{};
      char text[32];
      if (localtime_r(&other.timestamp, &local) != nullptr &&
          std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 19) {
        exif_.Ascii(Ifd::kExif, 0x9003, text);
        if (!exif_.Has(Ifd::kMain, 0x0132)) exif_.Ascii(Ifd::kMain, 0x0132, text);
      }
    }
    if (other.shutter > 0 && other.shutter < 100000 && !exif_.Has(Ifd::kExif, 0x829A)) {
      if (other.shutter < 1)
        exif_.Rational(Ifd::kExif, 0x829A, 1,
                       static_cast<std::uint32_t>(std::lround(1 / other.shutter)));
      else
        exif_.Rational(Ifd::kExif, 0x829A,
                       static_cast<std::uint32_t>(std::lround(other.shutter * 10)), 10);
    }
    if (other.aperture > 0 && other.aperture < 1000 && !exif_.Has(Ifd::kExif, 0x829D))
      exif_.Rational(Ifd::kExif, 0x829D,
                     static_cast<std::uint32_t>(std::lround(other.aperture * 10)), 10);
    if (other.iso_speed >= 1 && other.iso_speed < 65536 && !exif_.Has(Ifd::kExif, 0x8827))
      exif_.Short(Ifd::kExif, 0x8827, static_cast<std::uint16_t>(std::lround(other.iso_speed)));
    if (other.focal_len > 0 && other.focal_len < 100000 && !exif_.Has(Ifd::kExif, 0x920A))
      exif_.Rational(Ifd::kExif, 0x920A,
                     static_cast<std::uint32_t>(std::lround(other.focal_len * 10)), 10);
  }

  int Demosaic(bool half, StillRows rows, void* user) {
    // The programs refuse it from DecodeNeed first; a caller that did not
    // ask is refused here.
    if (rawBytes_ > kMaxRawBytes) return kStillTooLarge;
    libraw_output_params_t& params = raw_->imgdata.params;
    params.half_size = half ? 1 : 0;
    params.output_bps = 8;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB
    params.user_flip = 0;     // turned by the programs, once
    const int unpacked = raw_->unpack();
    if (unpacked == LIBRAW_UNSUFFICIENT_MEMORY) return kStillNoMemory;
    if (unpacked != LIBRAW_SUCCESS) return kStillUnreadable;
    if (omp_set_num_threads != nullptr) omp_set_num_threads(1);
    const int processed = raw_->dcraw_process();
    if (processed == LIBRAW_UNSUFFICIENT_MEMORY) return kStillNoMemory;
    if (processed != LIBRAW_SUCCESS) return kStillUnreadable;
    raw_->FreeSensorData();
    const libraw_data_t& data = raw_->imgdata;
    const int width = half ? (info_.width + 1) / 2 : info_.width;
    const int height = half ? (info_.height + 1) / 2 : info_.height;
    const int colors = data.idata.colors;
    if (data.image == nullptr || data.sizes.iwidth != width || data.sizes.iheight != height ||
        (colors != 3 && colors != 1) || !raw_->MakeCurve())
      return kStillUnreadable;
    RowWriter writer(nullptr, width, rows, user);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    const std::uint16_t* curve = data.color.curve;
    for (int y = 0; y < height; ++y) {
      const auto* pixel =
          data.image + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, ++pixel)
        for (int c = 0; c < 3; ++c)
          rgb[x * 3 + static_cast<std::size_t>(c)] =
              static_cast<std::uint8_t>(curve[(*pixel)[colors == 1 ? 0 : c]] >> 8);
      writer.Rgb8(y, rgb.data());
    }
    return kStillOk;
  }

  std::span<const std::uint8_t> file_;
  std::unique_ptr<Raw> raw_;
  ExifBlock exif_;
  std::uint64_t rawBytes_ = 0;
  bool halves_ = false;
};

}  // namespace

std::unique_ptr<StillSource> OpenRaw(std::span<const std::uint8_t> file, int* code) {
  auto source = std::make_unique<RawSource>();
  *code = source->Open(file);
  if (*code != kStillOk) return nullptr;
  return source;
}

}  // namespace conveyor::pictures
