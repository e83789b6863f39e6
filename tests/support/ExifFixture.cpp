/*
 * Assembles TIFF data byte by byte in a growing buffer and wraps it as the Exif segment of a JPEG.
 * Every number goes through PutUnit, which applies the byte order chosen in the constructor.
 * Directories and raw bytes are appended at the end and identified by their offset, which later
 * calls use to patch links and value fields.
 */
#include "support/ExifFixture.h"

#include <stdexcept>

namespace conveyor::test {
namespace {

// Bytes per value of a TIFF field type; the 8 of types 5 and 10 covers a pair of 4-byte numbers. 0
// marks a type this fixture does not know.
unsigned Unit(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

}  // namespace

// The header points at offset 8, directly behind itself, so a directory added first is IFD0
// without a call to SetIfd0.
TiffFixture::TiffFixture(bool bigEndian) : big_(bigEndian), bytes_(8, 0) {
  bytes_[0] = bytes_[1] = big_ ? 'M' : 'I';
  Put16(2, 42);
  Put32(4, 8);
}

// Grows the buffer when the write would pass its end. 42 in two bytes becomes 00 2A in big-endian
// order (shifts 8, 0) and 2A 00 in little-endian (shifts 0, 8).
void TiffFixture::PutUnit(std::size_t at, std::uint64_t v, unsigned width) {
  if (bytes_.size() < at + width) bytes_.resize(at + width, 0);
  for (unsigned i = 0; i < width; ++i) {
    const unsigned shift = 8 * (big_ ? width - 1 - i : i);
    bytes_[at + i] = static_cast<std::uint8_t>(v >> shift);
  }
}
void TiffFixture::Put16(std::size_t at, std::uint32_t v) { PutUnit(at, v, 2); }
void TiffFixture::Put32(std::size_t at, std::uint32_t v) { PutUnit(at, v, 4); }

std::uint32_t TiffFixture::AddBytes(const std::vector<std::uint8_t>& bytes) {
  const auto at = size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return at;
}

std::uint32_t TiffFixture::AddDirectory(const std::vector<FixtureEntry>& entries,
                                        std::uint32_t next) {
  const std::size_t at = bytes_.size();
  // Out-of-line data starts behind the entry count, the 12-byte entries and the 4-byte link: with
  // one entry at offset 8 that is 8 + 2 + 12 + 4 = 26.
  std::size_t data = at + 2 + 12 * entries.size() + 4;
  bytes_.resize(data, 0);
  Put16(at, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::size_t entry = at + 2 + 12 * i;
    Put16(entry, e.tag);
    Put16(entry + 2, e.type);
    Put32(entry + 4, e.count);
    // RATIONALs carry two 4-byte numbers per value.
    const unsigned width = (e.type == 5 || e.type == 10) ? 4 : Unit(e.type);
    const std::size_t bytes = std::size_t{Unit(e.type)} * e.count;
    std::size_t place = entry + 8;
    // Up to 4 bytes sit in the value field itself. An unknown type gets an offset instead, but no
    // room and no values.
    if (bytes > 4 || Unit(e.type) == 0) {
      place = data;
      if (!e.valueField) Put32(entry + 8, static_cast<std::uint32_t>(data));
      data += bytes;
      // Room follows `count`, not the number of values given; values left out read as zero.
      bytes_.resize(data, 0);
    }
    for (std::size_t v = 0; v < e.values.size() && width != 0; ++v)
      PutUnit(place + v * width, e.values[v], width);
    // Comes after the values so that the override wins, also over values stored inline.
    if (e.valueField) Put32(entry + 8, *e.valueField);
  }
  Put32(at + 2 + 12 * entries.size(), next);
  return static_cast<std::uint32_t>(at);
}

void TiffFixture::SetValueField(std::uint32_t directory, int index, std::uint32_t value) {
  Put32(directory + 2 + 12 * static_cast<std::size_t>(index) + 8, value);
}

void TiffFixture::SetNext(std::uint32_t directory, std::uint32_t next) {
  // Reads the entry count back in the fixture's own byte order to find the link behind the last
  // entry.
  const std::size_t count = big_ ? (bytes_[directory] << 8 | bytes_[directory + 1])
                                 : (bytes_[directory + 1] << 8 | bytes_[directory]);
  Put32(directory + 2 + 12 * count, next);
}

std::vector<std::uint8_t> MakeSegment(std::uint8_t code, const std::vector<std::uint8_t>& payload) {
  // The stored length counts its own two bytes, so a payload can have at most 65533.
  if (payload.size() + 2 > 0xFFFF) throw std::runtime_error("segment too long");
  std::vector<std::uint8_t> s = {0xFF, code, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                                 static_cast<std::uint8_t>(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

std::vector<std::uint8_t> TiffFixture::Jpeg(
    const std::vector<std::vector<std::uint8_t>>& before) const {
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8};
  for (const auto& s : before) jpeg.insert(jpeg.end(), s.begin(), s.end());
  std::vector<std::uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), bytes_.begin(), bytes_.end());
  const auto app1 = MakeSegment(0xE1, payload);
  jpeg.insert(jpeg.end(), app1.begin(), app1.end());
  // One component and the full 0 to 63 coefficient range. The bytes after it merely stand for scan
  // data; no frame header or tables are added here.
  const auto sos = MakeSegment(0xDA, {1, 1, 0, 0, 63, 0});
  jpeg.insert(jpeg.end(), sos.begin(), sos.end());
  jpeg.insert(jpeg.end(), {0x12, 0x34, 0xFF, 0xD9});
  return jpeg;
}

}  // namespace conveyor::test
