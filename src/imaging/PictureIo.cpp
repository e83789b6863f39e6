#include "imaging/PictureIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <utility>

#include "files/SafeFiles.h"
#include "formats/BmpDecoder.h"
#include "formats/ByteOrder.h"
#include "formats/JpegReader.h"
#include "imaging/AreaStream.h"
#include "imaging/Operations.h"
#include "imaging/StillPictures.h"

namespace conveyor::imaging {
namespace {

bool IsBmp(std::span<const std::uint8_t> b) { return b.size() >= 2 && b[0] == 'B' && b[1] == 'M'; }
bool IsJpeg(std::span<const std::uint8_t> b) {
  return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
}

int CodeFor(formats::BmpError error) {
  switch (error) {
    case formats::BmpError::TooLarge:
      return kErrorInvalidSize;
    case formats::BmpError::Truncated:
    case formats::BmpError::BadPixelData:
      return kErrorCorrupt;
    default:
      return kErrorInvalidFormat;
  }
}

std::size_t Stride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

}  // namespace

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

int SourceFile::Open(const std::filesystem::path& path) {
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);
  if (!fd) return kErrorFileNotFound;
  fd_ = fd->Release();
  known_ = static_cast<std::size_t>(size);
  return ReadUpTo(kHeadBytes);
}

int SourceFile::ReadAll() { return ReadUpTo(SIZE_MAX); }

int SourceFile::OpenWhole(const std::filesystem::path& path) {
  const int code = Open(path);
  return code == kImagingOk ? ReadForPicture() : code;
}

namespace {
ssize_t ReadSome(int fd, std::uint8_t* into, std::size_t count, std::uint64_t at) {
  ssize_t n;
  do n = ::pread(fd, into, count, static_cast<off_t>(at));
  while (n < 0 && errno == EINTR);
  return n;
}
}  // namespace

int SourceFile::ReadUpTo(std::size_t limit) {
  // Never past the length the file had when opened: one that grows
  // meanwhile cannot make us read on.
  limit = std::min(limit, known_);
  try {
    if (bytes_.capacity() < limit) bytes_.reserve(limit);
    while (!complete_ && bytes_.size() < limit) {
      const std::size_t have = bytes_.size();
      bytes_.resize(limit);
      const ssize_t n = ReadSome(fd_, bytes_.data() + have, limit - have, have);
      bytes_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0) return kErrorFileRead;
      if (n == 0) complete_ = true;  // it shrank meanwhile
    }
    if (bytes_.size() >= known_) complete_ = true;
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return kImagingOk;
}

int SourceFile::ReadForPicture() {
  if (std::exchange(readForPicture_, true)) return kImagingOk;  // the info and the load both ask
  const auto bytes = Bytes();
  if (IsBmp(bytes)) {
    const auto needed = formats::BmpBytesNeeded(bytes);
    if (!needed) return ReadUpTo(kHeadBytes);
    const std::uint64_t limit = *needed + kBitmapSlack;
    return ReadUpTo(limit > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit));
  }
  if (formats::StillFormatOf(bytes) != formats::StillFormat::kNone) {
    // Their libraries take the whole file.
    if (known_ > kMaxStillBytes) return kErrorInvalidSize;
    return ReadAll();
  }
  if (IsJpeg(bytes)) {
    // The frame header lies behind the APP segments: read on until it shows.
    for (std::size_t limit = kHeadBytes; !complete_ && !formats::ReadJpegHeader(Bytes());) {
      if (limit >= kMaxJpegHeaders) break;
      limit *= 4;
      if (const int code = ReadUpTo(limit); code != kImagingOk) return code;
    }
  }
  return kImagingOk;
}

formats::JpegInput SourceFile::Stream() {
  streamAt_ = bytes_.size();
  return {Bytes(), [this](std::uint8_t* into, std::size_t capacity) -> std::size_t {
            if (streamAt_ >= known_) return 0;
            const ssize_t n = ReadSome(
                fd_, into, std::min<std::uint64_t>(capacity, known_ - streamAt_), streamAt_);
            if (n <= 0) return 0;
            streamAt_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
          }};
}

std::expected<PictureInfo, int> ReadPictureInfo(SourceFile& file) {
  if (const int code = file.ReadForPicture(); code != kImagingOk) return std::unexpected(code);
  auto bytes = file.Bytes();
  if (IsBmp(bytes)) {
    const auto info = formats::ReadBmpInfo(bytes, file.Length());
    if (!info) return std::unexpected(CodeFor(info.error()));
    return PictureInfo{info->width, info->height, info->bitsPerPixel, false, false};
  }
  if (IsJpeg(bytes)) {
    const auto header = formats::ReadJpegHeader(bytes);
    if (!header) return std::unexpected(kErrorInvalidFormat);
    return PictureInfo{header->width, header->height,      header->components * 8,
                       true,          header->progressive, header->coefficientBytes};
  }
  if (const auto still = formats::StillFormatOf(bytes); still != formats::StillFormat::kNone) {
    const auto info = ReadStillInfo(still, bytes);
    if (!info) return std::unexpected(info.error());
    PictureInfo result{info->width, info->height, info->alpha ? 32 : 24, false, false, 0};
    result.still = still;
    return result;
  }
  return std::unexpected(kErrorInvalidFormat);
}

