#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/StillFormat.h"
#include "pictures/SrgbTransform.h"

namespace conveyor::pictures {

struct StillInfo {
  int width = 0;  // as it is to be seen (a HEIF's rotation applied)
  int height = 0;
  bool alpha = false;
  int bitsPerChannel = 8;
  // The Exif turn its rows still need (1 to 8) by the file's own headers: a
  // TIFF's or a raw's rows come as stored; a HEIF's, AVIF's or JPEG XL's
  // upright; a PNG's or WebP's as stored, their turn in their Exif record.
  int orientation = 1;
  // A TIFF's pages (only the first is decoded).
  int pages = 1;
  // A raw's embedded JPEG preview, where it lies in the file (length 0:
  // none the camera file could be made from), and its size.
  std::uint64_t previewOffset = 0;
  std::uint64_t previewLength = 0;
  int previewWidth = 0;
  int previewHeight = 0;
  // Its decoder can decode it at half size itself (a raw's demosaic).
  bool halves = false;
};

enum StillCode : int {
  kStillOk = 0,
  kStillUnreadable = 1,  // corrupt, cut short, or a coding the libraries do not decode
  kStillNoMemory = 2,
  kStillBadGrid = 3,   // a HEIF whose grid of tiles does not make up the picture it declares
  kStillIsRaw = 4,     // a TIFF that is a camera's raw file: open it as one
  kStillTooLarge = 5,  // its decoder would hold more than the limits allow
};

// Receives the picture's rows top-down, as sRGB R, G, B, A bytes.
using StillRows = void (*)(void* user, int y, const std::uint8_t* rgba);

// A PNG, WebP, HEIF, AVIF, JPEG XL, TIFF or camera raw held in memory (which
// must outlive it), its headers read once when it is opened; everything
// else is asked of the same object.
class StillSource {
 public:
  virtual ~StillSource() = default;
  StillSource(const StillSource&) = delete;
  StillSource& operator=(const StillSource&) = delete;

  // Nothing when its headers cannot be read; `code` says why.
  static std::unique_ptr<StillSource> Open(formats::StillFormat format,
                                           std::span<const std::uint8_t> file, int* code);

  // The size as it is to be seen.
  const StillInfo& Info() const { return info_; }
  // Its Exif record as TIFF data (from its byte-order mark on): a PNG's
  // eXIf, a WebP's EXIF, a HEIF's Exif item, a JPEG XL's Exif box; empty
  // when there is none.
  virtual std::vector<std::uint8_t> Exif() { return {}; }
  // Its embedded ICC profile; empty when there is none.
  virtual std::vector<std::uint8_t> Icc() = 0;
  // Decodes it (a HEIF's, AVIF's or JPEG XL's own turn applied; a PNG's,
  // WebP's, TIFF's or raw's rows as stored), converted into sRGB from its
  // embedded profile (PNG iCCP, WebP ICCP, HEIF colr, JPEG XL colour
  // encoding, TIFF ICC profile; an HDR HEIF tone-mapped), row by row into
  // `rows`: exactly the rows the headers announce. Once.
  virtual int Decode(StillRows rows, void* user) = 0;
  // The most memory Decode holds meanwhile, in bytes, beyond the file and
  // beyond what `rows` keeps: asked before it is called.
  virtual std::uint64_t DecodeNeed() const = 0;
  // The same at half size, where its decoder can (Info().halves): the rows
  // are then (width + 1) / 2 by (height + 1) / 2.
  virtual std::uint64_t DecodeNeedHalf() const { return DecodeNeed(); }
  virtual int DecodeHalf(StillRows rows, void* user) { return Decode(rows, user); }
  // The conversion Decode applies, for B, G, R pixels, when the format
  // offers it to the caller (HEIF without transparency); null otherwise.
  virtual std::unique_ptr<SrgbTransform> StoredColour() { return nullptr; }
  // Decode without that conversion (only where StoredColour offers one).
  virtual int DecodeAsStored(StillRows rows, void* user) { return Decode(rows, user); }

 protected:
  StillSource() = default;
  StillInfo info_;
};

// How many times a HEIF container has been parsed in this process.
unsigned long HeifContainerReads();

// The size of a PNG, WebP or HEIF picture from its headers.
int ReadStillInfo(formats::StillFormat format, std::span<const std::uint8_t> file, StillInfo* info);

// Opens it and decodes it as StillSource::Decode does.
int DecodeStill(formats::StillFormat format, std::span<const std::uint8_t> file, StillRows rows,
                void* user);

// Its Exif record as TIFF data (from its byte-order mark on); empty
// when there is none.
std::vector<std::uint8_t> StillExif(formats::StillFormat format,
                                    std::span<const std::uint8_t> file);

// Sides above this are not even decoded (the callers' limits are lower).
inline constexpr int kDecoderSideLimit = 32768;

}  // namespace conveyor::pictures
