#include "formats/ExifImage.h"

#include "formats/ExifPayload.h"
#include "formats/JpegWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace conveyor::formats {

const IfdReader* ExifImage::GetReader(const std::filesystem::path& sourcePath) {
  if (readerPath_ == sourcePath && !readerPath_.empty()) return reader_.get();
  auto reader = std::make_unique<IfdReader>();
  if (reader->Load(sourcePath) == 0) reader.reset();  // remembered too: no Exif data
  AdoptReader(sourcePath, std::move(reader));
  return reader_.get();
}

namespace {

// SOI, the APP1 segment, then the encoded stream after its own SOI: the
// bytes libjpeg writes when it is given the marker while encoding.
bool WriteSpliced(std::FILE* out, std::span<const std::uint8_t> payload,
                  std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || payload.size() > 65533) return false;
  const std::size_t length = payload.size() + 2;
  const std::uint8_t head[] = {0xFF,
                               0xD8,
                               0xFF,
                               kMarkerApp1,
                               static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)};
  bool ok = std::fwrite(head, 1, sizeof head, out) == sizeof head &&
            std::fwrite(payload.data(), 1, payload.size(), out) == payload.size() &&
            std::fwrite(jpeg.data() + 2, 1, jpeg.size() - 2, out) == jpeg.size() - 2;
  return ok;
}

// A stream over our own duplicate of `fd`: closing it leaves `fd` open.
std::FILE* StreamOver(int fd) {
  if (fd < 0) return nullptr;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  std::FILE* out = ::fdopen(copy, "wb");
  if (out == nullptr) ::close(copy);
  return out;
}

}  // namespace

void ExifImage::AdoptReader(const std::filesystem::path& sourcePath,
                            std::unique_ptr<IfdReader> reader) {
  reader_ = std::move(reader);
  readerPath_ = sourcePath;
}

bool ExifImage::Write() {
  auto& d = descriptor_;
  const ExifPayload payload = BuildExifPayload(d.entries, d);
  bool written = false;
  if (std::FILE* out = StreamOver(d.output)) {
    if (!d.mainJpeg.empty()) {
      written = WriteSpliced(out, payload.bytes, d.mainJpeg);
    } else {
      const RgbPicture picture{d.mainPixels, static_cast<int>(d.width),
                               static_cast<int>(d.height), d.mainFlipRows, d.mainSwapRedBlue};
      written = WriteJpeg(out, picture, JpegMarker{kMarkerApp1, payload.bytes},
                          static_cast<int>(d.quality));
    }
    // A full disk may only show when the last buffer is flushed on close.
    if (std::fclose(out) != 0) written = false;
  }
  d.entries.Clear();
  d.screennail.clear();
  d.mainJpeg.clear();
  return written;
}

}  // namespace conveyor::formats