std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path) {
  SourceFile file;
  if (const int code = file.Open(path); code != kImagingOk) return std::unexpected(code);
  return ReadPictureInfo(file);
}

namespace {

// LoadPicture on bytes already read; a JPEG's further bytes come from
// `more` (may be empty).
std::expected<Picture, int> DecodePicture(std::span<const std::uint8_t> bytes,
                                          std::uint64_t wholeLength, const formats::JpegInput& jpeg,
                                          int minWidth, int minHeight, const Progress& progress,
                                          ColorRef background) {
  Picture picture;
  if (const auto still = formats::StillFormatOf(bytes); still != formats::StillFormat::kNone) {
    const auto info = ReadStillInfo(still, bytes);
    if (!info) return std::unexpected(info.error());
    if (info->width > kMaxStillSide || info->height > kMaxStillSide)
      return std::unexpected(kErrorInvalidSize);
    picture.width = info->width;
    picture.height = info->height;
    picture.bitsPerPixel = info->alpha ? 32 : 24;
    try {
      picture.bgr.resize(static_cast<std::size_t>(info->width) * info->height * 3);
    } catch (const std::bad_alloc&) {
      return std::unexpected(kErrorNoMemory);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(info->width) * 3;
    const int code =
        DecodeStillRows(still, bytes, *info, background, [&](int row, const std::uint8_t* bgr) {
          if (row >= 0 && row < picture.height) std::copy_n(bgr, rowBytes, picture.row(row));
        });
    if (code != kImagingOk) return std::unexpected(code);
    if (progress) progress(100);
    return picture;
  }
  if (IsBmp(bytes)) {
    auto decoded = formats::DecodeBmp(bytes, wholeLength);
    if (!decoded) return std::unexpected(CodeFor(decoded.error()));
    picture.width = decoded->info.width;
    picture.height = decoded->info.height;
    picture.bitsPerPixel = decoded->info.bitsPerPixel;
    picture.bgr = std::move(decoded->bgr);
    if (progress) progress(100);
    return picture;
  }
  if (IsJpeg(bytes)) {
    const auto header = formats::ReadJpegHeader(bytes);
    if (!header) return std::unexpected(kErrorInvalidFormat);
    const int scale = (minWidth > 0 || minHeight > 0)
                          ? formats::DctScaleFor(header->width, header->height, minWidth, minHeight)
                          : 8;
    auto decoded = formats::DecodeJpeg(jpeg, scale, progress);
    if (!decoded) return std::unexpected(kErrorCorrupt);
    picture.width = decoded->width;
    picture.height = decoded->height;
    picture.bitsPerPixel = header->components * 8;
    picture.bgr = std::move(decoded->bgr);
    if (const auto colour = JpegColour::For(bytes, header->components))
      colour->Apply(picture.bgr.data(), picture.width * picture.height);
    return picture;
  }
  return std::unexpected(kErrorInvalidFormat);
}

}  // namespace

std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth,
                                        int minHeight, const Progress& progress,
                                        ColorRef background) {
  SourceFile file;
  if (const int code = file.OpenWhole(path); code != kImagingOk) return std::unexpected(code);
  return DecodePicture(file.Bytes(), file.Length(), file.Stream(), minWidth, minHeight, progress,
                       background);
}

std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress, ColorRef background) {
  SourceFile file;
  if (const int code = file.OpenWhole(path); code != kImagingOk) return std::unexpected(code);
  return LoadPictureResized(file, minWidth, minHeight, width, height, progress, background);
}

