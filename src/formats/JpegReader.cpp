/*
 * Wraps the C decoding glue over libjpeg in C++ types. JpegDecoder::Open keeps the input and the C
 * decoder together, and Decode or DecodeRows then runs it with callbacks that supply memory, take
 * rows and report progress; the free decode functions open a decoder for a single call. No
 * exception may cross the C frames, so the callbacks turn one into a return value or drop it.
 * JpegHeadersHeld and JpegIccProfile need no decoder and walk the marker segments themselves.
 */
#include "formats/JpegReader.h"

#include <algorithm>
#include <string_view>

#include <new>
#include <stdexcept>

#include "formats/jpeg_decode_glue.h"

namespace conveyor::formats {
namespace {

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
    // Rows are packed without padding. The cast comes first so that the product is computed in
    // size_t: 5000 by 4000 pixels take 60,000,000 bytes.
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
  // Decode and DecodeRows install this only when `progress` holds a function. Context may be any
  // struct with a `progress` pointer.
  try {
    (*static_cast<Context*>(context)->progress)(percent);
  } catch (...) {
  }
}

// Called from C: must not throw.
std::size_t More(void* context, unsigned char* into, std::size_t capacity) noexcept {
  try {
    // InputOf cast the const away only to pass through C's void pointer; it is put back here. A
    // source that throws counts as having delivered 0 bytes.
    return static_cast<const JpegInput*>(context)->more(into, capacity);
  } catch (...) {
    return 0;
  }
}

conveyor_jpeg_input InputOf(const JpegInput& jpeg) {
  // The result points at `jpeg` itself, which must therefore stay at the same address for as long
  // as the C side uses it.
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

// Finds the smallest scale in eighths that still covers both minimums. For 4000x3000 with minimums
// of 1000x700, scale 1 gives 500x375, which is too small, and scale 2 gives 1000x750, so the
// result is 2. Full size, 8, is also the answer when even that falls short.
int DctScaleFor(int width, int height, int minWidth, int minHeight) {
  for (int scale = 1; scale < 8; ++scale) {
    // libjpeg rounds scaled sizes up
    const long w = (static_cast<long>(width) * scale + 7) / 8;
    const long h = (static_cast<long>(height) * scale + 7) / 8;
    if (w >= minWidth && h >= minHeight) return scale;
  }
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

// State shared by the three row callbacks during one DecodeRows call. `scratch` holds a single row
// that is reused, so a consumer must copy what it wants to keep before returning.
struct RowContext {
  const std::function<bool(int, int)>* start;
  const std::function<void(int, const std::uint8_t*)>* row;
  const std::function<void(int)>* progress;
  std::vector<std::uint8_t> scratch;
  int height = 0;
};

// Called from C: must not throw.
int RowStart(void* context, unsigned width, unsigned height) noexcept {
  auto* c = static_cast<RowContext*>(context);
  try {
    // RowDone needs the height to number the rows, and RowTarget needs the buffer, so this has to
    // run before either of them.
    c->height = static_cast<int>(height);
    c->scratch.resize(static_cast<std::size_t>(width) * 3);
    return (*c->start)(static_cast<int>(width), static_cast<int>(height)) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

unsigned char* RowTarget(void* context, unsigned) noexcept {
  return static_cast<RowContext*>(context)->scratch.data();
}

void RowDone(void* context, unsigned scanline) noexcept {
  // Rows are numbered from the bottom: with a height of 480, scanline 0 is passed on as row 479
  // and scanline 479 as row 0. Nothing is returned to C, so a consumer that can fail has to
  // remember that itself.
  auto* c = static_cast<RowContext*>(context);
  try {
    (*c->row)(c->height - 1 - static_cast<int>(scanline), c->scratch.data());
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

// `c` points into `input`, so the two live together on the heap, where moving the JpegDecoder does
// not shift them. The destructor body closes the decoder before the members it reads from are
// destroyed.
struct JpegDecoder::Opened {
  JpegInput input;
  conveyor_jpeg_input c{};
  conveyor_jpeg_decoder* decoder = nullptr;
  ~Opened() { conveyor_jpeg_close(decoder); }
};

std::unique_ptr<JpegDecoder> JpegDecoder::Open(JpegInput input) {
  std::unique_ptr<JpegDecoder> result(new JpegDecoder);
  result->opened_ = std::make_unique<Opened>();
  Opened& opened = *result->opened_;
  // The input must be in its final place before InputOf takes its address.
  opened.input = std::move(input);
  opened.c = InputOf(opened.input);
  conveyor_jpeg_header header{};
  opened.decoder = conveyor_jpeg_open(&opened.c, &header);
  // Returning here destroys Opened with a null decoder, so conveyor_jpeg_close has to accept null.
  if (opened.decoder == nullptr) return nullptr;
  result->header_ = {static_cast<int>(header.width), static_cast<int>(header.height),
                     header.components, header.progressive != 0, header.coefficient_bytes};
  return result;
}

// Defined here because Opened is complete only in this file, and deleting it needs the full type.
JpegDecoder::~JpegDecoder() = default;

std::optional<std::pair<int, int>> JpegDecoder::ScaledSize(int scaleNum) {
  unsigned width = 0, height = 0;
  if (!conveyor_jpeg_scaled_size(opened_->decoder, scaleNum, &width, &height)) return std::nullopt;
  return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<DecodedJpeg> JpegDecoder::Decode(int scaleNum,
                                               const std::function<void(int)>& progress) {
  // Filled through Allocate; a failed decode discards it, so no partial picture is returned.
  DecodedJpeg out;
  DecodeContext context{&out, &progress};
  if (!conveyor_jpeg_decoder_whole(opened_->decoder, scaleNum, Allocate, &context,
                                   progress ? Report<DecodeContext> : nullptr))
    return std::nullopt;
  return out;
}

bool JpegDecoder::DecodeRows(int scaleNum, const std::function<bool(int, int)>& start,
                             const std::function<void(int, const std::uint8_t*)>& row,
                             const std::function<void(int)>& progress) {
  RowContext context{&start, &row, &progress, {}, 0};
  // The table can be shared by all calls because it holds only functions; everything belonging to
  // one decode is in `context`.
  static const conveyor_jpeg_rows rows = {RowStart, RowTarget, RowDone};
  return conveyor_jpeg_decoder_rows(opened_->decoder, scaleNum, &rows, &context,
                                    progress ? Report<RowContext> : nullptr) == 1;
}

bool JpegDecoder::ScansRefused() const {
  return conveyor_jpeg_scans_refused(opened_->decoder) != 0;
}

// The public limit and the glue's own must change together, or the build stops here.
static_assert(kMaxJpegScans == CONVEYOR_JPEG_MAX_SCANS);

// Tells whether the bytes at hand reach through the header of the first scan. False can mean that
// more bytes are needed, but also that the data does not start as a JPEG or ends before a scan.
bool JpegHeadersHeld(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
  std::size_t at = 2;
  for (;;) {
    // Fill bytes and stray data before a marker are passed over, as libjpeg does.
    while (at < jpeg.size() && jpeg[at] != 0xFF) ++at;
    while (at < jpeg.size() && jpeg[at] == 0xFF) ++at;
    if (at >= jpeg.size()) return false;
    const std::uint8_t code = jpeg[at++];
    // These markers stand alone; reading a length after them would misplace the next step.
    if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9 || at + 2 > jpeg.size()) return false;
    // The length counts its own two bytes, so adding it from the length field lands just behind
    // the segment. If that is past the end, the next pass returns false, or the comparison below
    // does for a scan header.
    at += std::size_t{jpeg[at]} << 8 | jpeg[at + 1];
    // The headers end with the first scan's own.
    if (code == 0xDA) return at <= jpeg.size();
  }
}

unsigned long JpegHeaderReads() { return conveyor_jpeg_header_reads(); }

std::vector<std::uint8_t> JpegIccProfile(std::span<const std::uint8_t> jpeg) {
  // The length is given because the tag includes its zero byte, which a string_view made from the
  // bare literal would drop.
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
    // A length below 2 would make `length - 2` wrap around.
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const auto body = jpeg.subspan(at + 4, length - 2);
    // Requires at least one byte after the tag and the two numbers, so a stored piece is never
    // empty and an empty slot means a missing piece.
    if (marker == 0xE2 && body.size() > kTag.size() + 2 &&
        std::equal(kTag.begin(), kTag.end(), body.begin())) {
      const int sequence = body[kTag.size()];
      const int total = body[kTag.size() + 1];
      // Numbers that contradict each other reject the whole profile, as the pieces could not be
      // put in order.
      if (total == 0 || sequence == 0 || sequence > total || (count != 0 && total != count))
        return {};
      count = total;
      // Later pieces carry the same total, so this keeps those already stored. Piece 2 of 3 goes
      // to slot 1 wherever it stands in the file, and a repeated number replaces the earlier
      // piece.
      pieces.resize(static_cast<std::size_t>(total));
      pieces[static_cast<std::size_t>(sequence - 1)] = body.subspan(kTag.size() + 2);
    }
    at += 2 + length;
  }
  std::vector<std::uint8_t> profile;
  for (const auto& piece : pieces) {
    // A gap yields no profile at all, not a shortened one.
    if (piece.empty()) return {};
    profile.insert(profile.end(), piece.begin(), piece.end());
  }
  return profile;
}

}  // namespace conveyor::formats
