#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace conveyor::formats {

// Picture files that today's phones, browsers and screenshot tools write,
// decoded by the picture module rather than by our own readers.
enum class StillFormat : int { kNone = 0, kPng, kWebp, kHeif, kAvif, kJxl, kTiff, kRaw };

namespace still_detail {
inline bool At(std::span<const std::uint8_t> head, std::size_t offset, std::string_view text) {
  return head.size() >= offset + text.size() &&
         std::memcmp(head.data() + offset, text.data(), text.size()) == 0;
}
}  // namespace still_detail

// Each of them by a file's first bytes; never by its name.
inline bool IsPngHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "\x89PNG\r\n\x1A\n");
}
inline bool IsWebpHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "RIFF") && still_detail::At(head, 8, "WEBP");
}
// An ISO base media file whose brands name a still image (HEIC, AVIF and
// other HEIF pictures all carry "mif1" or a brand of their own); at least
// 32 bytes, as its brands follow its box header.
inline bool IsHeifHead(std::span<const std::uint8_t> head) {
  if (!still_detail::At(head, 4, "ftyp") || head.size() < 16) return false;
  const std::uint32_t boxSize = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                std::uint32_t{head[2]} << 8 | head[3];
  const std::size_t end = std::min<std::size_t>(head.size(), boxSize);
  for (std::size_t brand = 8; brand + 4 <= end; brand += 4) {
    if (brand == 12) continue;  // the minor version
    for (const std::string_view still :
         {"mif1", "msf1", "heic", "heix", "heim", "heis", "hevc", "hevx", "avif", "avis"})
      if (still_detail::At(head, brand, still)) return true;
  }
  return false;
}

// A HEIF whose pictures are AV1 (AVIF): its brands name "avif" (a still)
// or "avis" (a sequence). libheif reads it as any HEIF; it is told apart
// so that the user reads its own name.
inline bool IsAvifHead(std::span<const std::uint8_t> head) {
  if (!IsHeifHead(head)) return false;
  const std::uint32_t boxSize = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                std::uint32_t{head[2]} << 8 | head[3];
  const std::size_t end = std::min<std::size_t>(head.size(), boxSize);
  for (std::size_t brand = 8; brand + 4 <= end; brand += 4)
    if (brand != 12 &&
        (still_detail::At(head, brand, "avif") || still_detail::At(head, brand, "avis")))
      return true;
  return false;
}
// JPEG XL: a bare codestream (FF 0A) or the container's signature box.
inline bool IsJxlHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, "\xFF\x0A") ||
         still_detail::At(head, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
}

// A TIFF file of either byte order (scanners and editors write them; so do
// cameras, for their raw files: IsRawHead tells those first).
inline bool IsTiffHead(std::span<const std::uint8_t> head) {
  return still_detail::At(head, 0, std::string_view("II*\0", 4)) ||
         still_detail::At(head, 0, std::string_view("MM\0*", 4));
}

namespace still_detail {
inline std::uint32_t Word(std::span<const std::uint8_t> head, std::size_t at, bool little,
                          int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value |= std::uint32_t{head[at + static_cast<std::size_t>(i)]}
             << (8 * (little ? i : bytes - 1 - i));
  return value;
}
// Whether the TIFF's first directory, where it lies within `head`, holds a
// tag only a camera's raw file has: DNGVersion, or a colour filter array
// or linear raw photometric interpretation.
inline bool FirstIfdIsRaw(std::span<const std::uint8_t> head) {
  if (head.size() < 8) return false;
  const bool little = head[0] == 'I';
  const std::uint32_t ifd = Word(head, 4, little, 4);
  if (ifd < 8 || ifd > head.size() - 2) return false;
  const std::uint32_t count = Word(head, ifd, little, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + std::size_t{i} * 12;
    if (entry + 12 > head.size()) return false;
    const std::uint32_t tag = Word(head, entry, little, 2);
    if (tag == 0xC612) return true;  // DNGVersion
    if (tag == 0x0106) {             // PhotometricInterpretation
      const std::uint32_t photometric = Word(head, entry + 8, little, 2);
      if (photometric == 32803 || photometric == 34892) return true;
    }
  }
  return false;
}
}  // namespace still_detail

// A camera's raw file by its first bytes: the makers' own signatures (Fuji,
// Olympus, Panasonic, Canon's CR2 and CR3, Minolta, Sigma) and a TIFF whose
// first directory is a raw one (DNG). A maker's TIFF-like raw whose head
// does not tell (a NEF's first directory is a small RGB thumbnail) is told
// when the TIFF is opened.
inline bool IsRawHead(std::span<const std::uint8_t> head) {
  using still_detail::At;
  if (At(head, 0, "FUJIFILMCCD-RAW") || At(head, 0, "IIRO") || At(head, 0, "IIRS") ||
      At(head, 0, "MMOR") || At(head, 0, std::string_view("IIU\0", 4)) ||
      At(head, 0, std::string_view("\0MRM", 4)) || At(head, 0, "FOVb") ||
      At(head, 6, "HEAPCCDR") || (At(head, 4, "ftyp") && At(head, 8, "crx ")))
    return true;
  if (!IsTiffHead(head)) return false;
  if (At(head, 8, std::string_view("CR\2\0", 4))) return true;
  return still_detail::FirstIfdIsRaw(head);
}

// Which of them a file is, by its first bytes.
inline StillFormat StillFormatOf(std::span<const std::uint8_t> head) {
  if (IsPngHead(head)) return StillFormat::kPng;
  if (IsWebpHead(head)) return StillFormat::kWebp;
  if (IsAvifHead(head)) return StillFormat::kAvif;
  if (IsHeifHead(head)) return StillFormat::kHeif;
  if (IsJxlHead(head)) return StillFormat::kJxl;
  if (IsRawHead(head)) return StillFormat::kRaw;
  if (IsTiffHead(head)) return StillFormat::kTiff;
  return StillFormat::kNone;
}

inline const char* StillFormatName(StillFormat format) {
  switch (format) {
    case StillFormat::kPng:
      return "PNG";
    case StillFormat::kWebp:
      return "WebP";
    case StillFormat::kHeif:
      return "HEIF";
    case StillFormat::kAvif:
      return "AVIF";
    case StillFormat::kJxl:
      return "JPEG XL";
    case StillFormat::kTiff:
      return "TIFF";
    case StillFormat::kRaw:
      return "camera RAW";
    default:
      return "";
  }
}

}  // namespace conveyor::formats
