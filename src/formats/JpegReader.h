#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/PixelBytes.h"

namespace conveyor::formats {

struct JpegHeader {
  int width = 0;
  int height = 0;
  int components = 0;  // 1 gray, 3 colour, 4 CMYK/YCCK
  bool progressive = false;
  // The memory libjpeg needs for a picture of several scans (0 for one).
  std::uint64_t coefficientBytes = 0;
};

// The frame header of a JPEG held in memory; nothing when libjpeg cannot
// read it.
std::optional<JpegHeader> ReadJpegHeader(std::span<const std::uint8_t> jpeg);

// The ICC profile a JPEG carries in its APP2 "ICC_PROFILE" segments (in
// the bytes held, before the frame's data), joined in their numbered
// order; empty when there is none or a piece is missing.
std::vector<std::uint8_t> JpegIccProfile(std::span<const std::uint8_t> jpeg);

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  PixelBytes bgr;  // 24-bit, bottom-up rows, B, G, R, packed
};

// A JPEG to decode: the bytes at hand, then what `more` reads on, a piece
// at a time (0 at the end; empty: the bytes at hand are all). A file is
// decoded as it is read, never held whole.
struct JpegInput {
  std::span<const std::uint8_t> head;
  std::function<std::size_t(std::uint8_t* into, std::size_t capacity)> more;
};

// The smallest DCT scale n/8 (1..8) at which a width x height picture is
// still at least minWidth x minHeight.
int DctScaleFor(int width, int height, int minWidth, int minHeight);

// Decodes at scale scaleNum/8 (libjpeg's DCT-domain scaling: a large
// reduction costs a fraction of a full decode). Gray and Adobe CMYK/YCCK
// sources come out as B, G, R. `progress` gets percentages.
std::optional<DecodedJpeg> DecodeJpeg(std::span<const std::uint8_t> jpeg, int scaleNum,
                                      const std::function<void(int)>& progress = {});
std::optional<DecodedJpeg> DecodeJpeg(const JpegInput& jpeg, int scaleNum,
                                      const std::function<void(int)>& progress = {});

// The same decoding, a row at a time: `start` gets the output size (false
// gives up), `row` each row (B, G, R) with its index counted from the
// bottom, as pictures here store rows; the top row comes first. False on a
// library error or when `start` gave up.
bool DecodeJpegRows(std::span<const std::uint8_t> jpeg, int scaleNum,
                    const std::function<bool(int width, int height)>& start,
                    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row,
                    const std::function<void(int)>& progress = {});
bool DecodeJpegRows(const JpegInput& jpeg, int scaleNum,
                    const std::function<bool(int width, int height)>& start,
                    const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row,
                    const std::function<void(int)>& progress = {});

// A JPEG opened once: libjpeg reads its headers when it is opened, and its
// rows are decoded later from that same reading, once. The input (and what
// its `more` reads from) must outlive the decoder.
class JpegDecoder {
 public:
  // Nothing when libjpeg cannot read the headers.
  static std::unique_ptr<JpegDecoder> Open(JpegInput input);
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  const JpegHeader& Header() const { return header_; }
  // The size the rows come out at scale scaleNum/8.
  std::optional<std::pair<int, int>> ScaledSize(int scaleNum);
  // DecodeJpeg and DecodeJpegRows; one of them, once.
  std::optional<DecodedJpeg> Decode(int scaleNum, const std::function<void(int)>& progress = {});
  // `target`, if given, names where each row is decoded (null: a row of
  // the decoder's own); `row` then gets that same pointer.
  bool DecodeRows(int scaleNum, const std::function<bool(int width, int height)>& start,
                  const std::function<void(int bottomUpRow, const std::uint8_t* bgr)>& row,
                  const std::function<void(int)>& progress = {},
                  const std::function<std::uint8_t*(int bottomUpRow)>* target = nullptr);
  // The decoding ended because the stream has more than kMaxJpegScans.
  bool ScansRefused() const;

 private:
  JpegDecoder() = default;
  struct Opened;
  std::unique_ptr<Opened> opened_;
  JpegHeader header_;
};

// A JPEG of more scans is not decoded: each is a pass over the whole
// picture, and cameras and editors write a few dozen at most.
inline constexpr int kMaxJpegScans = 256;

// Whether the bytes held reach a JPEG's first scan, walking its segments
// by their lengths: then its headers can be read from them alone.
bool JpegHeadersHeld(std::span<const std::uint8_t> jpeg);

// A baseline JPEG whose restart markers begin every MCU row: its rows can
// be decoded a band at a time, each band on its own from the marker before
// it (the DC prediction starts anew there).
struct JpegRestarts {
  int width = 0, height = 0;
  int mcuHeight = 0;        // rows of pixels an MCU row covers (8 or 16)
  int mcuRows = 0;          // MCU rows in the picture
  bool smoothRows = false;  // chroma sampled down the columns: upsampling reads the MCU rows beside
  std::size_t sofAt = 0;    // the frame header's marker
  std::size_t headerEnd = 0;          // the first byte of coded data, after the scan header
  std::size_t dataEnd = 0;            // the end of the coded data (the EOI marker)
  std::vector<std::size_t> rowStart;  // each MCU row's first coded byte (0: headerEnd)
};

// Whether the headers (in `head`) say that restart markers fall at the
// start of every MCU row of one interleaved scan, as phones write them.
bool JpegRestartsAtRows(std::span<const std::uint8_t> head);
// Reads up to `size` bytes of a file from `offset`: how many it read.
using JpegReadAt =
    std::function<std::size_t(std::uint64_t offset, std::uint8_t* into, std::size_t size)>;
// The layout of a JPEG with restart markers at its MCU rows, its markers
// checked in order, read a piece at a time (never held whole; `head` holds
// its headers); nothing for any other (a progressive one, a marker missing
// or out of order, more than one scan).
std::optional<JpegRestarts> FindJpegRestarts(std::span<const std::uint8_t> head,
                                             const JpegReadAt& read);
std::optional<JpegRestarts> FindJpegRestarts(std::span<const std::uint8_t> jpeg);
// The JPEG of MCU rows [first, end) alone, read a piece at a time as it is
// decoded: its headers (from `head`, kept in `header`, which must outlive
// the input) with the band's height, the band's coded data with its
// restart markers numbered anew from 0, an EOI.
JpegInput JpegBandInput(std::span<const std::uint8_t> head, const JpegRestarts& layout, int first,
                        int end, const JpegReadAt& read, std::vector<std::uint8_t>& header);
// The same band held whole.
std::vector<std::uint8_t> JpegBand(std::span<const std::uint8_t> jpeg, const JpegRestarts& layout,
                                   int first, int end);

// How many times libjpeg has read a JPEG's headers in this process.
unsigned long JpegHeaderReads();

}  // namespace conveyor::formats