namespace {

std::expected<Picture, int> LoadResized(std::span<const std::uint8_t> source,
                                        std::uint64_t wholeLength,
                                        const std::function<formats::JpegInput()>& jpegInput,
                                        int minWidth, int minHeight, int width, int height,
                                        const Progress& progress, ColorRef background) {
  // Bitmaps, equal sizes and enlargements: the two steps, on the same bytes.
  const auto whole = [&]() -> std::expected<Picture, int> {
    auto loaded =
        DecodePicture(source, wholeLength, jpegInput(), minWidth, minHeight, progress, background);
    if (!loaded) return loaded;
    Picture resized = ResizePicture(*loaded, width, height);
    if (resized.empty()) return std::unexpected(kErrorCannotEnlarge);
    return resized;
  };
  if (const auto still = formats::StillFormatOf(source); still != formats::StillFormat::kNone) {
    // A reduction takes the decoded rows as they come; the picture is not
    // held whole a second time.
    const auto info = ReadStillInfo(still, source);
    if (!info) return std::unexpected(info.error());
    Picture out;
    out.width = std::max(width, 1);
    out.height = std::max(height, 1);
    out.bitsPerPixel = info->alpha ? 32 : 24;
    if (out.width > info->width || out.height > info->height ||
        (out.width == info->width && out.height == info->height))
      return whole();
    try {
      out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
      AreaStream stream(info->width, info->height, out.width, out.height, out.bgr.data());
      const int code =
          DecodeStillRows(still, source, *info, background, [&](int row, const std::uint8_t* bgr) {
            if (row >= 0 && row < info->height) stream.Push(row, bgr);
          });
      if (code != kImagingOk) return std::unexpected(code);
    } catch (const std::bad_alloc&) {
      return std::unexpected(kErrorNoMemory);
    }
    if (progress) progress(100);
    return out;
  }
  if (!IsJpeg(source)) return whole();
  const auto header = formats::ReadJpegHeader(source);
  if (!header) return std::unexpected(kErrorInvalidFormat);
  const int scale = formats::DctScaleFor(header->width, header->height, minWidth, minHeight);
  Picture out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.bitsPerPixel = header->components * 8;
  const std::unique_ptr<JpegColour> colour = JpegColour::For(source, header->components);
  std::vector<std::uint8_t> converted;
  // The reduction runs beside the decoder when another core is free.
  std::unique_ptr<AreaStream> stream;
  std::unique_ptr<AreaStreamThread> streamThread;
  bool reduced = true;
  const bool decoded = formats::DecodeJpegRows(
      jpegInput(), scale,
      [&](int decodedWidth, int decodedHeight) {
        // Only a true reduction streams; the rest takes the two steps.
        reduced = out.width <= decodedWidth && out.height <= decodedHeight &&
                  (out.width != decodedWidth || out.height != decodedHeight);
        if (!reduced) return false;
        out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        if (colour) converted.resize(static_cast<std::size_t>(decodedWidth) * 3);
        if (CoresForThisPicture() > 1)
          streamThread = std::make_unique<AreaStreamThread>(decodedWidth, decodedHeight, out.width,
                                                            out.height, out.bgr.data());
        else
          stream = std::make_unique<AreaStream>(decodedWidth, decodedHeight, out.width, out.height,
                                                out.bgr.data());
        return true;
      },
      [&](int row, const std::uint8_t* bgr) {
        if (colour) {
          const std::size_t bytes = converted.size();
          std::copy_n(bgr, bytes, converted.data());
          colour->Apply(converted.data(), static_cast<int>(bytes / 3));
          bgr = converted.data();
        }
        if (streamThread)
          streamThread->Push(row, bgr);
        else
          stream->Push(row, bgr);
      },
      progress);
  if (streamThread) streamThread->Finish();
  if (!reduced) return whole();
  if (!decoded) return std::unexpected(kErrorCorrupt);
  return out;
}

}  // namespace

std::expected<Picture, int> LoadPictureResized(SourceFile& file, int minWidth, int minHeight,
                                               int width, int height, const Progress& progress,
                                               ColorRef background) {
  if (const int code = file.ReadForPicture(); code != kImagingOk) return std::unexpected(code);
  return LoadResized(
      file.Bytes(), file.Length(), [&file] { return file.Stream(); }, minWidth, minHeight, width,
      height, progress, background);
}

std::expected<Picture, int> LoadPictureResized(std::span<const std::uint8_t> source, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress, ColorRef background) {
  return LoadResized(
      source, 0,
      [source] {
        return formats::JpegInput{source, {}};
      },
      minWidth, minHeight, width, height, progress, background);
}

std::vector<std::uint8_t> MakeDib(const Picture& picture) {
  constexpr std::size_t kHeader = 40;
  const std::size_t stride = Stride(picture.width);
  std::vector<std::uint8_t> dib(kHeader + stride * static_cast<std::size_t>(picture.height), 0);
  formats::StoreLE32(dib, 0, kHeader);
  formats::StoreLE32(dib, 4, static_cast<std::uint32_t>(picture.width));
  formats::StoreLE32(dib, 8, static_cast<std::uint32_t>(picture.height));
  formats::StoreLE16(dib, 12, 1);
  formats::StoreLE16(dib, 14, 24);
  formats::StoreLE32(dib, 20,
                     static_cast<std::uint32_t>(stride * static_cast<std::size_t>(picture.height)));
  for (int y = 0; y < picture.height; ++y)
    std::copy_n(
        picture.row(y), static_cast<std::size_t>(picture.width) * 3,
        dib.begin() + static_cast<std::ptrdiff_t>(kHeader + stride * static_cast<std::size_t>(y)));
  return dib;
}

}  // namespace conveyor::imaging
