/*
 * Finds the Exif APP1 segment in a JPEG stream, copies it into block_ and locates the TIFF
 * directories inside it. Load converts the TIFF header, then parses the directories so that each
 * is visited after the one that points to it. Parsing turns entries and their data little-endian
 * in place, and converted_ keeps shared bytes from being swapped twice. Afterwards block_ and
 * directories_ stay fixed until the next Load, and Next walks them through a cursor the caller
 * holds, checking each entry again before it hands it out.
 */
#include "formats/IfdReader.h"

#include <algorithm>
#include <cstring>

#include "formats/ByteOrder.h"
#include "formats/Streams.h"

namespace conveyor::formats {
namespace {

constexpr std::size_t kSegmentHeader = 10;  // FF E1, length, 6-byte identifier
// A segment's 16-bit length caps the TIFF data at 65,527 bytes, so an offset from here up can
// never point inside it.
constexpr std::uint32_t kOffsetLimit = 0x10000;
constexpr std::uint32_t kNextDirectoryLimit = 4096;
constexpr std::size_t kMakerNoteHeader = 8;  // "KORVI\0" etc. and 2 more bytes

// Kinds with a directory count from 1 while slots count from 0. None has no slot, so callers must
// rule it out first or the subtraction wraps.
std::size_t Index(IfdKind kind) { return static_cast<std::size_t>(kind) - 1; }

IfdKind KindAt(std::size_t index) { return static_cast<IfdKind>(index + 1); }

// The entries follow a 2-byte count. With 12-byte entries, a directory at 8 holding 3 entries has
// them at 10, 22 and 34; index 3, one past the last, gives 46, where the next-directory offset
// lies.
std::size_t EntryAt(std::size_t directory, std::size_t index) {
  return directory + 2 + index * tiff::kEntrySize;
}

bool ReadExact(std::FILE* stream, std::uint8_t* into, std::size_t n) {
  return std::fread(into, 1, n, stream) == n;
}

// Markers whose segment the search skips by its length.
bool IsSkippedSegment(std::uint8_t code) {
  // E1 is left out because Load has to look inside it. FF is not listed either, so a fill byte
  // before a marker ends the search.
  return (code >= 0xC0 && code <= 0xCF) || (code >= 0xD0 && code <= 0xD7) ||
         (code >= 0xDA && code <= 0xE0) || (code >= 0xE2 && code <= 0xEF) || code == 0xF0 ||
         code == 0xFD || code == 0xFE;
}

bool IsKnownMaker(std::span<const std::uint8_t> tiffData, std::size_t at) {
  static constexpr const char* kMakers[] = {"KORVI", "OLYMP", "Nikon", "SANYO"};
  if (!FitsIn(tiffData.size(), at, 6)) return false;
  return std::any_of(std::begin(kMakers), std::end(kMakers), [&](const char* name) {
    return std::memcmp(&tiffData[at], name, 6) == 0;  // the five letters and the zero byte
  });
}

}  // namespace

// Clearing block_ invalidates the spans that Block, TiffStart and Next handed out earlier, so a
// second Load on the same reader ends their use.
void IfdReader::Reset() {
  block_.clear();
  converted_.clear();
  bigEndian_ = false;
  directories_.fill(std::nullopt);
}

std::span<const std::uint8_t> IfdReader::TiffStart() const {
  // block_ is either empty or at least 18 bytes long (Load refuses less), so past this check
  // cutting off the 10 header bytes is always in range.
  if (block_.empty()) return {};
  return std::span<const std::uint8_t>(block_).subspan(kSegmentHeader);
}

std::span<std::uint8_t> IfdReader::Tiff() {
  // Has no check for an empty block: it may be called only from Load's steps, once block_ has been
  // filled.
  return std::span<std::uint8_t>(block_).subspan(kSegmentHeader);
}

std::optional<std::size_t> IfdReader::DirectoryOffset(IfdKind kind) const {
  if (kind == IfdKind::None) return std::nullopt;
  return directories_[Index(kind)];
}

std::uint32_t IfdReader::Load(const std::filesystem::path& path) {
  // The temporary that owns the stream lives until the end of this statement, which covers the
  // whole parse. Nothing needs the stream later, since the segment has been copied.
  return Load(OpenFileStream(path).get());
}

std::uint32_t IfdReader::Load(std::span<const std::uint8_t> bytes) {
  return Load(OpenBytesStream(bytes).get());
}

std::uint32_t IfdReader::Load(std::FILE* stream) {
  Reset();
  if (stream == nullptr) return 0;
  std::uint8_t header[kSegmentHeader] = {0xFF, 0xE1};
  // Find the Exif APP1, walking the segments from SOI.
  for (;;) {
    std::uint8_t word[2];
    if (!ReadExact(stream, word, 2) || word[0] != 0xFF) return 0;
    const std::uint8_t code = word[1];
    // These two markers carry no length field, so the next word is read directly.
    if (code == 0xD8 || code == 0xD9) continue;
    if (code == 0xE1) {
      if (!ReadExact(stream, header + 2, 8)) return 0;
      if (std::memcmp(header + 4, "Exif", 5) == 0) break;
      // The segment ends `length` bytes after its length field began.
      const long rest = static_cast<long>(LoadBE16(header, 2)) - 8;
      if (std::fseek(stream, rest, SEEK_CUR) != 0) return 0;
      continue;
    }
    if (!IsSkippedSegment(code)) return 0;
    std::uint8_t length[2];
    if (!ReadExact(stream, length, 2)) return 0;
    // A signed seek: a length of 0 or 1 moves back into the length bytes,
    // and the word read next is then no marker.
    if (std::fseek(stream, static_cast<long>(LoadBE16(length, 0)) - 2, SEEK_CUR) != 0) return 0;
  }

  const std::size_t length = LoadBE16(header, 2);
  // Room for at least the 8-byte TIFF header after the identifier.
  if (length < 8 + 8) return 0;
  // The length field does not count the two marker bytes. A length of 16 gives a block of 18
  // bytes: the 10 header bytes and 8 of TIFF data.
  block_.assign(length + 2, 0);
  std::copy(std::begin(header), std::end(header), block_.begin());
  if (!ReadExact(stream, block_.data() + kSegmentHeader, length - 8)) {
    Reset();
    return 0;
  }

  auto tiffData = Tiff();
  converted_.assign(tiffData.size(), false);
  bigEndian_ = tiffData[0] == 'M' && tiffData[1] == 'M';
  Swap(0, 2);
  Swap(2, 2);
  Swap(4, 4);
  SetDirectory(IfdKind::Ifd0, LoadLE32(tiffData, 4));

  // The order matters: IFD0 supplies the offsets of Exif, IFD1 and GPS, and Exif those of Interop
  // and the maker note. A directory parsed before its pointer was read would still be an empty
  // slot and be passed over.
  for (IfdKind kind : {IfdKind::Ifd0, IfdKind::Exif, IfdKind::Ifd1, IfdKind::Interop, IfdKind::Gps,
                       IfdKind::MakerNote})
    ParseDirectory(kind);

  std::uint32_t total = 0;
  for (std::size_t i = 0; i < directories_.size(); ++i) total += EntryCount(KindAt(i));
  if (total == 0) Reset();
  return total;
}

void IfdReader::SetDirectory(IfdKind kind, std::uint64_t offset) {
  // A directory that does not start inside the TIFF data is absent.
  if (FitsIn(Tiff().size(), offset, 2))
    directories_[Index(kind)] = static_cast<std::size_t>(offset);
}

void IfdReader::Swap(std::size_t at, std::size_t width) {
  if (!bigEndian_) return;
  auto tiffData = Tiff();
  if (!FitsIn(tiffData.size(), at, width)) return;
  const auto first = converted_.begin() + static_cast<std::ptrdiff_t>(at);
  // One converted byte is enough to leave the whole unit alone, so overlapping data is never half
  // swapped back.
  if (std::any_of(first, first + static_cast<std::ptrdiff_t>(width), [](bool b) { return b; }))
    return;
  std::reverse(tiffData.begin() + static_cast<std::ptrdiff_t>(at),
               tiffData.begin() + static_cast<std::ptrdiff_t>(at + width));
  std::fill(first, first + static_cast<std::ptrdiff_t>(width), true);
}

// Turns one big-endian entry, and the data it points at, little-endian.
void IfdReader::ConvertEntry(std::size_t at) {
  // For files already in little-endian order every Swap here returns at once. Type and count must
  // be turned before they are read below, because they decide how the value field is treated.
  Swap(at, 2);      // tag
  Swap(at + 2, 2);  // type
  Swap(at + 4, 4);  // count
  const auto tiffData = Tiff();
  const std::uint16_t type = LoadLE16(tiffData, at + 2);
  const std::uint64_t bytes = std::uint64_t{LoadLE32(tiffData, at + 4)} * tiff::UnitSize(type);
  const std::size_t field = at + 8;
  if (tiff::IsKnownType(type) && bytes <= 4) {
    switch (tiff::UnitSize(type)) {
      case 2:
        // Two SHORTs share the field and are swapped separately. A single 6 stored as 00 06 00 00
        // becomes 06 00 00 00; reversing all four bytes would put it in the wrong half.
        Swap(field, 2);
        Swap(field + 2, 2);
        break;
      case 4:
        Swap(field, 4);
        break;
      default:
        break;
    }
    return;
  }
  Swap(field, 4);  // an offset (or, for unknown types, a plain 32-bit word)
  // Valid reads the offset just swapped, so it has to come after that swap. It also bounds the
  // loop below: a count whose data would not fit in the segment never gets there.
  if (!tiff::IsKnownType(type) || !Valid(at)) return;
  const std::size_t data = LoadLE32(tiffData, field);
  const std::uint64_t count = LoadLE32(tiffData, at + 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    switch (type) {
      case tiff::kShort:
      case tiff::kSShort:
        Swap(data + 2 * i, 2);
        break;
      case tiff::kLong:
      case tiff::kSLong:
      case tiff::kFloat:
        Swap(data + 4 * i, 4);
        break;
      case tiff::kRational:
      case tiff::kSRational:
        Swap(data + 8 * i, 4);
        Swap(data + 8 * i + 4, 4);
        break;
      case tiff::kDouble:
        Swap(data + 8 * i, 8);
        break;
      default:
        return;  // bytes need nothing
    }
  }
}

bool IfdReader::Valid(std::size_t at) const {
  const auto tiffData = TiffStart();
  const std::uint16_t type = LoadLE16(tiffData, at + 2);
  // Unknown types have no known size to check, so they pass; Fill then exposes only their 4-byte
  // field.
  if (!tiff::IsKnownType(type)) return true;
  // The product is taken in 64 bits, as a 32-bit count times 8 could otherwise wrap to a small
  // number and pass.
  const std::uint64_t bytes = std::uint64_t{LoadLE32(tiffData, at + 4)} * tiff::UnitSize(type);
  if (bytes <= 4) return true;
  const std::uint32_t offset = LoadLE32(tiffData, at + 8);
  return offset < kOffsetLimit && FitsIn(tiffData.size(), offset, bytes);
}

bool IfdReader::ValidForNext(std::size_t at) const {
  const auto tiffData = TiffStart();
  // Stricter than Valid: a single LONG fits its field and is valid whatever its value, but an Exif
  // pointer beyond the limit leads nowhere.
  if (LoadLE16(tiffData, at) == tiff::kExifIfdPointer && LoadLE32(tiffData, at + 8) >= kOffsetLimit)
    return false;
  return Valid(at);
}

// Gives the stored count, including entries that Next may not return.
std::uint16_t IfdReader::EntryCount(IfdKind kind) const {
  const auto at = directories_[Index(kind)];
  return at ? LoadLE16(TiffStart(), *at) : 0;
}

void IfdReader::ParseDirectory(IfdKind kind) {
  auto& slot = directories_[Index(kind)];
  if (!slot) return;
  const std::size_t at = *slot;
  Swap(at, 2);
  const auto tiffData = Tiff();
  const std::size_t count = LoadLE16(tiffData, at);
  // A directory whose entry table runs past the TIFF data is absent.
  if (!FitsIn(tiffData.size(), at + 2, count * tiff::kEntrySize)) {
    slot.reset();
    return;
  }
  bool first = true;
  std::uint16_t previous = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = EntryAt(at, i);
    ConvertEntry(entry);
    // A bad entry is passed over without touching `previous`, so its tag plays no part in the
    // order check.
    if (!Valid(entry)) continue;
    const std::uint16_t tag = LoadLE16(tiffData, entry);
    // Tags ascend strictly; the first entry is taken whatever its tag (GPS
    // directories start with tag 0).
    if (!first && tag <= previous) return;
    first = false;
    previous = tag;
    const std::uint32_t value = LoadLE32(tiffData, entry + 8);
    if (kind == IfdKind::Ifd0) {
      if (tag == tiff::kExifIfdPointer && value < kOffsetLimit) SetDirectory(IfdKind::Exif, value);
      if (tag == tiff::kGpsIfdPointer) SetDirectory(IfdKind::Gps, value);
    } else if (kind == IfdKind::Exif) {
      if (tag == tiff::kInteropIfdPointer) SetDirectory(IfdKind::Interop, value);
      // Offsets within the maker note's directory are checked and followed from the TIFF start,
      // like those of the other directories.
      if (tag == tiff::kMakerNote && IsKnownMaker(tiffData, value))
        SetDirectory(IfdKind::MakerNote, std::uint64_t{value} + kMakerNoteHeader);
    }
  }
  // The next-directory offset is read in the file's order, never rewritten.
  const std::size_t next = EntryAt(at, count);
  if (kind != IfdKind::Ifd0 || !FitsIn(tiffData.size(), next, 4)) return;
  std::uint32_t offset = LoadLE32(tiffData, next);
  if (bigEndian_) offset = __builtin_bswap32(offset);
  // An offset of 0 means that no directory follows. A return from the loop above for unordered
  // tags also skips this, leaving IFD1 unset.
  if (offset != 0 && offset < kNextDirectoryLimit) SetDirectory(IfdKind::Ifd1, offset);
}

