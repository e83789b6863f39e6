#include "formats/PictureProbe.h"

#include <cstdint>

#include "formats/Streams.h"

namespace conveyor::formats {
namespace {

bool ReadWord(std::FILE* stream, std::uint8_t (&word)[2]) {
  return std::fread(word, 1, 2, stream) == 2;
}

// Markers whose segment carries a 2-byte length that the walk skips over:
// SOF1, SOF3..SOF15 with DHT/JPG/DAC, RST0..7, SOS..APP15, JPG0, JPG13, COM.
// SOF0, SOF2, SOI and EOI are decided elsewhere.
bool IsLengthBearing(std::uint8_t code) {
  return code == 0xC1 || (code >= 0xC3 && code <= 0xCF) || (code >= 0xD0 && code <= 0xD7) ||
         (code >= 0xDA && code <= 0xEF) || code == 0xF0 || code == 0xFD || code == 0xFE;
}

constexpr long kBitmapHeaderSizeCount = 16;  // bytes read through offset 15

}  // namespace

PictureKind ProbePictureStream(std::FILE* stream) {
  PictureKind result = PictureKind::Unknown;
  long count = 0;
  std::uint8_t word[2];
  for (;;) {
    if (!ReadWord(stream, word)) return PictureKind::Unknown;
    count += 2;
    if (word[0] == 0xFF) {
      const std::uint8_t code = word[1];
      if (code == 0xC0) return PictureKind::Baseline;
      if (code == 0xC2) return PictureKind::Progressive;
      if (code == 0xD8 || code == 0xD9) continue;
      if (IsLengthBearing(code)) {
        std::uint8_t length_bytes[2];
        if (!ReadWord(stream, length_bytes)) return PictureKind::Unknown;
        const auto length = static_cast<std::uint16_t>(length_bytes[0] << 8 | length_bytes[1]);
        // Done on 16 bits: a length below 2 wraps to a skip of 65,534 or
        // 65,535 bytes, and the walk goes on from there.
        const auto skip = static_cast<std::uint16_t>(length - 2);
        count += length;
        if (std::fseek(stream, skip, SEEK_CUR) != 0) return PictureKind::Unknown;
        continue;
      }
    } else if (word[0] == 0x42 && word[1] == 0x4D) {  // "BM"
      result = PictureKind::Bitmap;
    }
    if (result != PictureKind::Bitmap || count > kBitmapHeaderSizeCount)
      return PictureKind::Unknown;
    if (count == kBitmapHeaderSizeCount && word[0] == 0x28 && word[1] == 0x00) {
      // Low half of the information header's size is 40; the high half
      // must be zero.
      std::uint8_t high[2];
      if (ReadWord(stream, high) && high[0] == 0 && high[1] == 0) return PictureKind::Bitmap;
      return PictureKind::Unknown;
    }
  }
}

PictureKind ProbePictureFile(const std::filesystem::path& path) {
  const Stream stream = OpenFileStream(path);
  return stream ? ProbePictureStream(stream.get()) : PictureKind::Unknown;
}

PictureKind ProbePictureBytes(std::span<const std::uint8_t> bytes) {
  const Stream stream = OpenBytesStream(bytes);
  return stream ? ProbePictureStream(stream.get()) : PictureKind::Unknown;
}

}  // namespace conveyor::formats
