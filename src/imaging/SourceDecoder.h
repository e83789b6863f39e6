#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/IfdReader.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"

namespace conveyor::imaging {

// Where decoded rows go: their size first (false: not wanted after all),
// then each row as B, G, R bytes with its number counted from the bottom,
// the top row first.
struct RowSink {
  std::function<bool(int width, int height)> start;
  std::function<void(int bottomUpRow, const std::uint8_t* bgr)> row;
  // Where a decoder that can may write a row before `row` gets it (that
  // pointer, then): the row is not copied on the way. Null, or none: the
  // decoder's own.
  std::function<std::uint8_t*(int bottomUpRow)> target = {};
};

class SourceDecoder;
using OpenedDecoder = std::expected<std::unique_ptr<SourceDecoder>, int>;

// A source picture opened once: its headers are read when it is opened,
// and its size, Exif, colour profile and rows are then asked of the same
// object. Its rows are decoded once. It reads from the SourceFile it was
// opened on, which must outlive it.
class SourceDecoder {
 public:
  virtual ~SourceDecoder() = default;
  SourceDecoder(const SourceDecoder&) = delete;
  SourceDecoder& operator=(const SourceDecoder&) = delete;

  const PictureInfo& Info() const { return info_; }

  // Loads its Exif record into `reader`: the number of entries found, 0
  // when it has none.
  virtual std::uint32_t LoadExif(formats::IfdReader&) { return 0; }
  // The turn its rows still need to be seen upright (1 to 8), from its Exif
  // record (null: none). Rows that come upright from the decoder need none.
  virtual int Orientation(const formats::IfdReader* exif) const {
    return formats::OrientationOf(exif);
  }
  // Its embedded ICC profile; empty when it has none.
  virtual std::vector<std::uint8_t> Icc() = 0;
  // Asked before its rows are decoded: leaves their conversion into sRGB
  // to the caller, which applies the returned conversion to the B, G, R
  // pixels it keeps (after a reduction, a fraction of them). Empty when the
  // decoder converts its rows itself (none is needed, or transparency is
  // laid over the background after the conversion).
  using Colour = std::function<void(std::uint8_t* bgr, int pixels)>;
  virtual Colour DeferColour() { return {}; }

  // The scale n/8 to decode at for a picture of at least minWidth x
  // minHeight, and the size it then has (only a JPEG is decoded smaller).
  virtual int ScaleFor(int /*minWidth*/, int /*minHeight*/) const { return 8; }
  // The scale to decode at instead of `scale` when its rows are reduced
  // further anyway: one the decoder does faster, never smaller.
  virtual int ReducingScale(int scale) const { return scale; }
  virtual std::optional<std::pair<int, int>> ScaledSize(int /*scale*/) {
    return std::pair{info_.width, info_.height};
  }

  // The most memory decoding its rows at `scale` holds, in bytes: its
  // decoder's own buffers and any picture it keeps whole, beyond the file's
  // bytes already held and beyond what the sink keeps. Asked before
  // decoding, so that a batch can wait for memory, or refuse a picture
  // that could never fit, before any of it is allocated.
  virtual std::uint64_t DecodeNeed(int scale) const = 0;

  // Decodes its rows at `scale`, in sRGB, transparent parts over
  // `background`, into `sink`. 0 or an ImagingCode.
  virtual int DecodeRows(int scale, ColorRef background, const RowSink& sink,
                         const Progress& progress) = 0;
  // Whether its rows at `scale` can be decoded in bands at once, each by
  // DecodeBand on a thread of its own (instead of DecodeRows). Asked once
  // DeferColour was: the bands' rows need no conversion of the decoder's.
  virtual bool DecodesBands(int /*scale*/) { return false; }
  // Rows [first, end) counted from the top, the same bytes DecodeRows
  // makes of them, into `row` (the bottom-up index as DecodeRows gives
  // it). Safe to call from several threads at once. 0 or an ImagingCode.
  virtual int DecodeBand(int /*scale*/, int /*first*/, int /*end*/,
                         const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>&) {
    return kErrorCorrupt;
  }
  // The same, into a whole picture (bottom-up rows), instead.
  virtual std::expected<Picture, int> DecodeWhole(int scale, ColorRef background,
                                                  const Progress& progress);

 protected:
  SourceDecoder() = default;
  PictureInfo info_;

 private:
  friend OpenedDecoder OpenDecoder(SourceFile& file);
};

// The most bands a picture's rows are decoded in at once.
inline constexpr int kMaxDecodeBands = 4;

// A row of the table of source formats.
struct DecoderEntry {
  // As the user reads it: "JPEG", "PNG", ...
  const char* name;
  // A file read whole is taken up to this length (0: read as it decodes).
  std::uint64_t maxFileBytes;
  // Whether a file's first bytes are this format's.
  bool (*sniff)(std::span<const std::uint8_t> head);
  // Reads on what its headers and pixels need, beyond the head. 0 or an
  // ImagingCode.
  int (*read)(SourceFile& file);
  // Reads its headers from what was read.
  OpenedDecoder (*open)(SourceFile& file);
};

// Every source format, in the order they are tried (and named to the user).
std::span<const DecoderEntry> SourceFormats();
// Their names as a sentence says them: "JPEG, BMP, ..., camera RAW or TIFF".
std::string SourceFormatNames();

// The format of a file by its first bytes; null when none knows them.
const DecoderEntry* SourceFormatOf(std::span<const std::uint8_t> head);

// What an opened file will hold once it is read for its picture: the whole
// file for a format read whole (within its row's limit), else what it holds
// now. Known from its head, before anything more is read.
std::uint64_t BytesToHold(const SourceFile& file);
// What decoding it at `scale` holds: the file's bytes held, the decoder's
// own, and `output` (what the rows go into and what is made from them).
std::uint64_t PictureNeed(const SourceFile& file, const SourceDecoder& decoder, int scale,
                          std::uint64_t output);

// The scale LoadPictureResized decodes at for a width x height picture of
// at least minWidth x minHeight: ScaleFor's, or ReducingScale's when the
// rows are reduced.
int ResizedScale(SourceDecoder& decoder, int minWidth, int minHeight, int width, int height);

// Opens a picture on an opened file: reads what its format needs, then its
// headers, once. kErrorInvalidFormat when no format knows it.
OpenedDecoder OpenDecoder(SourceFile& file);

// LoadPicture and LoadPictureResized on an opened decoder (its rows are
// decoded once: one of them, once).
std::expected<Picture, int> LoadPicture(SourceDecoder& decoder, int minWidth, int minHeight,
                                        const Progress& progress = {},
                                        ColorRef background = kWhite);
std::expected<Picture, int> LoadPictureResized(SourceDecoder& decoder, int minWidth, int minHeight,
                                               int width, int height, const Progress& progress = {},
                                               ColorRef background = kWhite);

}  // namespace conveyor::imaging
