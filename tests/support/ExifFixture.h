#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace conveyor::test {

// One entry of a fixture directory. `values` are the numbers of the entry,
// one per unit (RATIONAL: numerator and denominator in turn); they are
// written in the fixture's byte order. `valueField` overrides the value
// field with a raw 32-bit number (an offset, a pointer).
struct FixtureEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint64_t> values;
  std::optional<std::uint32_t> valueField;
};

// Builds TIFF data in either byte order, independently of the reader and
// writer under test, and wraps it in a JPEG with an Exif APP1.
class TiffFixture {
 public:
  explicit TiffFixture(bool bigEndian);

  // Appends a directory (and, behind it, its out-of-line data) and returns
  // its TIFF offset.
  std::uint32_t AddDirectory(const std::vector<FixtureEntry>& entries, std::uint32_t next = 0);
  // Appends raw bytes and returns their TIFF offset.
  std::uint32_t AddBytes(const std::vector<std::uint8_t>& bytes);
  void SetIfd0(std::uint32_t offset) { Put32(4, offset); }
  // Rewrites the value field of entry `index` of the directory at `directory`.
  void SetValueField(std::uint32_t directory, int index, std::uint32_t value);
  void SetNext(std::uint32_t directory, std::uint32_t next);

  const std::vector<std::uint8_t>& tiff() const { return bytes_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }

  // SOI, the given segments, the Exif APP1, a scan header and EOI.
  std::vector<std::uint8_t> Jpeg(const std::vector<std::vector<std::uint8_t>>& before = {}) const;

  void Put16(std::size_t at, std::uint32_t v);
  void Put32(std::size_t at, std::uint32_t v);

 private:
  void PutUnit(std::size_t at, std::uint64_t v, unsigned width);
  bool big_;
  std::vector<std::uint8_t> bytes_;
};

// A complete segment: FF code, length, payload.
std::vector<std::uint8_t> MakeSegment(std::uint8_t code, const std::vector<std::uint8_t>& payload);

}  // namespace conveyor::test
