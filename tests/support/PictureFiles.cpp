#include "support/PictureFiles.h"

#include <cstdio>
#include <system_error>

#include "formats/ByteOrder.h"
#include "imaging/PictureIo.h"

namespace conveyor::test {
namespace {

// Closes `out` and drops `path` unless everything before went well.
bool Close(std::FILE* out, bool ok, const std::filesystem::path& path) {
  // A full disk may only show when the last buffer is flushed on close.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return ok;
}

}  // namespace

bool WriteJpegFile(const std::filesystem::path& path, const formats::RgbPicture& picture,
                   const formats::JpegMarker& marker, int quality) {
  // No file at all for a picture that cannot be written.
  if (picture.pixels.data() == nullptr || picture.width <= 0 || picture.height <= 0) return false;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  return Close(out, formats::WriteJpeg(out, picture, marker, quality), path);
}

int SaveBmpFile(const std::filesystem::path& path, const imaging::Picture& picture) {
  if (picture.empty()) return imaging::kErrorInvalidSize;
  const std::vector<std::uint8_t> dib = imaging::MakeDib(picture);
  std::uint8_t header[14] = {'B', 'M'};
  formats::StoreLE32(header, 2, static_cast<std::uint32_t>(sizeof header + dib.size()));
  formats::StoreLE32(header, 10, sizeof header + 40);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return imaging::kErrorFileWrite;
  const bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
                  std::fwrite(dib.data(), 1, dib.size(), out) == dib.size();
  return Close(out, ok, path) ? imaging::kImagingOk : imaging::kErrorFileWrite;
}

}  // namespace conveyor::test
