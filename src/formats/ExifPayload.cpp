/*
 * Lays out the Exif APP1 payload in one fixed-size buffer. Entries that cannot be written are
 * erased first, then the thumbnail is encoded, because its presence decides whether IFD1 needs
 * room. Layout measures the directories while entries are dropped until they fit before the
 * thumbnail's place. Only then are the pointer tags set, since their offsets are sums of the final
 * extents. PayloadWriter writes the directories in the same order and moves on by the same
 * extents, so measuring and writing must agree byte for byte.
 */
#include "formats/ExifPayload.h"

#include <algorithm>
#include <array>
#include <optional>

#include "formats/ByteOrder.h"
#include "formats/JpegWriter.h"
#include "formats/StandardHuffmanTables.h"

namespace conveyor::formats {
namespace {

constexpr std::size_t kMakerNoteHeader = 8;  // "KORVI", 0, then u16 1
// The TIFF header takes 8 bytes, so IFD0 begins at payload offset 14.
constexpr std::size_t kIfd0At = kPayloadTiffStart + 8;
// Offsets stored in the directories count from the TIFF header, not from the payload: 4090 - 6 =
// 4084.
constexpr std::uint32_t kThumbnailTiffOffset = kPayloadThumbnailAt - kPayloadTiffStart;

// Directories in the order they are laid out.
constexpr std::array kLayoutOrder = {IfdKind::Ifd0, IfdKind::Exif, IfdKind::Interop,
                                     IfdKind::MakerNote, IfdKind::Ifd1};

bool Writable(const ExifEntry& e) {
  // Neither kind is in kLayoutOrder, so such entries would be neither measured nor written.
  if (e.directory == IfdKind::Gps || e.directory == IfdKind::None) return false;
  if (!tiff::IsKnownType(e.type)) return false;
  // OutOfLineBytes keeps these two types in the four-byte value field whatever their count, so a
  // longer run has no place to go.
  if ((e.type == tiff::kByte || e.type == tiff::kSByte) && e.count > 4) return false;
  // The Exif directory's maker note is the pointer the layout fills in and
  // gives no room for data (ReservedSize); of another type it would be
  // written as data, past its room.
  if (e.directory == IfdKind::Exif && e.tag == tiff::kMakerNote && e.type != tiff::kUndefined)
    return false;
  return true;
}

// Only in the Exif directory: elsewhere the tag is plain data, with room.
bool IsMakerNotePointer(const ExifEntry& e) {
  return e.directory == IfdKind::Exif && e.type == tiff::kUndefined && e.tag == tiff::kMakerNote;
}

// Bytes of out-of-line data, or nothing when the value field holds it.
std::optional<std::size_t> OutOfLineBytes(const ExifEntry& e) {
  // Its count is the size of the whole maker note directory, so going by the count would send the
  // pointer to the data area.
  if (IsMakerNotePointer(e)) return std::nullopt;
  // For example, three SHORTs make 6 bytes and go out of line, while two make 4 and stay in the
  // field.
  const std::size_t bytes = std::size_t{tiff::UnitSize(e.type)} * e.count;
  switch (e.type) {
    case tiff::kByte:
    case tiff::kSByte:
      return std::nullopt;
    case tiff::kAscii:
    case tiff::kUndefined:
      return e.count <= 4 ? std::nullopt : std::optional(bytes);
    case tiff::kShort:
    case tiff::kSShort:
      return e.count == 1 || e.count == 2 ? std::nullopt : std::optional(bytes);
    case tiff::kLong:
    case tiff::kSLong:
    case tiff::kFloat:
      return e.count == 1 ? std::nullopt : std::optional(bytes);
    default:
      return bytes;
  }
}

// Measures and sorts directories straight from the caller's entry list. It holds a reference and
// caches nothing, so results follow each later drop or pointer update.
class Layout {
 public:
  explicit Layout(std::vector<ExifEntry>& entries) : entries_(entries) {}

