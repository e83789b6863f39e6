#pragma once

// What each source format's decoder file offers the table of formats.

#include <cstdint>
#include <span>

#include "formats/BmpDecoder.h"
#include "formats/StillFormat.h"
#include "imaging/SourceDecoder.h"
#include "imaging/StillPictures.h"

namespace conveyor::formats {
class JpegDecoder;
}

namespace conveyor::imaging::decoders {

bool IsBmp(std::span<const std::uint8_t> head);
// The imaging code a bitmap's refusal is said with.
int BmpErrorCode(formats::BmpError error);
int ReadBmp(SourceFile& file);
OpenedDecoder OpenBmp(SourceFile& file);

bool IsJpeg(std::span<const std::uint8_t> head);
int ReadJpeg(SourceFile& file);
OpenedDecoder OpenJpeg(SourceFile& file);

// PNG, WebP, HEIF, AVIF and JPEG XL, through the picture module: read whole.
bool IsPng(std::span<const std::uint8_t> head);
bool IsWebp(std::span<const std::uint8_t> head);
bool IsHeif(std::span<const std::uint8_t> head);
int ReadStill(SourceFile& file);
OpenedDecoder OpenPng(SourceFile& file);
OpenedDecoder OpenWebp(SourceFile& file);
OpenedDecoder OpenHeif(SourceFile& file);
bool IsAvif(std::span<const std::uint8_t> head);
OpenedDecoder OpenAvif(SourceFile& file);
bool IsJxl(std::span<const std::uint8_t> head);
OpenedDecoder OpenJxl(SourceFile& file);
// Any of them, by the module's number for its format.
OpenedDecoder OpenStill(SourceFile& file, formats::StillFormat format);

// TIFF and camera raws, through the picture module too: read whole. A TIFF
// that turns out to be a raw (a NEF's first directory is a thumbnail) is
// opened as one.
bool IsTiff(std::span<const std::uint8_t> head);
bool IsRaw(std::span<const std::uint8_t> head);
OpenedDecoder OpenTiff(SourceFile& file);
OpenedDecoder OpenRaw(SourceFile& file);

// The Exif record the picture module holds for `handle`, loaded into
// `reader`; 0 when there is none.
std::uint32_t LoadModuleExif(const pictures::ModuleApi& api, void* handle,
                             formats::IfdReader& reader);
// A JPEG's rows handed to `sink`, each first converted by `colour` when
// there is one (a JPEG's own profile, or a raw's preview's).
bool DecodeJpegRows(formats::JpegDecoder& decoder, int scale, const JpegColour* colour,
                    const RowSink& sink, const Progress& progress);

}  // namespace conveyor::imaging::decoders
