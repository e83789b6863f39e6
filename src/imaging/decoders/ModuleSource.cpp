// PNG, WebP, HEIF, AVIF, JPEG XL and TIFF pictures, through the picture
// module (loaded on first use): their files are held whole, and the module parses each once.
#include <new>

#include "formats/StillFormat.h"
#include "imaging/StillPictures.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging::decoders {
namespace {

using formats::StillFormat;

int CodeFor(int stillCode) {
  switch (stillCode) {
    case pictures::kStillNoMemory:
      return kErrorNoMemory;
    case pictures::kStillBadGrid:
      return kErrorBadHeifGrid;
    case pictures::kStillIsRaw:
      return kErrorRawUnreadable;
    case pictures::kStillTooLarge:
      return kErrorNeedsTooMuchMemory;
    default:
      return kErrorCorrupt;
  }
}

struct RowTarget {
  int height;
  std::uint8_t fill[3];  // B, G, R
  std::vector<std::uint8_t> bgr;
  const RowSink* sink;
  bool opaque;  // a HEIF or AVIF without transparency: every alpha is 255
};

// Over the background by the alpha, rounded: (c a + f (255 - a)) / 255.
void Composite(void* user, int y, const std::uint8_t* rgba) {
  auto& target = *static_cast<RowTarget*>(user);
  const std::size_t width = target.bgr.size() / 3;
  std::uint8_t* out = target.bgr.data();
  // Opaque rows without a test a pixel, which the compiler vectorises.
  if (target.opaque)
    for (std::size_t x = 0; x < width; ++x, rgba += 4, out += 3)
      out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0];
  for (std::size_t x = 0; !target.opaque && x < width; ++x, rgba += 4, out += 3) {
    const unsigned a = rgba[3];
    if (a == 255) {
      out[0] = rgba[2], out[1] = rgba[1], out[2] = rgba[0];
      continue;
    }
    for (int c = 0; c < 3; ++c)
      out[c] =
          static_cast<std::uint8_t>((rgba[2 - c] * a + target.fill[c] * (255 - a) + 127) / 255);
  }
  const int row = target.height - 1 - y;
  if (row >= 0 && row < target.height) target.sink->row(row, target.bgr.data());
}

class ModuleSource final : public SourceDecoder {
 public:
  ModuleSource(const pictures::ModuleApi& api, StillFormat format) : api_(api), format_(format) {}
  ~ModuleSource() override {
    if (stored_ != nullptr) api_.freeTransform(stored_);
    if (handle_ != nullptr) api_.close(handle_);
  }

  int Open(std::span<const std::uint8_t> file) {
    const int code = api_.open(static_cast<int>(format_), file.data(), file.size(), &handle_);
    if (code != pictures::kStillOk || handle_ == nullptr) return CodeFor(code);
    api_.info(handle_, &still_);
    if (still_.width <= 0 || still_.height <= 0) return kErrorInvalidSize;
    info_.width = still_.width;
    info_.height = still_.height;
    info_.bitsPerPixel = still_.alpha ? 32 : 24;
    info_.still = format_;
    info_.pages = still_.pages;
    return kImagingOk;
  }

  // A HEIF's, an AVIF's and a JPEG XL's rows come upright: the container's
  // or codestream's own turn is applied by the decoder, and their Exif
  // Orientation is not applied again. A PNG's and a WebP's rows come as
  // stored, and their Exif record (eXIf, EXIF) says how to turn them, as a
  // JPEG's does. A TIFF's and a raw's come as stored too, and the module
  // says their turn.
  int Orientation(const formats::IfdReader* exif) const override {
    if (format_ == StillFormat::kPng || format_ == StillFormat::kWebp)
      return formats::OrientationOf(exif);
    return still_.orientation;
  }

  std::uint32_t LoadExif(formats::IfdReader& reader) override {
    return LoadModuleExif(api_, handle_, reader);
  }

  std::vector<std::uint8_t> Icc() override {
    std::vector<std::uint8_t> icc;
    api_.icc(handle_, &icc);
    return icc;
  }

