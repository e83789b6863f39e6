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

#include "formats/BmpDecoder.h"
#include "formats/ByteOrder.h"
#include "formats/JpegReader.h"
#include "imaging/AreaStream.h"
#include "imaging/Operations.h"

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
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return kErrorFileNotFound;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) known_ = static_cast<std::size_t>(st.st_size);
  return ReadUpTo(kHeadBytes);
}

int SourceFile::ReadAll() { return ReadUpTo(SIZE_MAX); }

int SourceFile::OpenWhole(const std::filesystem::path& path) {
  const int code = Open(path);
  return code == kImagingOk ? ReadAll() : code;
}

namespace {
ssize_t ReadSome(int fd, std::uint8_t* into, std::size_t count) {
  ssize_t n;
  do n = ::read(fd, into, count);
  while (n < 0 && errno == EINTR);
  return n;
}
}  // namespace

int SourceFile::ReadUpTo(std::size_t limit) {
  try {
    // A regular file's length is known: one buffer of that size -- unless a
    // huge file has yet to show with its head that it is a picture at all.
    constexpr std::size_t kReserveAtOnce = std::size_t{64} << 20;
    if (bytes_.capacity() < known_ && (limit >= known_ || known_ <= kReserveAtOnce))
      bytes_.reserve(known_);
    while (!complete_ && bytes_.size() < limit) {
      const std::size_t have = bytes_.size();
      if (have < known_) {
        bytes_.resize(std::min(limit, known_));
        const ssize_t n = ReadSome(fd_, bytes_.data() + have, bytes_.size() - have);
        bytes_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) return kErrorFileRead;
        if (n == 0) complete_ = true;  // it shrank meanwhile
        continue;
      }
      // Past the known length (a pipe, or a file that grew): in steps.
      std::uint8_t chunk[1 << 16];
      const ssize_t n = ReadSome(fd_, chunk, std::min(sizeof chunk, limit - have));
      if (n < 0) return kErrorFileRead;
      if (n == 0) complete_ = true;
      bytes_.insert(bytes_.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    return kErrorNoMemory;
  }
  return kImagingOk;
}

std::expected<PictureInfo, int> ReadPictureInfo(SourceFile& file) {
  auto bytes = file.Bytes();
  if (IsBmp(bytes)) {
    // A bitmap's headers are checked against its whole length.
    if (const int code = file.ReadAll(); code != kImagingOk) return std::unexpected(code);
    const auto info = formats::ReadBmpInfo(file.Bytes());
    if (!info) return std::unexpected(CodeFor(info.error()));
    return PictureInfo{info->width, info->height, info->bitsPerPixel, false};
  }
  if (IsJpeg(bytes)) {
    auto header = formats::ReadJpegHeader(bytes);
    if (!header && !file.Complete()) {  // the frame header lies further in
      if (const int code = file.ReadAll(); code != kImagingOk) return std::unexpected(code);
      header = formats::ReadJpegHeader(file.Bytes());
    }
    if (!header) return std::unexpected(kErrorInvalidFormat);
    return PictureInfo{header->width, header->height, header->components * 8, true};
  }
  return std::unexpected(kErrorInvalidFormat);
}

std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path) {
  SourceFile file;
  if (const int code = file.Open(path); code != kImagingOk) return std::unexpected(code);
  return ReadPictureInfo(file);
}

