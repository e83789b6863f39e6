#include "formats/JpegReader.h"

#include <algorithm>
#include <cstring>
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
    return 0;
  }
}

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
  opened.input = std::move(input);
  opened.c = InputOf(opened.input);
  conveyor_jpeg_header header{};
  opened.decoder = conveyor_jpeg_open(&opened.c, &header);
  if (opened.decoder == nullptr) return nullptr;
  result->header_ = {static_cast<int>(header.width), static_cast<int>(header.height),
                     header.components, header.progressive != 0, header.coefficient_bytes};
  return result;
}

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
                             const std::function<void(int)>& progress) {
  RowContext context{&start, &row, &progress, {}, 0};
  static const conveyor_jpeg_rows rows = {RowStart, RowTarget, RowDone};
  return conveyor_jpeg_decoder_rows(opened_->decoder, scaleNum, &rows, &context,
                                    progress ? Report<RowContext> : nullptr) == 1;
}

bool JpegDecoder::ScansRefused() const {
  return conveyor_jpeg_scans_refused(opened_->decoder) != 0;
}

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
    if (code == 0x01 || code == 0xD8 || (code >= 0xD0 && code <= 0xD7)) continue;
    if (code == 0xD9 || at + 2 > jpeg.size()) return false;
    at += std::size_t{jpeg[at]} << 8 | jpeg[at + 1];
    // The headers end with the first scan's own.
    if (code == 0xDA) return at <= jpeg.size();
  }
}

unsigned long JpegHeaderReads() { return conveyor_jpeg_header_reads(); }

namespace {

// The headers up to the scan's: the frame, the restart interval, the scan.
struct RestartHeaders {
  bool ok = false;
  JpegRestarts layout;
  int interval = 0;  // MCUs between markers
  int mcusPerRow = 0;
};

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
      if (body[0] != 8 || (components != 1 && components != 3) ||
          body.size() < 6 + 3 * static_cast<std::size_t>(components))
        return h;
      h.layout.sofAt = at;
      h.layout.height = body[1] << 8 | body[2];
      h.layout.width = body[3] << 8 | body[4];
      for (int c = 0; c < components; ++c) {
        const int factors = body[7 + 3 * c];
        maxH = std::max(maxH, factors >> 4);
        maxV = std::max(maxV, factors & 15);
      }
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
      if (h.layout.width == 0 || h.layout.height == 0 || h.interval == 0) return h;
      h.layout.mcuHeight = 8 * maxV;
      h.layout.mcuRows = (h.layout.height + h.layout.mcuHeight - 1) / h.layout.mcuHeight;
      h.mcusPerRow = (h.layout.width + 8 * maxH - 1) / (8 * maxH);
      if (components == 1) {  // one component: MCUs are single blocks
        h.layout.mcuHeight = 8;
        h.layout.mcuRows = (h.layout.height + 7) / 8;
        h.mcusPerRow = (h.layout.width + 7) / 8;
      }
      h.layout.smoothRows = verticalChroma;
      h.layout.headerEnd = at + 2 + length;
      h.ok = h.mcusPerRow % h.interval == 0;
      return h;
    }
    at += 2 + length;
  }
  return h;
}

}  // namespace

bool JpegRestartsAtRows(std::span<const std::uint8_t> head) { return ReadRestartHeaders(head).ok; }

std::optional<JpegRestarts> FindJpegRestarts(std::span<const std::uint8_t> jpeg) {
  RestartHeaders h = ReadRestartHeaders(jpeg);
  if (!h.ok) return std::nullopt;
  JpegRestarts& layout = h.layout;
  const int perRow = h.mcusPerRow / h.interval;  // markers to a row
  const long intervals =
      (static_cast<long>(h.mcusPerRow) * layout.mcuRows + h.interval - 1) / h.interval;
  layout.rowStart.reserve(static_cast<std::size_t>(layout.mcuRows));
  layout.rowStart.push_back(layout.headerEnd);
  long markers = 0;
  const std::uint8_t* data = jpeg.data();
  std::size_t at = layout.headerEnd;
  for (;;) {
    const void* found = std::memchr(data + at, 0xFF, jpeg.size() - at);
    if (found == nullptr) return std::nullopt;  // no end
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    if (at + 1 >= jpeg.size()) return std::nullopt;
    const std::uint8_t code = data[at + 1];
    if (code == 0x00 || code == 0xFF) {  // a stuffed byte; a fill byte
      at += code == 0x00 ? 2 : 1;
      continue;
    }
    if (code >= 0xD0 && code <= 0xD7) {
      if (code - 0xD0 != markers % 8) return std::nullopt;
      ++markers;
      at += 2;
      if (markers % perRow == 0) layout.rowStart.push_back(at);
      continue;
    }
    if (code != 0xD9) return std::nullopt;  // another scan, a DNL: decoded whole
    layout.dataEnd = at;
    break;
  }
  if (markers != intervals - 1 ||
      layout.rowStart.size() != static_cast<std::size_t>(layout.mcuRows))
    return std::nullopt;
  return layout;
}

std::vector<std::uint8_t> JpegBand(std::span<const std::uint8_t> jpeg, const JpegRestarts& layout,
                                   int first, int end) {
  const int height = std::min(layout.height, end * layout.mcuHeight) - first * layout.mcuHeight;
  const std::size_t from = layout.rowStart[static_cast<std::size_t>(first)];
  // Up to the marker that ends the band's last interval.
  const std::size_t to =
      end < layout.mcuRows ? layout.rowStart[static_cast<std::size_t>(end)] - 2 : layout.dataEnd;
  std::vector<std::uint8_t> band;
  band.reserve(layout.headerEnd + (to - from) + 2);
  band.insert(band.end(), jpeg.begin(),
              jpeg.begin() + static_cast<std::ptrdiff_t>(layout.headerEnd));
  band[layout.sofAt + 5] = static_cast<std::uint8_t>(height >> 8);
  band[layout.sofAt + 6] = static_cast<std::uint8_t>(height);
  const std::size_t dataAt = band.size();
  band.insert(band.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(from),
              jpeg.begin() + static_cast<std::ptrdiff_t>(to));
  int next = 0;
  for (std::size_t i = dataAt; i + 1 < band.size(); ++i) {
    if (band[i] != 0xFF) continue;
    const std::uint8_t code = band[i + 1];
    if (code >= 0xD0 && code <= 0xD7) band[i + 1] = static_cast<std::uint8_t>(0xD0 + (next++ % 8));
    if (code != 0xFF) ++i;  // past the marker's code or the stuffed zero
  }
  band.push_back(0xFF);
  band.push_back(0xD9);
  return band;
}

std::vector<std::uint8_t> JpegIccProfile(std::span<const std::uint8_t> jpeg) {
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
    if (length < 2 || at + 2 + length > jpeg.size()) break;
    const auto body = jpeg.subspan(at + 4, length - 2);
    if (marker == 0xE2 && body.size() > kTag.size() + 2 &&
        std::equal(kTag.begin(), kTag.end(), body.begin())) {
      const int sequence = body[kTag.size()];
      const int total = body[kTag.size() + 1];
      if (total == 0 || sequence == 0 || sequence > total || (count != 0 && total != count))
        return {};
      count = total;
      pieces.resize(static_cast<std::size_t>(total));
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
