#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>

namespace conveyor::formats {

// What the first bytes of a picture file say it is.
enum class PictureKind : int {
  Unknown = 0,      // not recognised, unreadable, or too short to tell
  Bitmap = 1,       // "BM" with a 40-byte BITMAPINFOHEADER
  Baseline = 2,     // a JPEG whose walk reached SOF0
  Progressive = 3,  // a JPEG whose walk reached SOF2
};

// Walks the file as 2-byte words from offset 0, skipping JPEG segments by
// their lengths, until a start-of-frame or a bitmap header decides. Pixels
// are never decoded. A file that cannot be opened, or that ends before a
// decision, is Unknown.
PictureKind ProbePictureFile(const std::filesystem::path& path);

// The same walk over a file's bytes in memory.
PictureKind ProbePictureBytes(std::span<const std::uint8_t> bytes);

// The same walk over an open stream, from its current position; the stream
// is left open. Exposed for in-memory streams (tests, fuzzing).
PictureKind ProbePictureStream(std::FILE* stream);

}  // namespace conveyor::formats
