#pragma once

// Picture files written by path, for tests and benchmarks only: the
// program itself writes every file through a descriptor it created
// (files/SafeFiles), never by a name another user could redirect.

#include <filesystem>

#include "formats/JpegWriter.h"
#include "imaging/Picture.h"

namespace conveyor::test {

// The bytes formats::WriteJpeg makes, written to `path` (replacing any file
// there). True only when the whole file was written; on any failure no file
// is left at `path`.
bool WriteJpegFile(const std::filesystem::path& path, const formats::RgbPicture& picture,
                   const formats::JpegMarker& marker, int quality);

// A 24-bit BMP file (BITMAPINFOHEADER, bottom-up rows padded to 4 bytes).
// 0 or an ImagingCode; nothing is left behind on failure.
int SaveBmpFile(const std::filesystem::path& path, const imaging::Picture& picture);

}  // namespace conveyor::test