  // Bytes a directory takes with its data. The starting 6 are the 2-byte entry count and the
  // 4-byte next-directory offset; each entry adds its ReservedSize.
  std::size_t Extent(IfdKind kind) const {
    std::size_t size = 6, pads = 0, n = 0;
    for (const auto& e : entries_) {
      if (e.directory != kind) continue;
      const std::size_t reserved = ReservedSize(e);
      size += reserved;
      // An odd reservation gets one byte of padding, so 17 counts as 18. Directory pads its data
      // the same way.
      pads += reserved % 2;
      ++n;
    }
    // An empty directory takes no room at all, and an empty maker note gets no header either.
    if (n == 0) return 0;
    if (kind == IfdKind::MakerNote) size += kMakerNoteHeader;
    return size + pads;
  }

  bool Has(IfdKind kind) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const ExifEntry& e) { return e.directory == kind; });
  }

  // The entries of one directory sorted by tag; equal tags keep list order.
  std::vector<const ExifEntry*> Sorted(IfdKind kind) const {
    // The pointers lead into the entry list and hold only until it is next changed.
    std::vector<const ExifEntry*> sorted;
    for (const auto& e : entries_)
      if (e.directory == kind) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ExifEntry* a, const ExifEntry* b) { return a->tag < b->tag; });
    return sorted;
  }

 private:
  std::vector<ExifEntry>& entries_;
};

// A write cursor over a zero-filled buffer. Put and FillTo do not check for room; BuildExifPayload
// makes sure of it before writing.
class PayloadWriter {
 public:
  // Allocated at full size, so Directory can write data ahead of the cursor, and gaps it leaves
  // read as zero.
  PayloadWriter() : bytes_(kPayloadLimit, 0) {}

  std::size_t position() const { return position_; }
  // Cuts off the unused tail and gives the buffer away, so nothing may be written afterwards.
  std::vector<std::uint8_t> Finish() {
    bytes_.resize(position_);
    return std::move(bytes_);
  }
  void Put(std::span<const std::uint8_t> data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ += data.size();
  }
  void Put16(std::uint32_t v) {
    StoreLE16(bytes_, position_, v);
    position_ += 2;
  }
  void Put32(std::uint32_t v) {
    StoreLE32(bytes_, position_, v);
    position_ += 4;
  }
  // The end must not lie before the current position.
  void FillTo(std::size_t end, std::uint8_t value) {
    std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(position_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(end), value);
    position_ = end;
  }

