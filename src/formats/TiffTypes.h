#pragma once
// TIFF 6.0 / Exif 2.1 on-disk vocabulary: directory kinds, field types and
// the tags the system reads or writes.

#include <cstdint>

namespace conveyor::formats {

// Directories of an Exif record. The numbers are the order in which a
// reader hands out entries and the keys of the writer's entry list.
enum class IfdKind : std::uint16_t {
  None = 0,
  Ifd0 = 1,
  Exif = 2,
  Ifd1 = 3,
  Gps = 4,
  Interop = 5,
  MakerNote = 6,
};
inline constexpr int kIfdKindCount = 6;

namespace tiff {

enum Type : std::uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
};

// Bytes per value of a type; 0 for types outside 1..12.
constexpr std::uint32_t UnitSize(std::uint16_t type) {
  switch (type) {
    case kByte:
    case kAscii:
    case kSByte:
    case kUndefined:
      return 1;
    case kShort:
    case kSShort:
      return 2;
    case kLong:
    case kSLong:
    case kFloat:
      return 4;
    case kRational:
    case kSRational:
    case kDouble:
      return 8;
    default:
      return 0;
  }
}

constexpr bool IsKnownType(std::uint16_t type) { return UnitSize(type) != 0; }

inline constexpr std::size_t kEntrySize = 12;

// Tags with a meaning to the layout.
inline constexpr std::uint16_t kExifIfdPointer = 0x8769;
inline constexpr std::uint16_t kGpsIfdPointer = 0x8825;
inline constexpr std::uint16_t kInteropIfdPointer = 0xA005;
inline constexpr std::uint16_t kMakerNote = 0x927C;
inline constexpr std::uint16_t kJpegInterchangeFormat = 0x0201;
inline constexpr std::uint16_t kJpegInterchangeFormatLength = 0x0202;

}  // namespace tiff
}  // namespace conveyor::formats
