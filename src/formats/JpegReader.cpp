/*
 * Turns JPEG bytes into B, G, R pictures through a C layer over libjpeg, and walks the marker
 * segments itself for what needs no decoding. The one-call functions open a JpegDecoder, run it
 * once and drop it; the C layer calls back for memory, input, rows and progress through a context
 * pointer, and exceptions are stopped in those callbacks. The restart functions work in sequence:
 * the headers give a layout, a scan of the coded data fills in where each MCU row starts, and a
 * band input built from that layout is a small JPEG of its own.
 */
#include "formats/JpegReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include <new>
#include <stdexcept>

#include "formats/jpeg_decode_glue.h"

namespace conveyor::formats {
namespace {

// Both pointers borrow from the frame of JpegDecoder::Decode, so a context lasts for that one call
// into C.
struct DecodeContext {
  DecodedJpeg* out;
  const std::function<void(int)>* progress;
};

// Called from C: must not throw.
unsigned char* Allocate(void* context, unsigned width, unsigned height) noexcept {
  auto* c = static_cast<DecodeContext*>(context);
  try {
    c->out->width = static_cast<int>(width);
    c->out->height = static_cast<int>(height);
    // Widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, more than 32-bit unsigned
    // arithmetic holds.
    c->out->bgr.resize(static_cast<std::size_t>(width) * height * 3);  // the decoder writes it all
    return c->out->bgr.data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

// Progress from C is advisory: nothing it throws goes further.
template <class Context>
void Report(void* context, int percent) noexcept {
  // Shared by both contexts, as each has a `progress` pointer. The callers pass this function only
  // when the std::function behind it is set.
  try {
    (*static_cast<Context*>(context)->progress)(percent);
  } catch (...) {
  }
}

// Called from C: must not throw.
std::size_t More(void* context, unsigned char* into, std::size_t capacity) noexcept {
  try {
    return static_cast<const JpegInput*>(context)->more(into, capacity);
  } catch (...) {
    // A reader that throws looks like one at its end: the decoder gets no more bytes and deals
    // with a stream cut short.
    return 0;
  }
}

// The result points into `jpeg` and carries its address as the callback's context, so `jpeg` must
// neither move nor die while the C side uses it. The const_cast only fits the untyped pointer;
// More casts back to const.
conveyor_jpeg_input InputOf(const JpegInput& jpeg) {
  return {jpeg.head.data(), jpeg.head.size(), jpeg.more ? More : nullptr,
          const_cast<JpegInput*>(&jpeg)};
}

}  // namespace

std::optional<JpegHeader> ReadJpegHeader(std::span<const std::uint8_t> jpeg) {
  conveyor_jpeg_header header{};
  if (!conveyor_jpeg_read_header(jpeg.data(), jpeg.size(), &header)) return std::nullopt;
  return JpegHeader{static_cast<int>(header.width), static_cast<int>(header.height),
                    header.components, header.progressive != 0, header.coefficient_bytes};
}

// Tries the scales from the smallest up. For 4000 x 3000 with a minimum of 1000 x 700, scale 1
// gives 500 x 375, too small; scale 2 gives 1000 x 750 and is returned.
int DctScaleFor(int width, int height, int minWidth, int minHeight) {
  for (int scale = 1; scale < 8; ++scale) {
    // libjpeg rounds scaled sizes up
    const long w = (static_cast<long>(width) * scale + 7) / 8;
    const long h = (static_cast<long>(height) * scale + 7) / 8;
    if (w >= minWidth && h >= minHeight) return scale;
  }
  // Full size, also the answer when the picture itself is below the minimum: nothing is enlarged.
  return 8;
}

std::optional<DecodedJpeg> DecodeJpeg(std::span<const std::uint8_t> jpeg, int scaleNum,
                                      const std::function<void(int)>& progress) {
  return DecodeJpeg(JpegInput{jpeg, {}}, scaleNum, progress);
}

std::optional<DecodedJpeg> DecodeJpeg(const JpegInput& jpeg, int scaleNum,
                                      const std::function<void(int)>& progress) {
  const auto decoder = JpegDecoder::Open(jpeg);
  if (!decoder) return std::nullopt;
  return decoder->Decode(scaleNum, progress);
}

namespace {

// State of one row-by-row decode. RowStart must run first, since the other two need `height` and
// `scratch`; RowTarget then sets `current` for the RowDone that follows it.
struct RowContext {
  const std::function<bool(int, int)>* start;
  const std::function<void(int, const std::uint8_t*)>* row;
  const std::function<void(int)>* progress;
  const std::function<std::uint8_t*(int)>* target;
  std::vector<std::uint8_t> scratch;
  int height = 0;
  std::uint8_t* current = nullptr;  // where the row being decoded goes
};

// Called from C: must not throw.
int RowStart(void* context, unsigned width, unsigned height) noexcept {
  auto* c = static_cast<RowContext*>(context);
  try {
    c->height = static_cast<int>(height);
    // Made even when the caller supplies targets, because a target may return null for any single
    // row.
    c->scratch.resize(static_cast<std::size_t>(width) * 3);
    return (*c->start)(static_cast<int>(width), static_cast<int>(height)) ? 1 : 0;
  } catch (...) {
    // A failed allocation or a throwing `start` ends the decode just as a `start` that returned
    // false does.
    return 0;
  }
}

unsigned char* RowTarget(void* context, unsigned scanline) noexcept {
  auto* c = static_cast<RowContext*>(context);
  c->current = nullptr;
  if (c->target != nullptr) {
    try {
      // Scanlines count from the top, stored rows from the bottom: in a picture 480 high, scanline
      // 0 is row 479 and scanline 479 is row 0.
      c->current = (*c->target)(c->height - 1 - static_cast<int>(scanline));
    } catch (...) {
      c->current = nullptr;
    }
  }
  // No target function, a null from it and an exception all end here, so the decoder is always
  // given a row to write.
  if (c->current == nullptr) c->current = c->scratch.data();
  return c->current;
}

void RowDone(void* context, unsigned scanline) noexcept {
  auto* c = static_cast<RowContext*>(context);
  try {
    (*c->row)(c->height - 1 - static_cast<int>(scanline), c->current);
  } catch (...) {
    // a row consumer that cannot take a row leaves its picture unfinished
  }
}

}  // namespace

bool DecodeJpegRows(std::span<const std::uint8_t> jpeg, int scaleNum,
                    const std::function<bool(int, int)>& start,
                    const std::function<void(int, const std::uint8_t*)>& row,
                    const std::function<void(int)>& progress) {
  return DecodeJpegRows(JpegInput{jpeg, {}}, scaleNum, start, row, progress);
}

bool DecodeJpegRows(const JpegInput& jpeg, int scaleNum, const std::function<bool(int, int)>& start,
                    const std::function<void(int, const std::uint8_t*)>& row,
                    const std::function<void(int)>& progress) {
  const auto decoder = JpegDecoder::Open(jpeg);
  return decoder && decoder->DecodeRows(scaleNum, start, row, progress);
}

// What must stay at one address while the decoder is open. The destructor's body runs before the
// members are destroyed, so the decoder is closed while its input still exists.
struct JpegDecoder::Opened {
  JpegInput input;
  conveyor_jpeg_input c{};
  conveyor_jpeg_decoder* decoder = nullptr;
  ~Opened() { conveyor_jpeg_close(decoder); }
};

std::unique_ptr<JpegDecoder> JpegDecoder::Open(JpegInput input) {
  // Plain new, because the constructor is private and std::make_unique cannot reach it.
  std::unique_ptr<JpegDecoder> result(new JpegDecoder);
  result->opened_ = std::make_unique<Opened>();
  Opened& opened = *result->opened_;
  // Moved into its final place before InputOf takes its address; the other way round, `c` would
  // point at the parameter, which is gone after the return.
  opened.input = std::move(input);
  opened.c = InputOf(opened.input);
  conveyor_jpeg_header header{};
  opened.decoder = conveyor_jpeg_open(&opened.c, &header);
  if (opened.decoder == nullptr) return nullptr;
  result->header_ = {static_cast<int>(header.width), static_cast<int>(header.height),
                     header.components, header.progressive != 0, header.coefficient_bytes};
  return result;
}

// Defined here, where Opened is complete: the unique_ptr member cannot delete an incomplete type.
JpegDecoder::~JpegDecoder() = default;

std::optional<std::pair<int, int>> JpegDecoder::ScaledSize(int scaleNum) {
  unsigned width = 0, height = 0;
  if (!conveyor_jpeg_scaled_size(opened_->decoder, scaleNum, &width, &height)) return std::nullopt;
  return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<DecodedJpeg> JpegDecoder::Decode(int scaleNum,
                                               const std::function<void(int)>& progress) {
  DecodedJpeg out;
  DecodeContext context{&out, &progress};
  if (!conveyor_jpeg_decoder_whole(opened_->decoder, scaleNum, Allocate, &context,
                                   progress ? Report<DecodeContext> : nullptr))
    return std::nullopt;
  return out;
}

bool JpegDecoder::DecodeRows(int scaleNum, const std::function<bool(int, int)>& start,
                             const std::function<void(int, const std::uint8_t*)>& row,
                             const std::function<void(int)>& progress,
                             const std::function<std::uint8_t*(int)>* target) {
  RowContext context{&start, &row, &progress, target, {}, 0, nullptr};
  static const conveyor_jpeg_rows rows = {RowStart, RowTarget, RowDone};
  // Exactly 1 is success; any other result is reported as false.
  return conveyor_jpeg_decoder_rows(opened_->decoder, scaleNum, &rows, &context,
                                    progress ? Report<RowContext> : nullptr) == 1;
}

bool JpegDecoder::ScansRefused() const {
  return conveyor_jpeg_scans_refused(opened_->decoder) != 0;
}

// The limit is stated once for C++ and once for C; changing only one of them stops the build.
static_assert(kMaxJpegScans == CONVEYOR_JPEG_MAX_SCANS);

bool JpegHeadersHeld(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  std::size_t at = 2;
  for (;;) {
    // Fill bytes and stray data before a marker are passed over, as libjpeg does.
    while (at < jpeg.size() && jpeg[at] != 0xFF) ++at;
    while (at < jpeg.size() && jpeg[at] == 0xFF) ++at;
    if (at >= jpeg.size()) return false;
    const std::uint8_t code = jpeg[at++];
    // TEM, SOI and the restart markers stand alone: no length follows, so the two bytes after them
    // must not be read as one.
    if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9 || at + 2 > jpeg.size()) return false;
    // The length counts its own two bytes, and `at` is on them, so the sum is the segment's end.
    // It may lie past the bytes held: a scan header at 600 with length 12 needs 612 bytes, and for
    // other segments the search above then runs out and returns false.
    at += std::size_t{jpeg[at]} << 8 | jpeg[at + 1];
    // The headers end with the first scan's own.
    if (code == 0xDA) return at <= jpeg.size();
  }
}

unsigned long JpegHeaderReads() { return conveyor_jpeg_header_reads(); }

namespace {

// The headers up to the scan's: the frame, the restart interval, the scan.
struct RestartHeaders {
  // Set only at the scan header, after every check. Each earlier return leaves it false with the
  // other fields perhaps half filled, so it must be tested first.
  bool ok = false;
  JpegRestarts layout;
  int interval = 0;  // MCUs between markers
  int mcusPerRow = 0;
};

// Stricter than JpegHeadersHeld: a byte other than 0xFF where a marker is due ends the walk, as
// the offsets found here are later used to patch and cut the file.
RestartHeaders ReadRestartHeaders(std::span<const std::uint8_t> jpeg) {
  RestartHeaders h;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return h;
  std::size_t at = 2;
  int components = 0, maxH = 1, maxV = 1;
  bool verticalChroma = false;
  while (at + 4 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return h;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (length < 2 || at + 2 + length > jpeg.size()) return h;
    const auto body = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xC0 || marker == 0xC1) {
      if (body.size() < 6) return h;
      components = body[5];
      // 8-bit samples, gray or three components; each component then takes three bytes: its id,
      // its sampling factors, its quantization table.
      if (body[0] != 8 || (components != 1 && components != 3) ||
          body.size() < 6 + 3 * static_cast<std::size_t>(components))
        return h;
      h.layout.sofAt = at;
      h.layout.height = body[1] << 8 | body[2];
      h.layout.width = body[3] << 8 | body[4];
      for (int c = 0; c < components; ++c) {
        // Horizontal factor in the high four bits, vertical in the low four: 0x21 is 2 across and
        // 1 down.
        const int factors = body[7 + 3 * c];
        maxH = std::max(maxH, factors >> 4);
        maxV = std::max(maxV, factors & 15);
      }
      // A second pass, since maxV is final only after the first. Factors 0x22, 0x11, 0x11 set the
      // flag (1 against 2); 0x21, 0x11, 0x11 do not.
      for (int c = 0; c < components; ++c)
        if ((body[7 + 3 * c] & 15) != maxV) verticalChroma = true;
    } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC)) {
      return h;  // progressive, lossless, arithmetic: not by bands
    } else if (marker == 0xDD) {
      if (body.size() < 2) return h;
      h.interval = body[0] << 8 | body[1];
    } else if (marker == 0xDA) {
      // One interleaved scan of every component.
      if (components == 0 || body.empty() || body[0] != components) return h;
      // A height of 0 means that a later DNL marker gives it, and an interval of 0 means no
      // restart markers. This also keeps the remainder below from dividing by zero.
      if (h.layout.width == 0 || h.layout.height == 0 || h.interval == 0) return h;
      // Sizes round up to whole MCUs: 4000 x 3000 with factors of 2 both ways has MCUs of 16 x 16,
      // 188 rows of 250.
      h.layout.mcuHeight = 8 * maxV;
      h.layout.mcuRows = (h.layout.height + h.layout.mcuHeight - 1) / h.layout.mcuHeight;
      h.mcusPerRow = (h.layout.width + 8 * maxH - 1) / (8 * maxH);
      // A scan of one component is not interleaved, so its MCU is one 8 x 8 block whatever the
      // sampling factors say.
      if (components == 1) {  // one component: MCUs are single blocks
        h.layout.mcuHeight = 8;
        h.layout.mcuRows = (h.layout.height + 7) / 8;
        h.mcusPerRow = (h.layout.width + 7) / 8;
      }
      h.layout.smoothRows = verticalChroma;
      h.layout.headerEnd = at + 2 + length;
      // A row may hold several intervals but none may cross into the next row: with 250 MCUs to a
      // row, intervals of 250 and 125 pass, 100 and 500 do not.
      h.ok = h.mcusPerRow % h.interval == 0;
      return h;
    }
    at += 2 + length;
  }
  return h;
}

}  // namespace

