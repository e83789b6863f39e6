#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace conveyor::pictures {

// A small Exif record (TIFF data, little-endian) made for a TIFF's or a
// raw's descriptive tags, so that they are carried into the camera file as
// a JPEG's Exif record is. Only tags whose values stand alone are taken:
// none that points into the file (strips, maker notes, sub-directories).
class ExifBlock {
 public:
  enum class Ifd { kMain, kExif, kGps, kInterop };

  void Ascii(Ifd ifd, std::uint16_t tag, std::string_view text);
  void Short(Ifd ifd, std::uint16_t tag, std::uint16_t value);
  void Rational(Ifd ifd, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
  bool Has(Ifd ifd, std::uint16_t tag) const;

  // Copies the descriptive tags of a TIFF file's first directory and the
  // entries of its Exif, GPS and interoperability directories, as far as
  // they lie within the file.
  void CopyFromTiff(std::span<const std::uint8_t> file);

  // The record from its byte-order mark on; empty when it holds nothing.
  std::vector<std::uint8_t> Tiff() const;

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // little-endian
  };
  void Add(Ifd ifd, Entry entry);
  std::vector<Entry>& List(Ifd ifd) { return lists_[static_cast<int>(ifd)]; }
  const std::vector<Entry>& List(Ifd ifd) const { return lists_[static_cast<int>(ifd)]; }
  std::vector<Entry> lists_[4];
};

}  // namespace conveyor::pictures