  // One directory as the camera layout has it: count, sorted entries,
  // next-directory offset, then its data area of extent - 6 - 12n bytes.
  void Directory(const Layout& layout, IfdKind kind, std::uint32_t nextOffset) {
    const std::size_t start = position_;
    const std::size_t extent = layout.Extent(kind);
    if (kind == IfdKind::MakerNote) {
      static constexpr std::uint8_t kHeader[] = {'K', 'O', 'R', 'V', 'I', 0, 1, 0};
      Put(kHeader);
    }
    const auto sorted = layout.Sorted(kind);
    Put16(static_cast<std::uint32_t>(sorted.size()));
    // Data starts after the entries and the next-directory offset. With the count at payload
    // offset 14 and three entries, that is 16 + 36 + 4 = 56, stored as TIFF offset 50.
    std::size_t data = position_ + sorted.size() * tiff::kEntrySize + 4;
    std::size_t entryAt = position_;
    for (const ExifEntry* e : sorted) {
      position_ = entryAt;
      Put16(e->tag);
      Put16(e->type);
      Put32(e->count);
      std::array<std::uint8_t, 4> field{};
      if (const auto bytes = OutOfLineBytes(*e)) {
        StoreLE32(field, 0, static_cast<std::uint32_t>(data - kPayloadTiffStart));
        // The entry's data may be shorter or longer than its count says. Excess is cut and a
        // shortfall stays zero, while the data position moves on by the stated size.
        const std::size_t stored = std::min(*bytes, e->data.size());
        std::copy_n(e->data.begin(), stored, bytes_.begin() + static_cast<std::ptrdiff_t>(data));
        data += *bytes + *bytes % 2;  // an odd item is followed by a zero byte
      } else {
        std::copy_n(e->data.begin(), std::min<std::size_t>(4, e->data.size()), field.begin());
        if (e->type == tiff::kByte || e->type == tiff::kSByte) field[1] = field[2] = field[3] = 0;
        if ((e->type == tiff::kShort || e->type == tiff::kSShort) && e->count == 1)
          field[2] = field[3] = 0;
        // Bytes past the count are cleared: a count of 2 keeps the first two and zeroes the
        // others.
        if (e->type == tiff::kAscii || e->type == tiff::kUndefined)
          std::fill(field.begin() + std::min<std::size_t>(e->count, 4), field.end(), 0);
      }
      Put(field);
      entryAt = position_;
    }
    position_ = entryAt;
    Put32(nextOffset);
    // Ending exactly at the measured extent keeps the next directory where the pointers say it is.
    position_ = start + extent;  // the data area, zero-filled
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

std::array<std::uint8_t, 4> LE32(std::uint32_t v) {
  std::array<std::uint8_t, 4> b{};
  StoreLE32(b, 0, v);
  return b;
}

struct Thumbnail {
  std::vector<std::uint8_t> jpeg;
  int quality = 0;
};

// Encodes the thumbnail, lowering the quality one step at a time until it
// is under the limit; gives up below quality 1.
std::optional<Thumbnail> EncodeThumbnail(const ExifImageDescriptor& d) {
  if (d.thumbPixels.empty()) return std::nullopt;
  const RgbPicture picture{d.thumbPixels, static_cast<int>(d.thumbWidth),
                           static_cast<int>(d.thumbHeight), d.thumbFlipRows, d.thumbSwapRedBlue};
  // A starting quality above 100 is taken as 100; a starting quality of 0 never enters the loop
  // and gives no thumbnail.
  for (int quality = static_cast<int>(std::min<std::uint32_t>(d.thumbQuality, 100)); quality >= 1;
       --quality) {
    auto jpeg = EncodeJpeg(picture, {}, quality);
    // A failed encode ends the search; lower qualities are not tried.
    if (!jpeg) return std::nullopt;
    // The limit is exclusive: 5199 bytes from offset 4090 end at 9289, just before the
    // screennail's place at 9290.
    if (jpeg->size() < kThumbnailLimit) return Thumbnail{std::move(*jpeg), quality};
  }
  return std::nullopt;
}

// Drops the entry that frees the most room: a carried-over one if any.
void DropLargest(std::vector<ExifEntry>& entries) {
  // Finds the entry of one origin with the largest reservation; among equals the earliest in the
  // list wins.
  auto pick = [&](EntryOrigin origin) {
    auto best = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it)
      if (it->origin == origin &&
          (best == entries.end() || ReservedSize(*it) > ReservedSize(*best)))
        best = it;
    return best;
  };
  auto victim = pick(EntryOrigin::Source);
  // The writer's own entries are touched only once no carried-over entry is left.
  if (victim == entries.end()) victim = pick(EntryOrigin::Writer);
  if (victim != entries.end()) entries.erase(victim);
}

// Writes a fresh SOI and the four Huffman tables, then the stream without its own SOI. The caller
// checks that it has at least those two bytes.
void PutScreennail(PayloadWriter& out, std::span<const std::uint8_t> jpeg) {
  static constexpr std::uint8_t kSoi[] = {0xFF, 0xD8};
  out.Put(kSoi);
  for (std::span<const std::uint8_t> table :
       {std::span<const std::uint8_t>(huffman::kDcChrominance),
        std::span<const std::uint8_t>(huffman::kAcChrominance),
        std::span<const std::uint8_t>(huffman::kDcLuminance),
        std::span<const std::uint8_t>(huffman::kAcLuminance)}) {
    // A DHT segment's length is big-endian and counts its own two bytes, so a 179-byte table
    // states 181.
    const std::uint8_t header[] = {0xFF, 0xC4, static_cast<std::uint8_t>((table.size() + 2) >> 8),
                                   static_cast<std::uint8_t>(table.size() + 2)};
    out.Put(header);
    out.Put(table);
  }
  out.Put(jpeg.subspan(2));
}

}  // namespace