bool JpegRestartsAtRows(std::span<const std::uint8_t> head) { return ReadRestartHeaders(head).ok; }

namespace {

// Captures the span, not the bytes, which must outlive the reader. At or past the end it reads 0
// bytes; near the end, what is left.
JpegReadAt ReaderOf(std::span<const std::uint8_t> jpeg) {
  return [jpeg](std::uint64_t offset, std::uint8_t* into, std::size_t size) -> std::size_t {
    if (offset >= jpeg.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, jpeg.size() - offset);
    std::copy_n(jpeg.begin() + static_cast<std::ptrdiff_t>(offset), n, into);
    return n;
  };
}

}  // namespace

std::optional<JpegRestarts> FindJpegRestarts(std::span<const std::uint8_t> head,
                                             const JpegReadAt& read) {
  RestartHeaders h = ReadRestartHeaders(head);
  if (!h.ok) return std::nullopt;
  JpegRestarts& layout = h.layout;
  const int perRow = h.mcusPerRow / h.interval;  // markers to a row
  // Rounded up, as the last interval may be short. 250 x 188 MCUs at 125 each make 376 intervals,
  // with 2 markers to a row.
  const long intervals =
      (static_cast<long>(h.mcusPerRow) * layout.mcuRows + h.interval - 1) / h.interval;
  layout.rowStart.reserve(static_cast<std::size_t>(layout.mcuRows));
  // The first row has no marker before it; its data follows the scan header.
  layout.rowStart.push_back(layout.headerEnd);
  long markers = 0;
  std::vector<std::uint8_t> piece(std::size_t{1} << 16);
  std::uint64_t pieceAt = layout.headerEnd;
  for (;;) {
    const std::size_t got = read(pieceAt, piece.data(), piece.size());
    if (got < 2) return std::nullopt;  // no end
    // A marker's two bytes are looked at within one piece: the next piece
    // starts at a 0xFF that ends this one.
    std::size_t at = 0;
    while (at + 1 < got) {
      // The last byte is left out of the search, so the code after a found 0xFF is always inside
      // the piece.
      const void* found = std::memchr(piece.data() + at, 0xFF, got - 1 - at);
      if (found == nullptr) {
        at = got - 1;
        break;
      }
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - piece.data());
      const std::uint8_t code = piece[at + 1];
      if (code == 0x00) {  // a stuffed byte
        at += 2;
      } else if (code == 0xFF) {  // a fill byte
        // One byte only: the second 0xFF may be the one that begins the marker.
        at += 1;
      } else if (code >= 0xD0 && code <= 0xD7) {
        // Restart numbers cycle through 0 to 7, so the ninth marker is 0xD0 again. A lost or
        // repeated marker breaks the cycle and ends the search.
        if (code - 0xD0 != markers % 8) return std::nullopt;
        ++markers;
        at += 2;
        // The offset stored is just after the marker's two bytes, which is why JpegBandInput takes
        // 2 off to end a band before its marker.
        if (markers % perRow == 0) layout.rowStart.push_back(pieceAt + at);
      } else if (code == 0xD9) {
        layout.dataEnd = pieceAt + at;
        // The last interval ends at the EOI rather than a marker: 376 intervals need 375 markers,
        // and these give 1 + 187 = 188 row starts.
        if (markers != intervals - 1 ||
            layout.rowStart.size() != static_cast<std::size_t>(layout.mcuRows))
          return std::nullopt;
        return layout;
      } else {
        return std::nullopt;  // another scan, a DNL: decoded whole
      }
    }
    // `at` is at least 1 here, since `got` was at least 2, so each round moves forward.
    pieceAt += at;
  }
}

