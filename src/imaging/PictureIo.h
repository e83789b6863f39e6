#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>

#include "formats/JpegReader.h"
#include "formats/StillFormat.h"
#include "imaging/Picture.h"

namespace conveyor::imaging {

using Progress = std::function<void(int percent)>;

struct PictureInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool isJpeg = false;
  bool progressive = false;
  std::uint64_t decodeBytes = 0;  // a JPEG of several scans: what libjpeg holds meanwhile
  // A PNG, WebP, HEIF, AVIF or JPEG XL (decoded by the picture module; a
  // HEIF, AVIF or JPEG XL comes upright, a PNG or WebP as stored).
  formats::StillFormat still = formats::StillFormat::kNone;
  // The format's name as the user reads it ("JPEG", "PNG", ...).
  const char* format = "";
  // A TIFF's pages: only the first is converted.
  int pages = 1;
};

// A picture file read once: its head when opened, then only what its
// format needs. It must be a regular file (a FIFO is refused without
// waiting on it). A bitmap's rows are read where they are wanted (ReadAt),
// never held whole; a JPEG is decoded as it is read (JpegInput). Nothing
// is read past the length the file had when it was opened.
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
  // Reads the rest (the whole file). 0 or an ImagingCode.
  int ReadAll();
  // Reads on until `limit` bytes are held (or the file ends).
  int ReadUpTo(std::size_t limit);
  // Reads what the picture needs: for a JPEG the headers up to its frame
  // header (the rest comes through Stream()), for a PNG, WebP or HEIF the
  // whole file; a bitmap needs nothing beyond the head.
  int ReadForPicture();
  // The JPEG from the start: the bytes held, then the rest of the file.
  // One stream at a time.
  formats::JpegInput Stream();
  // Open and ReadForPicture.
  int OpenWhole(const std::filesystem::path& path);
  // Reads into `into` from `offset`, beside the bytes held and without
  // keeping them: the count read, fewer where the file ends sooner (past
  // the length it had when opened, or cut short since), kErrorFileRead
  // when it cannot be read.
  std::expected<std::size_t, int> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
  std::span<const std::uint8_t> Bytes() const { return bytes_; }
  // The memory its bytes take, room kept for more included.
  std::size_t HeldBytes() const { return bytes_.capacity(); }
  bool Complete() const { return complete_; }
  // The file's length when it was opened.
  std::uint64_t Length() const { return known_; }
  // Its open descriptor (handed to the raw decoder's child), or -1.
  int Descriptor() const { return fd_; }

  static constexpr std::size_t kHeadBytes = 256 * 1024;
  // How far a JPEG's frame header may lie (behind APP segments).
  static constexpr std::size_t kMaxJpegHeaders = 16u << 20;
  // How far past what a bitmap's headers say its pixels need its file is
  // looked at (a colour profile may follow them).
  static constexpr std::size_t kBitmapSlack = 1u << 20;
  // A PNG, WebP or HEIF is read whole; one larger than this is refused. It
  // is held while it is decoded, within what one picture may hold (the
  // memory budget's 160 MiB).
  static constexpr std::size_t kMaxStillBytes = std::size_t{96} << 20;

 private:
  std::uint64_t streamAt_ = 0;
  bool readForPicture_ = false;  // ReadForPicture did its work
  int fd_ = -1;
  std::size_t known_ = 0;  // the length fstat gave
  bool complete_ = false;
  formats::PixelBytes bytes_;
};

// Size and depth of a picture file from its headers, without decoding
// (reads what ReadForPicture reads). One that is to be decoded as well is
// opened once instead (OpenDecoder).
std::expected<PictureInfo, int> ReadPictureInfo(SourceFile& file);
std::expected<PictureInfo, int> ReadPictureInfo(const std::filesystem::path& path);

// Loads a picture file (JPEG, BMP, PNG, WebP, HEIF), keeping the stored
// depth in bitsPerPixel. A JPEG may come out smaller than stored: it is
// decoded at the smallest DCT scale (n/8) whose size is still at least
// minWidth x minHeight (0 x 0: full size). Colours are converted into sRGB
// from an embedded profile; transparent parts lie over `background`.
// Progress goes to `progress`.
std::expected<Picture, int> LoadPicture(const std::filesystem::path& path, int minWidth = 0,
                                        int minHeight = 0, const Progress& progress = {},
                                        ColorRef background = kWhite);

// LoadPicture followed by ResizePicture to width x height, in one pass for
// a JPEG that is reduced: its rows go from the decoder straight into the
// area reduction, so the decoded picture is never held whole. The same
// bytes as the two steps.
std::expected<Picture, int> LoadPictureResized(const std::filesystem::path& path, int minWidth,
                                               int minHeight, int width, int height,
                                               const Progress& progress = {},
                                               ColorRef background = kWhite);
// The same on an opened source (its pixels read as the format needs).
std::expected<Picture, int> LoadPictureResized(SourceFile& source, int minWidth, int minHeight,
                                               int width, int height, const Progress& progress = {},
                                               ColorRef background = kWhite);

// The picture as a packed device-independent bitmap: BITMAPINFOHEADER
// followed by the rows, bottom-up, padded to 4 bytes.
std::vector<std::uint8_t> MakeDib(const Picture& picture);

}  // namespace conveyor::imaging
