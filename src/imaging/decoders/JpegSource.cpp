// JPEGs, by libjpeg: its headers are read once, and the rest of the file is
// decoded as it is read, never held whole.
#include <algorithm>
#include <new>

#include "formats/JpegReader.h"
#include "imaging/Operations.h"
#include "imaging/StillPictures.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging::decoders {
namespace {

class JpegSource final : public SourceDecoder {
 public:
  explicit JpegSource(SourceFile& file) : file_(file) {}

  // Reads the headers from the bytes held, and on from the file only as
  // far as a frame header may lie.
  bool Open() {
    formats::JpegInput stream = file_.Stream();
    const std::size_t held = stream.head.size();
    headerBudget_ = held < SourceFile::kMaxJpegHeaders ? SourceFile::kMaxJpegHeaders - held : 0;
    stream.more = [this, more = std::move(stream.more)](std::uint8_t* into,
                                                        std::size_t capacity) -> std::size_t {
      if (!headersRead_) {
        if (headerBudget_ == 0) return 0;
        capacity = std::min(capacity, headerBudget_);
      }
      const std::size_t n = more(into, capacity);
      if (!headersRead_) headerBudget_ -= n;
      return n;
    };
    decoder_ = formats::JpegDecoder::Open(std::move(stream));
    if (!decoder_) return false;
    headersRead_ = true;
    const formats::JpegHeader& header = decoder_->Header();
    info_.width = header.width;
    info_.height = header.height;
    info_.bitsPerPixel = header.components * 8;
    info_.isJpeg = true;
    info_.progressive = header.progressive;
    info_.decodeBytes = header.coefficientBytes;
    bandsPossible_ =
        header.components == 3 && !header.progressive && formats::JpegRestartsAtRows(file_.Bytes());
    return true;
  }

  std::uint32_t LoadExif(formats::IfdReader& reader) override { return reader.Load(file_.Bytes()); }

  // Looks only at the bytes held, which is why ReadJpeg gathers the headers before the source is
  // opened.
  std::vector<std::uint8_t> Icc() override { return formats::JpegIccProfile(file_.Bytes()); }

  int ScaleFor(int minWidth, int minHeight) const override {
    return formats::DctScaleFor(info_.width, info_.height, minWidth, minHeight);
  }

  // libjpeg-turbo's inverse DCTs of 5/8 to 7/8 are plain C, its 8/8 one
  // vectorised: decoding whole and reducing the rest with our vectorised
  // area reduction is faster, and nearer the exact area average of the
  // full picture (bench/jpeg_scale_quality.py measures both).
  int ReducingScale(int scale) const override { return scale >= 5 && scale < 8 ? 8 : scale; }

  // A phone's JPEG has restart markers at its MCU rows: its bands are
  // decoded at once, each read from the file as it decodes, each from its marker on, with an MCU
  // row above and below it for the upsampling (decoded twice, not kept).
  bool DecodesBands(int scale) override {
    if (scale != 8 || !bandsPossible_ || (Colour() != nullptr && !deferred_)) return false;
    layout_ = formats::FindJpegRestarts(file_.Bytes(), ReadAt());
    return layout_.has_value();
  }

  int DecodeBand(int scale, int first, int end,
                 const std::function<void(int, const std::uint8_t*)>& row) override {
    if (!layout_ || scale != 8) return kErrorCorrupt;
    const formats::JpegRestarts& l = *layout_;
    const int context = l.smoothRows ? 1 : 0;
    const int firstMcu = std::max(first / l.mcuHeight - context, 0);
    const int endMcu = std::min((end + l.mcuHeight - 1) / l.mcuHeight + context, l.mcuRows);
    const int top = firstMcu * l.mcuHeight;  // the band's first row in the picture
    int bandHeight = 0;
    std::vector<std::uint8_t> header;
    const bool decoded = formats::DecodeJpegRows(
        formats::JpegBandInput(file_.Bytes(), l, firstMcu, endMcu, ReadAt(), header), 8,
        [&](int width, int height) {
          bandHeight = height;
          return width == l.width && height == std::min(l.height, endMcu * l.mcuHeight) - top;
        },
        [&](int bottomUp, const std::uint8_t* bgr) {
          const int y = top + bandHeight - 1 - bottomUp;  // from the picture's top
          if (y >= first && y < end) row(l.height - 1 - y, bgr);
        });
    return decoded ? kImagingOk : kErrorCorrupt;
  }