ExifPayload BuildExifPayload(ExifEntryList& list, const ExifImageDescriptor& descriptor) {
  auto& entries = list.entries();
  std::erase_if(entries, [](const ExifEntry& e) { return !Writable(e); });
  const Layout layout(entries);

  ExifPayload result;
  auto thumbnail = EncodeThumbnail(descriptor);

  // Total size of the directories from IFD0 up to and including the given one, which is also where
  // the following one starts.
  auto extentsThrough = [&](IfdKind last) {
    std::size_t sum = 0;
    for (IfdKind kind : kLayoutOrder) {
      sum += layout.Extent(kind);
      if (kind == last) break;
    }
    return sum;
  };
  // Asked again on every round below: once the last IFD1 entry is dropped, IFD1 no longer counts.
  auto placeIfd1 = [&] { return thumbnail.has_value() && layout.Has(IfdKind::Ifd1); };
  // Every directory, with its data, ends before the thumbnail's place.
  while (kIfd0At + extentsThrough(placeIfd1() ? IfdKind::Ifd1 : IfdKind::MakerNote) >
         kPayloadThumbnailAt)
    DropLargest(entries);

  // The 8 is the TIFF header. If IFD0 takes 100 bytes, the Exif directory starts at TIFF offset
  // 108, payload offset 114.
  const auto tiffOffset = [](std::size_t extents) {
    return static_cast<std::uint32_t>(8 + extents);
  };
  list.SetData(IfdKind::Ifd0, tiff::kExifIfdPointer,
               LE32(tiffOffset(extentsThrough(IfdKind::Ifd0))));
  list.SetData(IfdKind::Exif, tiff::kInteropIfdPointer,
               LE32(tiffOffset(extentsThrough(IfdKind::Exif))));
  // The maker note's pointer leads to its header, and its count is the extent with that header
  // included.
  list.SetDataAndCount(IfdKind::Exif, tiff::kMakerNote,
                       LE32(tiffOffset(extentsThrough(IfdKind::Interop))),
                       static_cast<std::uint32_t>(layout.Extent(IfdKind::MakerNote)));
  const bool withIfd1 = placeIfd1();
  if (withIfd1) {
    list.SetData(IfdKind::Ifd1, tiff::kJpegInterchangeFormat, LE32(kThumbnailTiffOffset));
    list.SetData(IfdKind::Ifd1, tiff::kJpegInterchangeFormatLength,
                 LE32(static_cast<std::uint32_t>(thumbnail->jpeg.size())));
  }

  PayloadWriter out;
  static constexpr std::uint8_t kHeader[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  out.Put(kHeader);
  // Without IFD1 the chain ends at IFD0.
  if (layout.Has(IfdKind::Ifd0))
    out.Directory(layout, IfdKind::Ifd0,
                  withIfd1 ? tiffOffset(extentsThrough(IfdKind::MakerNote)) : 0);
  // A directory without entries has extent 0, so skipping it leaves the later offsets right.
  for (IfdKind kind : {IfdKind::Exif, IfdKind::Interop, IfdKind::MakerNote})
    if (layout.Has(kind)) out.Directory(layout, kind, 0);
  if (withIfd1) {
    out.Directory(layout, IfdKind::Ifd1, 0);
    // The gap up to the thumbnail is filled with 0xFF; the loop above made sure the directories
    // end by here.
    out.FillTo(kPayloadThumbnailAt, 0xFF);
    out.Put(thumbnail->jpeg);
    result.thumbnailLength = thumbnail->jpeg.size();
    result.thumbnailQuality = thumbnail->quality;
  }

  const auto& screennail = descriptor.screennail;
  // The room is 65533 - 9290 - 2 - 432 = 55809 bytes after the stream's own SOI, so a screennail
  // of up to 55811 bytes fits.
  if (screennail.size() >= 2 &&
      screennail.size() - 2 <= kPayloadLimit - kPayloadScreennailAt - 2 - kScreennailTablesSize) {
    out.FillTo(kPayloadScreennailAt, 0xFF);
    PutScreennail(out, screennail);
    result.screennailEmbedded = true;
  }
  result.bytes = out.Finish();
  return result;
}

}  // namespace conveyor::formats
