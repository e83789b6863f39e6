#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/TiffTypes.h"

namespace conveyor::formats {

// Where an entry came from: the writer's own tag set, or the source
// picture's Exif data. When a record would not fit its room, carried-over
// entries give way first.
enum class EntryOrigin : std::uint8_t { Writer, Source };

// One tag to be written. `data` holds the value bytes, little-endian.
struct ExifEntry {
  IfdKind directory = IfdKind::None;
  std::uint16_t tag = 0;
  std::vector<std::uint8_t> data;
  std::uint16_t type = 0;
  std::uint16_t count = 0;  // the low 16 bits of the count given
  EntryOrigin origin = EntryOrigin::Writer;
};

// Bytes an entry is given in its directory: 12 for itself plus room for
// out-of-line data.
std::size_t ReservedSize(const ExifEntry& entry);

// The tags collected for one picture. List order is newest first; the file
// order comes from sorting by tag.
class ExifEntryList {
 public:
  // Copies the value bytes the type calls for (BYTE and SBYTE: the first byte
  // only; ASCII and UNDEFINED: count; SHORT: 2 x count; ...; unknown types:
  // none) and puts the entry in front. Bytes missing from `data` are taken
  // as zero. An entry with the same directory and tag stays.
  void Add(IfdKind directory, std::uint16_t tag, std::span<const std::uint8_t> data,
           std::uint16_t type, std::uint32_t count, EntryOrigin origin = EntryOrigin::Writer);
  // Overwrite the data of the first entry (in list order) with that
  // directory and tag; false when there is none.
  bool SetData(IfdKind directory, std::uint16_t tag, std::span<const std::uint8_t> bytes);
  bool SetDataAndCount(IfdKind directory, std::uint16_t tag, std::span<const std::uint8_t> bytes,
                       std::uint32_t count);
  void Clear() { entries_.clear(); }

  const std::vector<ExifEntry>& entries() const { return entries_; }
  std::vector<ExifEntry>& entries() { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  ExifEntry* Find(IfdKind directory, std::uint16_t tag);
  std::vector<ExifEntry> entries_;  // newest first
};

}  // namespace conveyor::formats