std::optional<JpegRestarts> FindJpegRestarts(std::span<const std::uint8_t> jpeg) {
  return FindJpegRestarts(jpeg, ReaderOf(jpeg));
}

// Needs 0 <= first < end <= mcuRows and a layout from FindJpegRestarts. The input's head is a view
// of `header`, so that vector must not be changed while the input is in use; `head` is only needed
// during this call.
JpegInput JpegBandInput(std::span<const std::uint8_t> head, const JpegRestarts& layout, int first,
                        int end, const JpegReadAt& read, std::vector<std::uint8_t>& header) {
  // The last band stops at the picture's edge: at height 3000 with 16-pixel MCU rows, rows 180 to
  // 188 give min(3000, 3008) - 2880 = 120.
  const int height = std::min(layout.height, end * layout.mcuHeight) - first * layout.mcuHeight;
  header.assign(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(layout.headerEnd));
  // The height follows the marker (2 bytes), the length (2) and the precision (1), high byte
  // first.
  header[layout.sofAt + 5] = static_cast<std::uint8_t>(height >> 8);
  header[layout.sofAt + 6] = static_cast<std::uint8_t>(height);
  // Held through a shared_ptr, so copies of the std::function go on from one common position
  // instead of each starting over.
  struct Band {
    std::uint64_t at, to;  // the coded data still to read
    bool afterFf = false;  // the last byte served was a 0xFF
    int next = 0;          // the number the next marker gets
    bool ended = false;    // the EOI was served
  };
  // Up to the marker that ends the band's last interval.
  auto band = std::make_shared<Band>(Band{
      layout.rowStart[static_cast<std::size_t>(first)],
      end < layout.mcuRows ? layout.rowStart[static_cast<std::size_t>(end)] - 2 : layout.dataEnd});
  return {header, [band, read](std::uint8_t* into, std::size_t capacity) -> std::size_t {
            Band& b = *band;
            if (b.at >= b.to) {
              if (b.ended || capacity < 2) return 0;
              // The EOI goes out in a call of its own; after it every call returns 0.
              b.ended = true;
              into[0] = 0xFF;
              into[1] = 0xD9;
              return 2;
            }
            const std::size_t n =
                read(b.at, into,
                     static_cast<std::size_t>(std::min<std::uint64_t>(capacity, b.to - b.at)));
            // Coded data is nearly free of 0xFF: skipped to the next one
            // rather than looked at byte by byte.
            for (std::size_t i = 0; i < n;) {
              if (!b.afterFf) {
                void* found = std::memchr(into + i, 0xFF, n - i);
                if (found == nullptr) break;
                i = static_cast<std::size_t>(static_cast<std::uint8_t*>(found) - into) + 1;
                // Kept between calls, so a marker whose 0xFF ends one piece and whose code begins
                // the next is still renumbered.
                b.afterFf = true;
                continue;
              }
              // The decoder expects numbers from 0. With one marker to a row, a band from row 5
              // first meets 0xD5, which becomes 0xD0. A stuffed 0x00 passes unchanged.
              if (into[i] >= 0xD0 && into[i] <= 0xD7)
                into[i] = static_cast<std::uint8_t>(0xD0 + b.next++ % 8);
              b.afterFf = into[i] == 0xFF;  // fill bytes before a marker
              ++i;
            }
            b.at += n;
            if (n == 0) b.at = b.to;  // cut short: the decoder says so
            return n;
          }};
}

