// TIFF pictures (scanners, editors) through libtiff, read from the file
// held in memory: the first page, row by row where its layout allows.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "pictures/ExifBlock.h"
#include "pictures/SrgbTransform.h"
#include "pictures/StillSources.h"

namespace conveyor::pictures {
namespace {

// Turns the first page of a TIFF held in memory into rows of 8-bit RGBA. OpenTiff builds a
// TiffSource, whose Open gives libtiff callbacks over the bytes, sends camera raws away by a code,
// checks the sizes and picks one of two paths. Layouts with plain interleaved samples are read by
// scanline or by band of tiles, and each row passes through Convert and then RowWriter. Other
// layouts go through libtiff's RGBA reader in DecodeWhole. The fields Open fills steer DecodeNeed,
// Decode and Convert, so it must succeed before any of them is called.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// No single buffer libtiff allocates for a file may be larger: a few
// hundred bytes of directory must not make it reserve hundreds of MiB.
constexpr tmsize_t kMaxAllocation = 64 * static_cast<tmsize_t>(kMiB);

// libtiff's view of the file: the bytes, borrowed and not owned, and the read position that
// ReadProc and SeekProc share.
struct Memory {
  std::span<const std::uint8_t> file;
  toff_t at = 0;
};

tsize_t ReadProc(thandle_t handle, tdata_t into, tsize_t size) {
  auto& m = *static_cast<Memory*>(handle);
  // A position at or past the end reads nothing, which also keeps the subtraction below from
  // wrapping. A read that crosses the end is cut short, and libtiff sees the smaller count.
  if (size <= 0 || m.at >= m.file.size()) return 0;
  const auto n =
      static_cast<tsize_t>(std::min<toff_t>(static_cast<toff_t>(size), m.file.size() - m.at));
  std::memcpy(into, m.file.data() + m.at, static_cast<std::size_t>(n));
  m.at += static_cast<toff_t>(n);
  return n;
}
tsize_t WriteProc(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto& m = *static_cast<Memory*>(handle);
  // toff_t is unsigned, so a negative offset from the current place or the end works by wrapping
  // round. The result is not checked against the size here; ReadProc does that.
  toff_t base = whence == SEEK_CUR ? m.at : whence == SEEK_END ? m.file.size() : 0;
  m.at = base + offset;
  return m.at;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Memory*>(handle)->file.size(); }
// With the whole file offered as a mapping, libtiff can take data straight from the caller's bytes
// instead of copying through ReadProc. The const_cast only suits the signature: the file is opened
// for reading.
int MapProc(thandle_t handle, tdata_t* base, toff_t* size) {
  auto& m = *static_cast<Memory*>(handle);
  *base = const_cast<std::uint8_t*>(m.file.data());
  *size = m.file.size();
  return 1;
}
// Nothing to release, as the mapping is the caller's own memory.
void UnmapProc(thandle_t, tdata_t, toff_t) {}
// libtiff's complaints about a file go nowhere: its failure is said by us.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// How the samples of the first page are laid out and turned into colour.
enum class Colour { kGrey, kGreyInverted, kRgb, kPalette, kCmyk, kWhole };

class TiffSource final : public StillSource {
 public:
  // Returns a StillCode. The steps depend on their order: raw files are turned away before their
  // sizes are judged, the layout is settled before buffers are measured, and the first directory
  // is current again at the end.
  int Open(std::span<const std::uint8_t> file) {
    memory_.file = file;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return kStillNoMemory;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxAllocation);
    // These handlers belong to this handle alone. Their non-zero return stops libtiff from passing
    // the message on to the process-wide handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    tif_.reset(TIFFClientOpenExt("source", "r", &memory_, ReadProc, WriteProc, SeekProc, CloseProc,
                                 SizeProc, MapProc, UnmapProc, options));
    TIFFOpenOptionsFree(options);
    TIFF* tif = tif_.get();
    if (tif == nullptr) return kStillUnreadable;

