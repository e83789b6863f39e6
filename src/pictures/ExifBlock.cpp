/*
 * Gathers picture metadata into four tag lists, main, Exif, GPS and interoperability, and writes
 * them out as one little-endian TIFF block. Entries come from the typed setters or are copied out
 * of an existing TIFF-structured file, and both ways end in Add, which keeps one entry per tag in
 * a list. Values are held as little-endian bytes whatever the source's order, so Tiff can lay them
 * down unchanged. A later call replaces an earlier one's tag, so values meant to override copied
 * ones must be set after CopyFromTiff.
 */
#include "pictures/ExifBlock.h"

#include <algorithm>

namespace conveyor::pictures {
namespace {

// One segment of a JPEG holds the record, with room to spare.
constexpr std::size_t kMaxRecord = 60 * 1024;
// The most bytes one value may take: Ascii cuts longer text to fit, while CopyFromTiff drops a
// longer value whole.
constexpr std::uint32_t kMaxValue = 4096;
constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
constexpr std::uint16_t kInteropPointer = 0xA005;

// Bytes in one element of a TIFF field type; 0 marks an unknown type, which CopyFromTiff skips.
int TypeSize(std::uint16_t type) {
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
// The size of each word a value is swapped in (a rational is two).
int WordSize(std::uint16_t type) {
  const int size = TypeSize(type);
  return type == 5 || type == 10 ? 4 : size;
}

// The first directory's tags that describe the picture, not its layout.
bool Descriptive(std::uint16_t tag) {
  switch (tag) {
    case 0x010E:
    case 0x010F:
    case 0x0110:
    case 0x0112:
    case 0x0131:
    case 0x0132:
    case 0x013B:
    case 0x8298:
      return true;
    default:
      return false;
  }
}
// Entries that point elsewhere in the file, or whose values make sense only
// with the maker's own reading.
bool Pointing(std::uint16_t tag) {
  return tag == 0x927C || tag == kInteropPointer || tag == kGpsPointer || tag == kExifPointer;
}

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

struct Reader {
  std::span<const std::uint8_t> file;
  bool little;
  bool Has(std::uint64_t at, std::uint64_t n) const {
    // Subtracting from the size, rather than adding at and n, keeps huge values from wrapping
    // round.
    return at <= file.size() && n <= file.size() - at;
  }
  // Does no bounds check, so callers ask Has first. Bytes 12 34 (hex) read as 0x3412 when little,
  // 0x1234 otherwise.
  std::uint32_t Get(std::uint64_t at, int bytes) const {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
      v |= std::uint32_t{file[at + static_cast<std::uint64_t>(i)]}
           << (8 * (little ? i : bytes - 1 - i));
    return v;
  }
};

}  // namespace

void ExifBlock::Add(Ifd ifd, Entry entry) {
  std::vector<Entry>& list = List(ifd);
  std::erase_if(list, [&](const Entry& e) { return e.tag == entry.tag; });
  list.push_back(std::move(entry));
}

bool ExifBlock::Has(Ifd ifd, std::uint16_t tag) const {
  const std::vector<Entry>& list = List(ifd);
  return std::any_of(list.begin(), list.end(), [&](const Entry& e) { return e.tag == tag; });
}

void ExifBlock::Ascii(Ifd ifd, std::uint16_t tag, std::string_view text) {
  // Stops at the first zero byte or at 4095 bytes, which leaves room for the terminator that count
  // includes.
  text = text.substr(0, std::min<std::size_t>(text.find('\0'), kMaxValue - 1));
  if (text.empty()) return;
  std::vector<std::uint8_t> value(text.begin(), text.end());
  value.push_back(0);
  const auto count = static_cast<std::uint32_t>(value.size());
  Add(ifd, {tag, 2, count, std::move(value)});
}

void ExifBlock::Short(Ifd ifd, std::uint16_t tag, std::uint16_t value) {
  std::vector<std::uint8_t> bytes;
  Put16(bytes, value);
  Add(ifd, {tag, 3, 1, std::move(bytes)});
}

void ExifBlock::Rational(Ifd ifd, std::uint16_t tag, std::uint32_t numerator,
                         std::uint32_t denominator) {
  if (denominator == 0) return;
  std::vector<std::uint8_t> bytes;
  Put32(bytes, numerator);
  Put32(bytes, denominator);
  Add(ifd, {tag, 5, 1, std::move(bytes)});
}

void ExifBlock::CopyFromTiff(std::span<const std::uint8_t> file) {
  if (file.size() < 8 || !(file[0] == file[1] && (file[0] == 'I' || file[0] == 'M'))) return;
  const Reader r{file, file[0] == 'I'};
  // 0 means no such directory, since offset 0 is the file's header.
  std::uint32_t exifAt = 0, gpsAt = 0, interopAt = 0;
  const auto walk = [&](std::uint32_t at, Ifd ifd) {
    if (!r.Has(at, 2)) return;
    const std::uint32_t count = r.Get(at, 2);
    for (std::uint32_t i = 0; i < count && i < 1024; ++i) {
      const std::uint64_t entry = at + 2 + std::uint64_t{i} * 12;
      if (!r.Has(entry, 12)) return;
      const auto tag = static_cast<std::uint16_t>(r.Get(entry, 2));
      const auto type = static_cast<std::uint16_t>(r.Get(entry + 2, 2));
      const std::uint32_t n = r.Get(entry + 4, 4);
      if (ifd == Ifd::kMain && tag == kExifPointer) exifAt = r.Get(entry + 8, 4);
      if (ifd == Ifd::kMain && tag == kGpsPointer) gpsAt = r.Get(entry + 8, 4);
      if (ifd == Ifd::kExif && tag == kInteropPointer) interopAt = r.Get(entry + 8, 4);
      // Pointers are noted above but not copied: their offsets hold only in the source file, and
      // Tiff makes its own.
      if (ifd == Ifd::kMain ? !Descriptive(tag) : Pointing(tag)) continue;
      const int size = TypeSize(type);
      // Dividing the limit avoids overflow in n * size: for rationals of 8 bytes, up to 512 pass
      // and 513 are skipped.
      if (size == 0 || n == 0 || n > kMaxValue / static_cast<std::uint32_t>(size)) continue;
      const std::uint64_t bytes = std::uint64_t{n} * static_cast<std::uint64_t>(size);
      // A value of up to 4 bytes sits in the entry itself; a longer one is found at the offset
      // stored there. Two shorts are inline, three are not.
      const std::uint64_t from = bytes <= 4 ? entry + 8 : r.Get(entry + 8, 4);
      if (!r.Has(from, bytes)) continue;
      std::vector<std::uint8_t> value(bytes);
      const int word = WordSize(type);
      // Big-endian input is reversed word by word, so a rational keeps its numerator before its
      // denominator.
      for (std::uint64_t w = 0; w < bytes; w += static_cast<std::uint64_t>(word))
        for (int b = 0; b < word; ++b)
          value[w + static_cast<std::uint64_t>(b)] =
              r.little ? file[from + w + static_cast<std::uint64_t>(b)]
                       : file[from + w + static_cast<std::uint64_t>(word - 1 - b)];
      Add(ifd, {tag, type, n, std::move(value)});
    }
  };
  // The main directory goes first because it yields the Exif and GPS offsets, and Exif must
  // precede interoperability for the same reason.
  walk(r.Get(4, 4), Ifd::kMain);
  if (exifAt != 0) walk(exifAt, Ifd::kExif);
  if (gpsAt != 0) walk(gpsAt, Ifd::kGps);
  if (interopAt != 0) walk(interopAt, Ifd::kInterop);
}

std::vector<std::uint8_t> ExifBlock::Tiff() const {
  const std::vector<Entry>& gps = List(Ifd::kGps);
  const std::vector<Entry>& interop = List(Ifd::kInterop);
  std::vector<Entry> exif = List(Ifd::kExif);
  // Added before the main list is checked, so interoperability entries alone still bring an Exif
  // directory and the pointer to it. The zeros are overwritten by point.
  if (!interop.empty()) exif.push_back({kInteropPointer, 4, 1, {0, 0, 0, 0}});
  std::vector<Entry> main = List(Ifd::kMain);
  if (!exif.empty()) main.push_back({kExifPointer, 4, 1, {0, 0, 0, 0}});
  if (!gps.empty()) main.push_back({kGpsPointer, 4, 1, {0, 0, 0, 0}});
  if (main.empty()) return {};
  std::vector<std::uint8_t> out{'I', 'I', 42, 0};
  Put32(out, 8);
  // Where each pointer's value lies, filled in when its directory is laid.
  std::size_t exifPointer = 0, gpsPointer = 0, interopPointer = 0;
  // A directory, its next-directory link 0, then the values that do not
  // fit their entries.
  const auto write = [&](std::vector<Entry> list) {
    // TIFF wants a directory's entries in ascending tag order.
    std::sort(list.begin(), list.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // Where this directory's tail will start, counted from the TIFF header: after the 8-byte
    // header, one entry gives 8 + 2 + 12 + 4 = 26.
    const std::size_t values = out.size() + 2 + list.size() * 12 + 4;
    Put16(out, static_cast<std::uint32_t>(list.size()));
    std::vector<std::uint8_t> tail;
    for (const Entry& e : list) {
      Put16(out, e.tag);
      Put16(out, e.type);
      Put32(out, e.count);
      if (e.tag == kExifPointer) exifPointer = out.size();
      if (e.tag == kGpsPointer) gpsPointer = out.size();
      if (e.tag == kInteropPointer) interopPointer = out.size();
      if (e.value.size() <= 4) {
        std::vector<std::uint8_t> inline4 = e.value;
        inline4.resize(4, 0);
        out.insert(out.end(), inline4.begin(), inline4.end());
      } else {
        Put32(out, static_cast<std::uint32_t>(values + tail.size()));
        tail.insert(tail.end(), e.value.begin(), e.value.end());
        // Padding keeps later values and directories at even offsets, as TIFF requires.
        if (tail.size() % 2 != 0) tail.push_back(0);
      }
    }
    Put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
  };
  // Stores the current end of the output as the offset, so it must run right before the write of
  // the directory it points to, and after the one holding the pointer.
  const auto point = [&](std::size_t pointer) {
    const auto at = static_cast<std::uint32_t>(out.size());
    for (int b = 0; b < 4; ++b)
      out[pointer + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(at >> (8 * b));
  };
  write(main);
  if (!exif.empty()) {
    point(exifPointer);
    write(exif);
  }
  if (!interop.empty()) {
    point(interopPointer);
    write(interop);
  }
  if (!gps.empty()) {
    point(gpsPointer);
    write(gps);
  }
  // An oversized record is given up whole, with the same empty result as having no entries.
  if (out.size() > kMaxRecord) return {};
  return out;
}

}  // namespace conveyor::pictures
