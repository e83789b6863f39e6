#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

struct conveyor_jpeg_rows_encoder;  // the C glue's

namespace conveyor::formats {

// The second byte of the APP1 marker, where the Exif header goes.
inline constexpr int kMarkerApp1 = 0xE1;

// A 24-bit picture as the encoder takes it: width * height pixels of 3 bytes,
// rows of exactly width * 3 bytes. Without flags the first row is the top
// row and pixels are R, G, B; `flipRows` says the first row is the bottom
// one, `swapRedBlue` that pixels are B, G, R (a 24-bit device-independent
// bitmap sets both). The caller keeps the buffer; it is never changed.
struct RgbPicture {
  std::span<const std::uint8_t> pixels;
  int width = 0;
  int height = 0;
  bool flipRows = false;
  bool swapRedBlue = false;
};

// One application segment written right after SOI (the Exif APP1).
struct JpegMarker {
  int code = kMarkerApp1;
  std::span<const std::uint8_t> data;  // empty: no segment
};

enum class JpegError {
  BadPicture,  // no pixels, a zero size, or fewer bytes than the size needs
  Library,     // libjpeg refused (marker data over 65,533 bytes, ...)
};

// Encodes a baseline camera JPEG: no JFIF, one DQT segment with tables 0, 1
// and 2 (a copy of 1), SOF0 with 2x1/1x1/1x1 sampling, one DHT segment with
// the four standard tables, SOS, data, EOI. `quality` is libjpeg's, clamped
// to 1..100.
std::expected<std::vector<std::uint8_t>, JpegError> EncodeJpeg(const RgbPicture& picture,
                                                               const JpegMarker& marker,
                                                               int quality);

// EncodeJpeg's bytes (without a marker) made from rows given as they come,
// top row first, on one thread at a time: a picture's rows can be encoded
// as they are made instead of after.
class JpegRowEncoder {
 public:
  // A picture of width x height pixels, B, G, R when swapRedBlue.
  JpegRowEncoder(int width, int height, bool swapRedBlue, int quality);
  ~JpegRowEncoder();
  JpegRowEncoder(const JpegRowEncoder&) = delete;
  JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

  // The next row, width * 3 bytes. False when it was not taken: past the
  // last row, or libjpeg failed (nothing more is taken then).
  bool Write(const std::uint8_t* row);
  // How many rows were taken.
  int Rows() const;
  // After the last row: the file's bytes; BadPicture when rows are missing.
  std::expected<std::vector<std::uint8_t>, JpegError> Finish();

 private:
  ::conveyor_jpeg_rows_encoder* encoder_ = nullptr;
  int height_ = 0;
  std::vector<std::uint8_t> bytes_;  // written in place: no copy at the end
};

// Writes the same bytes into `out` (a new file's stream). True when every
// byte reached it; the caller closes it and drops the file otherwise.
bool WriteJpeg(std::FILE* out, const RgbPicture& picture, const JpegMarker& marker, int quality);

}  // namespace conveyor::formats