    // A camera's raw file in TIFF clothes goes to the raw decoder.
    std::uint16_t photometric = 0;
    // Whether the tag was there must be kept apart from its value: the 0 left by a missing tag is
    // also PHOTOMETRIC_MINISWHITE, and would turn the picture into inverted grey.
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    std::uint32_t subfile = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
    std::uint16_t subIfds = 0;
    void* subIfdList = nullptr;
    const bool hasSubIfds = TIFFGetField(tif, TIFFTAG_SUBIFD, &subIfds, &subIfdList) == 1;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // Any one of these signs is enough. A reduced image with sub-directories is only a small copy
    // of a picture kept elsewhere in the file. A compression this libtiff has no codec for is also
    // answered with kStillIsRaw, not as unreadable.
    if (formats::still_detail::FirstIfdIsRaw(file) || photometric == PHOTOMETRIC_CFA ||
        photometric == 34892 /* linear raw */ ||
        ((subfile & FILETYPE_REDUCEDIMAGE) != 0 && hasSubIfds) ||
        TIFFIsCODECConfigured(compression) == 0)
      return kStillIsRaw;

    std::uint32_t width = 0, height = 0;
    // A side of exactly kDecoderSideLimit still passes. The bound makes the casts to int below
    // lossless and keeps products such as width * 4 small.
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 || width == 0 || height == 0 ||
        width > static_cast<std::uint32_t>(kDecoderSideLimit) ||
        height > static_cast<std::uint32_t>(kDecoderSideLimit))
      return kStillUnreadable;
    info_.width = static_cast<int>(width);
    info_.height = static_cast<int>(height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_);
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    // Provisional: a 12-bit file counts as 16 here, but is set back to 8 below when it takes the
    // RGBA path.
    info_.bitsPerChannel = bits_ > 8 ? 16 : 8;
    if (!hasPhotometric) photometric = samples_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // JPEG-coded YCbCr comes from libjpeg as RGB.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    std::uint16_t extraCount = 0;
    // Points into libtiff's own directory data, so it is used only before the directories are
    // walked. Without the tag the count stays 0 and the pointer is not followed.
    std::uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);

    colour_ = ColourOf(photometric);
    const int colourSamples = colour_ == Colour::kRgb ? 3 : colour_ == Colour::kCmyk ? 4 : 1;
    // The depths Sample can unpack. Ten-bit RGB fails here and is read whole; a palette stops at 8
    // bits, which holds its table to 256 entries.
    const bool ourBits = colour_ == Colour::kRgb || colour_ == Colour::kCmyk
                             ? bits_ == 8 || bits_ == 16
                             : bits_ == 1 || bits_ == 2 || bits_ == 4 || bits_ == 8 ||
                                   (bits_ == 16 && colour_ != Colour::kPalette);
    // Separate planes matter only with more than one sample a pixel; a single plane is laid out
    // the same either way.
    if (colour_ == Colour::kWhole || !ourBits || format != SAMPLEFORMAT_UINT ||
        samples_ < colourSamples || (planar != PLANARCONFIG_CONTIG && samples_ > 1)) {
      // Anything else libtiff can show (YCbCr, separate planes, ...) is read
      // whole through its RGBA interface, already upright.
      char why[1024];
      if (TIFFRGBAImageOK(tif, why) == 0) return kStillUnreadable;
      colour_ = Colour::kWhole;
      info_.alpha = extraCount > 0;
      info_.bitsPerChannel = 8;
    } else {
      // Values outside 1 to 8 count as 1, so callers can rely on the range.
      info_.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
      if (extraCount > 0 && samples_ > colourSamples &&
          (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        // The alpha sample follows the colour ones: index 1 for grey or palette, 3 for RGB, 4 for
        // CMYK. It can't be 0, so 0 stands for no alpha.
        alphaAt_ = colourSamples;
        premultiplied_ = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        info_.alpha = true;
      }
    }
    tiled_ = TIFFIsTiled(tif) != 0;
    if (tiled_) {
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth_);
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength_);
      // BandBytes and Decode divide by these and step their loops by them; a zero would crash or
      // never end.
      if (tileWidth_ == 0 || tileLength_ == 0) return kStillUnreadable;
    }
    // libtiff ties sizes it cannot compute to 0.
    rowBytes_ = static_cast<std::uint64_t>(TIFFScanlineSize64(tif));
    if (rowBytes_ == 0) return kStillUnreadable;
    // Counted only for DecodeNeed's estimate of libtiff's tables.
    strips_ = static_cast<std::uint64_t>(TIFFNumberOfStrips(tif)) +
              (tiled_ ? static_cast<std::uint64_t>(TIFFNumberOfTiles(tif)) : 0);

    // Its descriptive tags before the directories are walked on.
    exif_.CopyFromTiff(file);
    const tdir_t pages = TIFFNumberOfDirectories(tif);
    info_.pages = pages > 0 ? static_cast<int>(pages) : 1;
    // Icc, LoadPalette and the reading functions all work on the current directory, so it has to
    // be the first one when Open returns.
    return TIFFSetDirectory(tif, 0) == 1 ? kStillOk : kStillUnreadable;
  }

  std::vector<std::uint8_t> Exif() override { return exif_.Tiff(); }

  std::vector<std::uint8_t> Icc() override {
    std::uint32_t size = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif_.get(), TIFFTAG_ICCPROFILE, &size, &icc) != 1 || icc == nullptr) return {};
    // Copied out, because the bytes belong to libtiff and last no longer than its directory.
    const auto* bytes = static_cast<const std::uint8_t*>(icc);
    return {bytes, bytes + size};
  }

  // Rows as stored: a row of samples (a band of tile rows for tiles) and
  // the rows made from it; libtiff's tables of strips and its codec's
  // state; a picture read whole in 4 bytes a pixel.
  std::uint64_t DecodeNeed() const override {
    const auto width = static_cast<std::uint64_t>(info_.width);
    // For 8-bit RGB 4000 pixels wide in 100 strips: 48,000 + 24,000 + 1,600 + 2,097,152 =
    // 2,170,752 bytes. The height counts only through the strips, unless the picture is read
    // whole.
    std::uint64_t need = width * 4 * 3 + rowBytes_ * 2 + strips_ * 16 + 2 * kMiB;
    if (colour_ == Colour::kWhole)
      need += width * static_cast<std::uint64_t>(info_.height) * 4;
    else if (tiled_)
      need += BandBytes() + static_cast<std::uint64_t>(TIFFTileSize64(tif_.get()));
    return need;
  }

  // Rows go out as they are made, so a failure midway returns kStillUnreadable after earlier rows
  // have already reached the caller.
  int Decode(StillRows rows, void* user) override {
    if (colour_ == Colour::kWhole) return DecodeWhole(rows, user);
    TIFF* tif = tif_.get();
    std::unique_ptr<SrgbTransform> transform;
    std::unique_ptr<SrgbTransform> cmyk;
    if (const std::vector<std::uint8_t> icc = Icc(); !icc.empty()) {
      // An RGB profile is applied by RowWriter to finished RGBA rows. Inks must be converted
      // earlier, inside Convert, since four inks become three colours there. Grey and palette
      // samples are not put through the profile.
      if (colour_ == Colour::kRgb) transform = SrgbTransform::FromIcc(icc, PixelLayout::kRgba8);
      if (colour_ == Colour::kCmyk) cmyk = SrgbTransform::FromIcc(icc, PixelLayout::kCmyk16);
    }
    // Convert looks colours up in palette_, so it must be filled before the first row.
    if (colour_ == Colour::kPalette && !LoadPalette()) return kStillUnreadable;
    RowWriter writer(std::move(transform), info_.width, rows, user);
    const auto width = static_cast<std::size_t>(info_.width);
    std::vector<std::uint8_t> rgba(width * 4);
    // Needed only for inks with a profile; Convert leaves both alone when it gets no transform.
    std::vector<std::uint16_t> inks(cmyk ? width * 4 : 0), rgb(cmyk ? width * 3 : 0);
    // The buffers are reused for every row, so the pointer the callback receives holds that row
    // only until it returns.
    const auto deliver = [&](int y, const std::uint8_t* samples) {
      Convert(samples, rgba.data(), inks.data(), rgb.data(), cmyk.get());
      writer.Rgba8(y, rgba.data());
    };
    if (!tiled_) {
      std::vector<std::uint8_t> row(rowBytes_);
      // Rising order matters for compressed strips, which libtiff decodes from their start; going
      // back would mean decoding again.
      for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(info_.height); ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return kStillUnreadable;
        deliver(static_cast<int>(y), row.data());
      }
      return kStillOk;
    }
    // A band of whole tile rows at a time, its rows then handed on in turn.
    std::vector<std::uint8_t> band(BandBytes());
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
    const std::uint64_t tileRow = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
    // Bytes from one row of the band to the next, all tiles across included.
    const std::uint64_t bandRow = band.size() / tileLength_;
    for (std::uint32_t y0 = 0; y0 < static_cast<std::uint32_t>(info_.height); y0 += tileLength_) {
      for (std::uint32_t x0 = 0, column = 0; x0 < static_cast<std::uint32_t>(info_.width);
           x0 += tileWidth_, ++column) {
        // Edge tiles come at full size with their padding. The whole band is read before any of
        // its rows is handed on.
        if (TIFFReadTile(tif, tile.data(), x0, y0, 0, 0) < 0) return kStillUnreadable;
        for (std::uint32_t r = 0; r < tileLength_; ++r)
          std::memcpy(band.data() + r * bandRow + column * tileRow, tile.data() + r * tileRow,
                      tileRow);
      }
      // Drops the padding below the picture: with 600 rows and tiles 256 high, the last band
      // starts at 512 and ends at 600, giving 88 rows. Padding on the right is left out by
      // Convert, which stops at the picture's width.
      const std::uint32_t end =
          std::min(y0 + tileLength_, static_cast<std::uint32_t>(info_.height));
      for (std::uint32_t y = y0; y < end; ++y)
        deliver(static_cast<int>(y), band.data() + (y - y0) * bandRow);
    }
    return kStillOk;
  }

 private:
  static Colour ColourOf(std::uint16_t photometric) {
    switch (photometric) {
      case PHOTOMETRIC_MINISBLACK:
        return Colour::kGrey;
      case PHOTOMETRIC_MINISWHITE:
        return Colour::kGreyInverted;
      case PHOTOMETRIC_RGB:
        return Colour::kRgb;
      case PHOTOMETRIC_PALETTE:
        return Colour::kPalette;
      case PHOTOMETRIC_SEPARATED:
        return Colour::kCmyk;
      // Open sends these to libtiff's RGBA reader, if that can handle them.
      default:
        return Colour::kWhole;
    }
  }

  // A band of tile rows as wide as the tiles across make it.
  std::uint64_t BandBytes() const {
    // Rounded up to whole tiles: 1000 pixels in tiles 256 wide make (1000 + 255) / 256 = 4 across.
    // In 8-bit RGB that is 4 * 768 = 3072 bytes a row, and 786,432 for 256 rows.
    const std::uint64_t across =
        (static_cast<std::uint64_t>(info_.width) + tileWidth_ - 1) / tileWidth_;
    return across * static_cast<std::uint64_t>(TIFFTileRowSize64(tif_.get())) * tileLength_;
  }

  bool LoadPalette() {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &r, &g, &b) != 1) return false;
    // One entry for each value a sample can take, so an index from Sample can't run past the
    // table.
    const std::size_t entries = std::size_t{1} << bits_;
    // Some writers store 8-bit entries in the 16-bit table.
    bool eightBit = true;
    // One entry above 255 proves the table 16-bit. Scaling an 8-bit table as if it were 16-bit
    // would make it nearly black: 200 would become (200 + 128) / 257 = 1.
    for (std::size_t i = 0; i < entries; ++i)
      if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
    palette_.resize(entries * 3);
    for (std::size_t i = 0; i < entries; ++i) {
      const auto level = [&](std::uint16_t v) {
        return static_cast<std::uint8_t>(eightBit ? v : (v + 128u) / 257u);
      };
      palette_[i * 3] = level(r[i]), palette_[i * 3 + 1] = level(g[i]),
                   palette_[i * 3 + 2] = level(b[i]);
    }
    return true;
  }

  // Sample `c` of pixel `x` in 8 bits (a grey or palette sample below 8
  // bits as its index or scaled to 255).
  std::uint32_t Sample(const std::uint8_t* row, std::size_t x, int c, bool scale) const {
    // Counts in samples, not pixels, so extra samples are stepped over.
    const std::size_t index = x * samples_ + static_cast<std::size_t>(c);
    switch (bits_) {
      case 16: {
        std::uint16_t v;
        // memcpy, as the byte buffer promises no alignment for 16-bit values. libtiff has already
        // put them in the machine's byte order.
        std::memcpy(&v, row + index * 2, 2);
        return (v + 128u) / 257u;
      }
      case 8:
        return row[index];
      default: {
        const std::size_t bit = index * bits_;
        // Samples are packed from the high bit down, and 1, 2 or 4 bits never straddle a byte. At
        // 2 bits, pixel 5 of a grey row starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
        // A value of 2 scales to 2 * 255 / 3 = 170.
        const std::uint32_t v = (row[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
        return scale ? v * 255u / ((1u << bits_) - 1) : v;
      }
    }
  }

  // Inks go through their profile in 16 bits, as other tools take them.
  void Convert(const std::uint8_t* row, std::uint8_t* rgba, std::uint16_t* inks,
               std::uint16_t* rgb16, const SrgbTransform* cmyk) const {
    const auto width = static_cast<std::size_t>(info_.width);
    std::vector<std::uint8_t> rgb;
    if (colour_ == Colour::kCmyk && cmyk != nullptr) {
      for (std::size_t x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          // Packs the four inks together without any extra samples. 8-bit values are widened by
          // 257, so that 255 becomes exactly 65535.
          const std::size_t index = x * samples_ + static_cast<std::size_t>(c);
          std::uint16_t v;
          if (bits_ == 16)
            std::memcpy(&v, row + index * 2, 2);
          else
            v = static_cast<std::uint16_t>(row[index] * 257u);
          inks[x * 4 + static_cast<std::size_t>(c)] = v;
        }
      cmyk->Apply(inks, reinterpret_cast<std::uint8_t*>(rgb16), info_.width);
      rgb.resize(width * 3);
      for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((rgb16[i] + 128u) / 257u);
    }
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* out = rgba + x * 4;
      switch (colour_) {
        case Colour::kGrey:
        case Colour::kGreyInverted: {
          std::uint32_t v = Sample(row, x, 0, true);
          // Inverted after scaling to 255, so one subtraction serves every depth.
          if (colour_ == Colour::kGreyInverted) v = 255 - v;
          out[0] = out[1] = out[2] = static_cast<std::uint8_t>(v);
          break;
        }
        case Colour::kPalette: {
          const std::uint8_t* entry = palette_.data() + Sample(row, x, 0, false) * 3;
          out[0] = entry[0], out[1] = entry[1], out[2] = entry[2];
          break;
        }
        case Colour::kRgb:
          for (int c = 0; c < 3; ++c) out[c] = static_cast<std::uint8_t>(Sample(row, x, c, true));
          break;
        case Colour::kCmyk:
          if (cmyk != nullptr) {
            out[0] = rgb[x * 3], out[1] = rgb[x * 3 + 1], out[2] = rgb[x * 3 + 2];
          } else {
            // Without a profile, inks taken plainly.
            const std::uint32_t k = 255 - Sample(row, x, 3, true);
            for (int c = 0; c < 3; ++c)
              out[c] = static_cast<std::uint8_t>((255 - Sample(row, x, c, true)) * k / 255);
          }
          break;
        // Not reached from Decode, which sends such pictures to DecodeWhole first.
        case Colour::kWhole:
          break;
      }
      out[3] = 255;
      if (alphaAt_ > 0) {
        const std::uint32_t a = Sample(row, x, alphaAt_, true);
        out[3] = static_cast<std::uint8_t>(a);
        // The rows promise straight alpha, so the multiplication is undone with rounding: 100 at
        // alpha 128 becomes (25500 + 64) / 128 = 199. The cap catches colour greater than its
        // alpha, and alpha 0 gives black instead of a division by zero.
        if (premultiplied_)
          for (int c = 0; c < 3; ++c)
            out[c] = static_cast<std::uint8_t>(
                a == 0 ? 0 : std::min<std::uint32_t>(255, (out[c] * 255u + a / 2) / a));
      }
    }
  }

  int DecodeWhole(StillRows rows, void* user) {
    const auto width = static_cast<std::size_t>(info_.width);
    // The full picture at 4 bytes a pixel, the part DecodeNeed adds for kWhole.
    std::vector<std::uint32_t> raster(width * static_cast<std::size_t>(info_.height));
    // Top-left is asked for so that the raster's first row is the top one. The final 0 tells
    // libtiff not to stop at the first error, so a damaged picture may still come through in part.
    if (TIFFReadRGBAImageOriented(tif_.get(), static_cast<std::uint32_t>(info_.width),
                                  static_cast<std::uint32_t>(info_.height), raster.data(),
                                  ORIENTATION_TOPLEFT, 0) != 1)
      return kStillUnreadable;
    std::vector<std::uint8_t> rgba(width * 4);
    // No transform: on this path the embedded profile is not applied.
    RowWriter writer(nullptr, info_.width, rows, user);
    for (int y = 0; y < info_.height; ++y) {
      const std::uint32_t* from = raster.data() + static_cast<std::size_t>(y) * width;
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint32_t p = from[x];
        const std::uint32_t a = TIFFGetA(p);
        std::uint8_t* out = rgba.data() + x * 4;
        // libtiff hands colour premultiplied by its alpha.
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t v = c == 0 ? TIFFGetR(p) : c == 1 ? TIFFGetG(p) : TIFFGetB(p);
          out[c] = static_cast<std::uint8_t>(
              a == 0 || a == 255 ? v : std::min<std::uint32_t>(255, (v * 255u + a / 2) / a));
        }
        out[3] = info_.alpha ? static_cast<std::uint8_t>(a) : 255;
      }
      writer.Rgba8(y, rgba.data());
    }
    return kStillOk;
  }

  // libtiff keeps this member's address as its handle. It stands before tif_ so that it is
  // destroyed after it, as TIFFClose still calls back with that handle.
  Memory memory_;
  std::unique_ptr<TIFF, TiffClose> tif_;
  ExifBlock exif_;
  Colour colour_ = Colour::kWhole;
  std::uint16_t bits_ = 1;
  std::uint16_t samples_ = 1;
  int alphaAt_ = 0;
  bool premultiplied_ = false;
  bool tiled_ = false;
  std::uint32_t tileWidth_ = 0, tileLength_ = 0;
  std::uint64_t rowBytes_ = 0;
  std::uint64_t strips_ = 0;
  // R, G, B triples in 8 bits, filled by LoadPalette.
  std::vector<std::uint8_t> palette_;
};

}  // namespace

std::unique_ptr<StillSource> OpenTiff(std::span<const std::uint8_t> file, int* code) {
  auto source = std::make_unique<TiffSource>();
  *code = source->Open(file);
  // Dropping the source closes the TIFF. The code tells the caller what to do next: kStillIsRaw
  // means the same bytes belong with OpenRaw.
  if (*code != kStillOk) return nullptr;
  return source;
}

}  // namespace conveyor::pictures