void IfdReader::Fill(IfdCursor& cursor, IfdKind kind, int index) const {
  const auto tiffData = TiffStart();
  // The directory must be present, the index below its count and the entry accepted by
  // ValidForNext; the spans below are cut without further checks.
  const std::size_t entry = EntryAt(*directories_[Index(kind)], static_cast<std::size_t>(index));
  cursor.tag = LoadLE16(tiffData, entry);
  cursor.type = LoadLE16(tiffData, entry + 2);
  cursor.count = LoadLE32(tiffData, entry + 4);
  cursor.value = LoadLE32(tiffData, entry + 8);
  cursor.directory = kind;
  cursor.index = index;
  const std::uint64_t bytes = std::uint64_t{cursor.count} * tiff::UnitSize(cursor.type);
  // This value is an offset although it fits in the field, so it must be tested before the size
  // cases. The entry does not hold the thumbnail's length, hence the span to the end.
  if (kind == IfdKind::Ifd1 && cursor.tag == tiff::kJpegInterchangeFormat) {
    cursor.data = cursor.value < tiffData.size() ? tiffData.subspan(cursor.value)
                                                 : std::span<const std::uint8_t>{};
  } else if (!tiff::IsKnownType(cursor.type)) {
    cursor.data = tiffData.subspan(entry + 8, 4);
  } else if (bytes <= 4) {
    cursor.data = tiffData.subspan(entry + 8, static_cast<std::size_t>(bytes));
  } else {
    cursor.data = tiffData.subspan(cursor.value, static_cast<std::size_t>(bytes));
  }
}