  Colour DeferColour() override {
    if (api_.newStoredTransform == nullptr) return {};
    void* transform = api_.newStoredTransform(handle_);
    if (transform == nullptr) return {};
    if (stored_ != nullptr) api_.freeTransform(stored_);
    stored_ = transform;
    return [this](std::uint8_t* bgr, int pixels) { api_.applyBgrTransform(stored_, bgr, pixels); };
  }

  // The module's decoder, and a row of B, G, R.
  std::uint64_t DecodeNeed(int) const override {
    return api_.decodeNeed(handle_) + static_cast<std::uint64_t>(still_.width) * 3;
  }

  int DecodeRows(int, ColorRef background, const RowSink& sink, const Progress& progress) override {
    if (still_.width > kMaxStillSide || still_.height > kMaxStillSide) return kErrorInvalidSize;
    try {
      RowTarget target{
          still_.height,
          {static_cast<std::uint8_t>(background >> 16), static_cast<std::uint8_t>(background >> 8),
           static_cast<std::uint8_t>(background)},
          std::vector<std::uint8_t>(static_cast<std::size_t>(still_.width) * 3),
          &sink,
          (format_ == StillFormat::kHeif || format_ == StillFormat::kAvif) && !still_.alpha};
      if (!sink.start(still_.width, still_.height)) return kErrorNoMemory;
      const int code = stored_ != nullptr ? api_.decodeAsStored(handle_, Composite, &target)
                                          : api_.decode(handle_, Composite, &target);
      if (code != pictures::kStillOk) return CodeFor(code);
    } catch (const std::bad_alloc&) {
      return kErrorNoMemory;
    }
    if (progress) progress(100);
    return kImagingOk;
  }

 private:
  const pictures::ModuleApi& api_;
  StillFormat format_;
  void* handle_ = nullptr;
  void* stored_ = nullptr;  // the caller converts the rows with it
  pictures::StillInfo still_;
};

}  // namespace

std::uint32_t LoadModuleExif(const pictures::ModuleApi& api, void* handle,
                             formats::IfdReader& reader) {
  std::vector<std::uint8_t> tiff;
  api.exif(handle, &tiff);
  const std::vector<std::uint8_t> head = ExifAsJpegHead(tiff);
  return head.empty() ? 0 : reader.Load(std::span<const std::uint8_t>(head));
}

OpenedDecoder OpenStill(SourceFile& file, StillFormat format) {
  const pictures::ModuleApi* api = PictureModule();
  if (api == nullptr) return std::unexpected(kErrorNoPictureModule);
  try {
    auto source = std::make_unique<ModuleSource>(*api, format);
    // On failure the unique_ptr destroys the source, which also closes its handle.
    if (const int code = source->Open(file.Bytes()); code != kImagingOk)
      return std::unexpected(code);
    return source;
  } catch (const std::bad_alloc&) {
    return std::unexpected(kErrorNoMemory);
  }
}

bool IsPng(std::span<const std::uint8_t> head) { return formats::IsPngHead(head); }
bool IsWebp(std::span<const std::uint8_t> head) { return formats::IsWebpHead(head); }
bool IsHeif(std::span<const std::uint8_t> head) {
  return formats::IsHeifHead(head) && !formats::IsAvifHead(head);
}
bool IsAvif(std::span<const std::uint8_t> head) { return formats::IsAvifHead(head); }
bool IsJxl(std::span<const std::uint8_t> head) { return formats::IsJxlHead(head); }

// Their libraries take the whole file (up to the limit in its table row).
int ReadStill(SourceFile& file) { return file.ReadAll(); }

OpenedDecoder OpenPng(SourceFile& file) { return OpenStill(file, StillFormat::kPng); }
OpenedDecoder OpenWebp(SourceFile& file) { return OpenStill(file, StillFormat::kWebp); }
OpenedDecoder OpenHeif(SourceFile& file) { return OpenStill(file, StillFormat::kHeif); }
OpenedDecoder OpenAvif(SourceFile& file) { return OpenStill(file, StillFormat::kAvif); }
OpenedDecoder OpenJxl(SourceFile& file) { return OpenStill(file, StillFormat::kJxl); }

}  // namespace conveyor::imaging::decoders
