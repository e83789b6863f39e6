// Picture files as the converter reads them, over arbitrary bytes in an
// in-memory file opened by path: the source reader, the header probe and,
// for pictures of a modest size, a reducing load. The probe gives the same
// answer on an opened source as on the path, and a loaded picture has the
// pixels asked for.
#include <algorithm>
#include <cstdint>

#include "MemoryFile.h"
#include "imaging/PictureIo.h"

namespace {

namespace imaging = conveyor::imaging;

bool Same(const std::expected<imaging::PictureInfo, int>& a,
          const std::expected<imaging::PictureInfo, int>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  return a->width == b->width && a->height == b->height && a->bitsPerPixel == b->bitsPerPixel &&
         a->isJpeg == b->isJpeg && a->progressive == b->progressive;
}

// Keeps each run to microseconds: the parsers' own limits are far larger.
constexpr std::int64_t kLargestPixels = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file("picture");
  if (!file.Fill(data, size)) return 0;

  imaging::SourceFile source;
  if (source.Open(file.path()) != imaging::kImagingOk) __builtin_trap();  // a regular file
  if (source.Length() != size || source.Bytes().size() > size) __builtin_trap();
  const auto info = imaging::ReadPictureInfo(source);
  if (!Same(info, imaging::ReadPictureInfo(file.path()))) __builtin_trap();
  if (source.Bytes().size() > size ||
      !std::equal(source.Bytes().begin(), source.Bytes().end(), data))
    __builtin_trap();
  if (!info) return 0;
  if (info->width <= 0 || info->height <= 0 || info->bitsPerPixel <= 0) __builtin_trap();
  if (std::int64_t{info->width} * info->height > kLargestPixels) return 0;

  // A reduction (never an enlargement, which loads a separate module).
  const int divisor = 1 + (size > 0 ? data[size - 1] % 4 : 0);
  const int width = std::max(1, info->width / divisor);
  const int height = std::max(1, info->height / divisor);
  const auto picture = imaging::LoadPictureResized(source, width, height, width, height);
  if (picture && (picture->width != width || picture->height != height ||
                  picture->bgr.size() != static_cast<std::size_t>(width) * height * 3))
    __builtin_trap();
  return 0;
}