std::vector<std::uint8_t> JpegBand(std::span<const std::uint8_t> jpeg, const JpegRestarts& layout,
                                   int first, int end) {
  std::vector<std::uint8_t> header;
  const JpegInput input = JpegBandInput(jpeg, layout, first, end, ReaderOf(jpeg), header);
  // The headers are copied in first, because `more` yields only what comes after them.
  std::vector<std::uint8_t> band(header);
  std::vector<std::uint8_t> piece(4096);
  while (const std::size_t n = input.more(piece.data(), piece.size()))
    band.insert(band.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
  return band;
}

std::vector<std::uint8_t> JpegIccProfile(std::span<const std::uint8_t> jpeg) {
  // The length is given because the tag includes its zero byte; measured as a C string it would be
  // 11 long.
  constexpr std::string_view kTag{"ICC_PROFILE\0", 12};
  std::vector<std::span<const std::uint8_t>> pieces;
  int count = 0;
  std::size_t at = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The profile comes before the frame's data.
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    // A segment cut short ends the walk, but a profile already complete is still returned.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const auto body = jpeg.subspan(at + 4, length - 2);
    // More than the tag and its two counters, so a stored piece is never empty and an empty slot
    // can stand for a missing one.
    if (marker == 0xE2 && body.size() > kTag.size() + 2 &&
        std::equal(kTag.begin(), kTag.end(), body.begin())) {
      const int sequence = body[kTag.size()];
      const int total = body[kTag.size() + 1];
      if (total == 0 || sequence == 0 || sequence > total || (count != 0 && total != count))
        return {};
      count = total;
      pieces.resize(static_cast<std::size_t>(total));
      // Numbered from 1 and placed by number, so segments may come in any order; a repeated number
      // replaces the earlier piece.
      pieces[static_cast<std::size_t>(sequence - 1)] = body.subspan(kTag.size() + 2);
    }
    at += 2 + length;
  }
  std::vector<std::uint8_t> profile;
  for (const auto& piece : pieces) {
    if (piece.empty()) return {};
    profile.insert(profile.end(), piece.begin(), piece.end());
  }
  return profile;
}

}  // namespace conveyor::formats
