/*
 * Collects the tags of one picture and works out how much room each takes in its directory. Adding
 * an entry sizes its value from type and count, fills it from the caller's bytes and puts it in
 * front. The setters replace the value of an entry that was added before. The room is worked out
 * from directory, tag, type and count, not from the stored bytes, so replacing data alone moves
 * nothing in a layout.
 */
#include "formats/ExifEntryList.h"

#include <algorithm>

namespace conveyor::formats {
namespace {

std::size_t StoredBytes(std::uint16_t type, std::uint16_t count) {
  switch (type) {
    case tiff::kByte:
    case tiff::kSByte:
      return 1;
    default:
      return std::size_t{tiff::UnitSize(type)} * count;
  }
}

}  // namespace

// Odd sizes are returned as they are; the layout adds the padding. The room may exceed what is
// needed: two SHORTs reserve 12 + 4 = 16 bytes although both fit the value field.
std::size_t ReservedSize(const ExifEntry& e) {
  constexpr std::size_t kEntry = tiff::kEntrySize;
  // The note's content is counted as a directory of its own, so its pointer costs 12 bytes
  // whatever its count says.
  if (e.directory == IfdKind::Exif && e.tag == tiff::kMakerNote) return kEntry;
  switch (e.type) {
    case tiff::kByte:
    case tiff::kSByte:
      return kEntry;
    case tiff::kAscii:
      return e.count <= 3 ? kEntry : kEntry + e.count;
    case tiff::kUndefined:
      return e.count <= 4 ? kEntry : kEntry + e.count;
    case tiff::kShort:
    case tiff::kSShort:
      return e.count == 1 ? kEntry : kEntry + 2u * e.count;
    case tiff::kLong:
    case tiff::kSLong:
    case tiff::kFloat:
      return e.count == 1 ? kEntry : kEntry + 4u * e.count;
    case tiff::kRational:
    case tiff::kSRational:
    case tiff::kDouble:
      return kEntry + 8u * e.count;
    default:
      return kEntry;
  }
}

void ExifEntryList::Add(IfdKind directory, std::uint16_t tag, std::span<const std::uint8_t> data,
                        std::uint16_t type, std::uint32_t count, EntryOrigin origin) {
  ExifEntry entry;
  entry.directory = directory;
  entry.tag = tag;
  entry.type = type;
  // The value is sized from the shortened count so that the two agree: 65537 becomes 1, and a
  // SHORT then gets 2 bytes.
  entry.count = static_cast<std::uint16_t>(count);
  entry.origin = origin;
  entry.data.assign(StoredBytes(type, entry.count), 0);
  std::copy_n(data.begin(), std::min(data.size(), entry.data.size()), entry.data.begin());
  entries_.insert(entries_.begin(), std::move(entry));
}

ExifEntry* ExifEntryList::Find(IfdKind directory, std::uint16_t tag) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ExifEntry& e) {
    return e.directory == directory && e.tag == tag;
  });
  return it == entries_.end() ? nullptr : &*it;
}

bool ExifEntryList::SetData(IfdKind directory, std::uint16_t tag,
                            std::span<const std::uint8_t> bytes) {
  ExifEntry* entry = Find(directory, tag);
  if (entry == nullptr) return false;
  entry->data.assign(bytes.begin(), bytes.end());
  return true;
}

bool ExifEntryList::SetDataAndCount(IfdKind directory, std::uint16_t tag,
                                    std::span<const std::uint8_t> bytes, std::uint32_t count) {
  ExifEntry* entry = Find(directory, tag);
  if (entry == nullptr) return false;
  entry->data.assign(bytes.begin(), bytes.end());
  entry->count = static_cast<std::uint16_t>(count);
  return true;
}

}  // namespace conveyor::formats
