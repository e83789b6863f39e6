#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "imaging/Picture.h"

namespace conveyor::imaging {

using Progress = std::function<void(int percent)>;

struct PictureInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool isJpeg = false;
};

// A picture file read once: its head when opened, the rest on demand, into
// one buffer of the file's size. Everything that looks at a source (its
// size, its kind, its Exif, its pixels) looks at these bytes.
class SourceFile {
 public:
  SourceFile() = default;
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Opens the file and reads its head (enough for the headers of nearly
  // every picture: a JPEG's frame header follows its APP segments, and an
  // Exif APP1 is at most 64 KiB). 0 or an ImagingCode.
  int Open(const std::filesystem::path& path);
  // Reads the rest. 0 or an ImagingCode.
  int ReadAll();
  // Open and ReadAll.
  int OpenWhole(const std::filesystem::path& path);
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  bool Complete() const { return complete_; }

  static constexpr std::size_t kHeadBytes = 256 * 1024;

 private:
  int ReadUpTo(std::size_t limit);
  int fd_ = -1;
  std::size_t known_ = 0;  // the length fstat gave
  bool complete_ = false;
  formats::PixelBytes bytes_;
};

// Size and depth of a JPEG or BMP file from its headers, without decoding
// (a bitmap, or a JPEG whose frame header lies beyond the head, is read whole).
std::expected<PictureInfo, int> ReadPictureInfo(SourceFile& file);
std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path);

// Loads a JPEG or BMP file, keeping the stored depth in bitsPerPixel.
// A JPEG may come out smaller than stored: it is decoded at the smallest
// DCT scale (n/8) whose size is still at least minWidth x minHeight (0 x 0:
// full size). Progress goes to `progress`.
std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth = 0,
                                        int minHeight = 0, const Progress& progress = {});

// LoadPicture followed by ResizePicture to width x height, in one pass for
// a JPEG that is reduced: its rows go from the decoder straight into the
// area reduction, so the decoded picture is never held whole. The same
// bytes as the two steps.
std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress = {});
// The same on the bytes of a whole file.
std::expected<Picture, int> LoadPictureResized(std::span<const std::uint8_t> source, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress = {});

// Writes a 24-bit BMP file (BITMAPINFOHEADER, bottom-up rows padded to 4
// bytes). Returns 0 or an ImagingCode; nothing is left behind on failure.
int SaveBmpFile(const std::filesystem::path& path, const Picture& picture);

// The picture as a packed device-independent bitmap: BITMAPINFOHEADER
// followed by the rows, bottom-up, padded to 4 bytes.
std::vector<std::uint8_t> MakeDib(const Picture& picture);

}  // namespace conveyor::imaging