namespace {

// LoadPicture on bytes already read.
std::expected<Picture, int> DecodePicture(std::span<const std::uint8_t> bytes, int minWidth,
                                          int minHeight, const Progress& progress) {
  Picture picture;
  if (IsBmp(bytes)) {
    auto decoded = formats::DecodeBmp(bytes);
    if (!decoded) return std::unexpected(CodeFor(decoded.error()));
    picture.width = decoded->info.width;
    picture.height = decoded->info.height;
    picture.bitsPerPixel = decoded->info.bitsPerPixel;
    // The bitmap decoder relies on its zero-filled buffer (RLE skips pixels).
    picture.bgr.assign(decoded->bgr.begin(), decoded->bgr.end());
    if (progress) progress(100);
    return picture;
  }
  if (IsJpeg(bytes)) {
    const auto header = formats::ReadJpegHeader(bytes);
    if (!header) return std::unexpected(kErrorInvalidFormat);
    const int scale = (minWidth > 0 || minHeight > 0)
                          ? formats::DctScaleFor(header->width, header->height, minWidth, minHeight)
                          : 8;
    auto decoded = formats::DecodeJpeg(bytes, scale, progress);
    if (!decoded) return std::unexpected(kErrorCorrupt);
    picture.width = decoded->width;
    picture.height = decoded->height;
    picture.bitsPerPixel = header->components * 8;
    picture.bgr = std::move(decoded->bgr);
    return picture;
  }
  return std::unexpected(kErrorInvalidFormat);
}

}  // namespace

std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth,
                                        int minHeight, const Progress& progress) {
  SourceFile file;
  if (const int code = file.OpenWhole(path); code != kImagingOk) return std::unexpected(code);
  return DecodePicture(file.Bytes(), minWidth, minHeight, progress);
}

std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress) {
  SourceFile file;
  if (const int code = file.OpenWhole(path); code != kImagingOk) return std::unexpected(code);
  return LoadPictureResized(file.Bytes(), minWidth, minHeight, width, height, progress);
}

std::expected<Picture, int> LoadPictureResized(std::span<const std::uint8_t> source, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress) {
  // Bitmaps, equal sizes and enlargements: the two steps, on the same bytes.
  const auto whole = [&]() -> std::expected<Picture, int> {
    auto loaded = DecodePicture(source, minWidth, minHeight, progress);
    if (!loaded) return loaded;
    Picture resized = ResizePicture(*loaded, width, height);
    if (resized.empty()) return std::unexpected(kErrorCannotEnlarge);
    return resized;
  };
  if (!IsJpeg(source)) return whole();
  const auto header = formats::ReadJpegHeader(source);
  if (!header) return std::unexpected(kErrorInvalidFormat);
  const int scale = formats::DctScaleFor(header->width, header->height, minWidth, minHeight);
  Picture out;
  out.width = std::max(width, 1);
  out.height = std::max(height, 1);
  out.bitsPerPixel = header->components * 8;
  // The reduction runs beside the decoder when another core is free.
  std::unique_ptr<AreaStream> stream;
  std::unique_ptr<AreaStreamThread> streamThread;
  bool reduced = true;
  const bool decoded = formats::DecodeJpegRows(
      source, scale,
      [&](int decodedWidth, int decodedHeight) {
        // Only a true reduction streams; the rest takes the two steps.
        reduced = out.width <= decodedWidth && out.height <= decodedHeight &&
                  (out.width != decodedWidth || out.height != decodedHeight);
        if (!reduced) return false;
        out.bgr.resize(static_cast<std::size_t>(out.width) * out.height * 3);
        if (CoresForThisPicture() > 1)
          streamThread = std::make_unique<AreaStreamThread>(decodedWidth, decodedHeight, out.width,
                                                            out.height, out.bgr.data());
        else
          stream = std::make_unique<AreaStream>(decodedWidth, decodedHeight, out.width, out.height,
                                                out.bgr.data());
        return true;
      },
      [&](int row, const std::uint8_t* bgr) {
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

int SaveBmpFile(const std::filesystem::path& path, const Picture& picture) {
  if (picture.empty()) return kErrorInvalidSize;
  const std::vector<std::uint8_t> dib = MakeDib(picture);
  std::uint8_t header[14] = {'B', 'M'};
  formats::StoreLE32(header, 2, static_cast<std::uint32_t>(sizeof header + dib.size()));
  formats::StoreLE32(header, 10, sizeof header + 40);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return kErrorFileWrite;
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
            std::fwrite(dib.data(), 1, dib.size(), out) == dib.size();
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return kErrorFileWrite;
  }
  return kImagingOk;
}

}  // namespace conveyor::imaging