// Directories come in slot order, not in the order Load parsed them. On false the cursor keeps its
// last entry. The caller must leave its tag, directory and index alone, since they are the walk's
// only state.
bool IfdReader::Next(IfdCursor& cursor) const {
  if (block_.empty()) return false;
  auto nextFound = [&](std::size_t from) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < directories_.size(); ++i)
      if (directories_[i]) return i;
    return std::nullopt;
  };
  std::optional<std::size_t> current;
  int index = cursor.index;
  if (cursor.directory == IfdKind::None) {
    current = nextFound(0);
    index = -1;
  } else {
    current = Index(cursor.directory);
    if (!directories_[*current]) return false;
  }
  const auto tiffData = TiffStart();
  while (current) {
    const std::size_t at = *directories_[*current];
    const int count = LoadLE16(tiffData, at);
    if (count == 0) return false;  // an empty directory ends the walk
    if (index < 0) {
      if (ValidForNext(EntryAt(at, 0))) {
        Fill(cursor, KindAt(*current), 0);
        return true;
      }
    } else if (index + 1 < count) {
      const std::size_t entry = EntryAt(at, static_cast<std::size_t>(index + 1));
      if (LoadLE16(tiffData, entry) <= cursor.tag) return false;  // not ascending: the end
      if (ValidForNext(entry)) {
        Fill(cursor, KindAt(*current), index + 1);
        return true;
      }
    }
    // Reached when the directory is used up or its next entry fails ValidForNext. In the second
    // case the entries behind it are not visited, and the walk goes on with the next directory
    // found.
    current = nextFound(*current + 1);
    index = -1;
  }
  return false;
}

int OrientationOf(const IfdReader* reader) {
  if (reader == nullptr || !reader->Loaded()) return 1;
  IfdCursor cursor;
  while (reader->Next(cursor)) {
    // The same tag number in another directory is no orientation, so only IFD0 counts.
    if (cursor.directory != IfdKind::Ifd0 || cursor.tag != 0x0112) continue;
    if (cursor.type != tiff::kShort || cursor.count < 1 || cursor.data.size() < 2) return 1;
    const int value = cursor.data[0] | cursor.data[1] << 8;  // the reader made it little-endian
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

}  // namespace conveyor::formats