  // A JPEG of several scans keeps its coefficients whole; rows are decoded
  // an MCU row at a time (16 rows of three components, and as many for the
  // upsampling's context), in buffers of the scaled width.
  std::uint64_t DecodeNeed(int scale) const override {
    const std::uint64_t width = (static_cast<std::uint64_t>(info_.width) * scale + 7) / 8;
    const std::uint64_t rows = info_.decodeBytes + width * 3 * 16 * 4 + (std::uint64_t{1} << 20);
    // By bands: each band's decoder.
    if (bandsPossible_ && scale == 8 && CoresForThisPicture() > 1) return rows * kMaxDecodeBands;
    return rows;
  }

  std::optional<std::pair<int, int>> ScaledSize(int scale) override {
    return decoder_->ScaledSize(scale);
  }

  std::expected<Picture, int> DecodeWhole(int scale, ColorRef, const Progress& progress) override {
    auto decoded = decoder_->Decode(scale, progress);
    if (!decoded) return std::unexpected(Failed());
    Picture picture;
    picture.width = decoded->width;
    picture.height = decoded->height;
    picture.bitsPerPixel = info_.bitsPerPixel;
    picture.bgr = std::move(decoded->bgr);
    // Converted in place, over the scaled size the decoder returned and not the size in info_.
    if (const auto colour = Colour())
      colour->Apply(picture.bgr.data(), picture.width * picture.height);
    return picture;
  }

  Colour DeferColour() override {
    deferred_ = Colour();
    if (!deferred_) return {};
    return
        [colour = deferred_.get()](std::uint8_t* bgr, int pixels) { colour->Apply(bgr, pixels); };
  }

  int DecodeRows(int scale, ColorRef, const RowSink& sink, const Progress& progress) override {
    if (!decoder_) return kErrorCorrupt;
    const std::unique_ptr<JpegColour> colour = deferred_ ? nullptr : Colour();
    const bool decoded = DecodeJpegRows(*decoder_, scale, colour.get(), sink, progress);
    return decoded ? kImagingOk : Failed();
  }

 private:
  // The file read where asked, a piece at a time (from any thread).
  formats::JpegReadAt ReadAt() const {
    return [this](std::uint64_t offset, std::uint8_t* into, std::size_t size) -> std::size_t {
      const auto got = file_.ReadAt(offset, {into, size});
      return got ? *got : 0;
    };
  }

  // Why a decoding that ended early did.
  int Failed() const {
    return decoder_ && decoder_->ScansRefused() ? kErrorTooManyScans : kErrorCorrupt;
  }

  std::unique_ptr<JpegColour> Colour() {
    // Only a colour picture's profile is taken.
    if (decoder_->Header().components != 3) return nullptr;
    // Icc returns a temporary that lives until For has returned, so the transform is built while
    // the profile bytes still exist.
    return JpegColour::For(Icc(), 3);
  }

  SourceFile& file_;
  std::unique_ptr<formats::JpegDecoder> decoder_;
  std::unique_ptr<JpegColour> deferred_;  // the caller converts the rows with it
  bool headersRead_ = false;
  bool bandsPossible_ = false;  // restart markers at every MCU row
  std::optional<formats::JpegRestarts> layout_;
  std::size_t headerBudget_ = 0;
};

}  // namespace

bool DecodeJpegRows(formats::JpegDecoder& decoder, int scale, const JpegColour* colour,
                    const RowSink& sink, const Progress& progress) {
  std::vector<std::uint8_t> converted;
  return decoder.DecodeRows(
      scale,
      [&](int width, int height) {
        if (colour) converted.resize(static_cast<std::size_t>(width) * 3);
        return sink.start(width, height);
      },
      [&](int row, const std::uint8_t* bgr) {
        if (colour) {
          std::copy_n(bgr, converted.size(), converted.data());
          colour->Apply(converted.data(), static_cast<int>(converted.size() / 3));
          bgr = converted.data();
        }
        sink.row(row, bgr);
      },
      progress, colour || !sink.target ? nullptr : &sink.target);
}

bool IsJpeg(std::span<const std::uint8_t> head) {
  return head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8;
}

int ReadJpeg(SourceFile& file) {
  // The headers end behind the APP segments: read on until they are held.
  for (std::size_t limit = SourceFile::kHeadBytes;
       !file.Complete() && !formats::JpegHeadersHeld(file.Bytes());) {
    // Tested before the limit grows, so the last read may ask for up to nearly four times
    // kMaxJpegHeaders. Giving up is not an error here: Open decides from the bytes held.
    if (limit >= SourceFile::kMaxJpegHeaders) break;
    limit *= 4;
    if (const int code = file.ReadUpTo(limit); code != kImagingOk) return code;
  }
  return kImagingOk;
}

OpenedDecoder OpenJpeg(SourceFile& file) {
  auto source = std::make_unique<JpegSource>(file);
  if (!source->Open()) return std::unexpected(kErrorInvalidFormat);
  return source;
}

}  // namespace conveyor::imaging::decoders
