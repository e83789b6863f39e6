/*
 * Picks the decoder for a source file by its leading bytes, opens it, and estimates the memory the
 * work will take. A constant table drives this: each row pairs a test of the head with a read
 * step, an open step and a size limit. OpenDecoder reads first, then matches the bytes held
 * against the table and lets the matching row build the decoder. DecodeWhole is the fallback for
 * decoders that only deliver rows, gathering them into one picture.
 */
#include <algorithm>
#include <new>

#include "imaging/SourceDecoder.h"
#include "imaging/decoders/Decoders.h"

namespace conveyor::imaging {
namespace {

// A format is its decoder's file and a row here.
constexpr DecoderEntry kDecoders[] = {
    {"JPEG", 0, decoders::IsJpeg, decoders::ReadJpeg, decoders::OpenJpeg},
    {"BMP", 0, decoders::IsBmp, decoders::ReadBmp, decoders::OpenBmp},
    {"PNG", SourceFile::kMaxStillBytes, decoders::IsPng, decoders::ReadStill, decoders::OpenPng},
    {"WebP", SourceFile::kMaxStillBytes, decoders::IsWebp, decoders::ReadStill, decoders::OpenWebp},
    {"HEIF", SourceFile::kMaxStillBytes, decoders::IsHeif, decoders::ReadStill, decoders::OpenHeif},
    {"AVIF", SourceFile::kMaxStillBytes, decoders::IsAvif, decoders::ReadStill, decoders::OpenAvif},
    {"JPEG XL", SourceFile::kMaxStillBytes, decoders::IsJxl, decoders::ReadStill,
     decoders::OpenJxl},
    {"camera RAW", SourceFile::kMaxStillBytes, decoders::IsRaw, decoders::ReadStill,
     decoders::OpenRaw},
    {"TIFF", SourceFile::kMaxStillBytes, decoders::IsTiff, decoders::ReadStill,
     decoders::OpenTiff},
};

}  // namespace

std::span<const DecoderEntry> SourceFormats() { return kDecoders; }

std::string SourceFormatNames() {
  std::string names;
  for (std::size_t i = 0; i < std::size(kDecoders); ++i) {
    // With nine rows, i = 8 is the last, so the text ends "camera RAW or TIFF" and commas part the
    // others.
    if (i > 0) names += i + 1 == std::size(kDecoders) ? " or " : ", ";
    names += kDecoders[i].name;
  }
  return names;
}

// The first row that accepts the head wins, so row order matters wherever two tests could accept
// the same bytes. Null when none does.
const DecoderEntry* SourceFormatOf(std::span<const std::uint8_t> head) {
  for (const DecoderEntry& entry : kDecoders)
    if (entry.sniff(head)) return &entry;
  return nullptr;
}

std::uint64_t BytesToHold(const SourceFile& file) {
  const DecoderEntry* entry = SourceFormatOf(file.Bytes());
  // A row with a limit has its file read whole, so its full length counts even while only the head
  // is held. A limit of 0 (JPEG, BMP) or a file over its limit counts just the bytes held.
  if (entry != nullptr && entry->maxFileBytes != 0 && file.Length() <= entry->maxFileBytes)
    return std::max<std::uint64_t>(file.Length(), file.Bytes().size());
  return file.Bytes().size();
}

std::uint64_t PictureNeed(const SourceFile& file, const SourceDecoder& decoder, int scale,
                          std::uint64_t output) {
  return file.Bytes().size() + decoder.DecodeNeed(scale) + output;
}

// The decoder may keep a reference to `file`, which must therefore outlive it.
OpenedDecoder OpenDecoder(SourceFile& file) {
  if (const int code = file.ReadForPicture(); code != kImagingOk) return std::unexpected(code);
  const DecoderEntry* entry = SourceFormatOf(file.Bytes());
  if (entry == nullptr) return std::unexpected(kErrorInvalidFormat);
  OpenedDecoder opened = entry->open(file);
  // A decoder that found another format inside (a TIFF that is a raw) has
  // named it already.
  if (opened && *(*opened)->info_.format == '\0') (*opened)->info_.format = entry->name;
  return opened;
}

std::expected<Picture, int> SourceDecoder::DecodeWhole(int scale, ColorRef background,
                                                       const Progress& progress) {
  Picture picture;
  picture.bitsPerPixel = info_.bitsPerPixel;
  // Decoders report a refused start with codes of their own (a bitmap's is kErrorCorrupt), so the
  // flag keeps the real reason and is tested before the code.
  bool noMemory = false;
  std::size_t rowBytes = 0;
  const int code = DecodeRows(scale, background,
                              {[&](int width, int height) {
                                 picture.width = width;
                                 picture.height = height;
                                 // Rows are packed without padding: 4000 pixels take 12000 bytes.
                                 // Widening before the multiplication keeps it out of int.
                                 rowBytes = static_cast<std::size_t>(width) * 3;
                                 try {
                                   picture.bgr.resize(rowBytes * static_cast<std::size_t>(height));
                                 } catch (const std::bad_alloc&) {
                                   noMemory = true;
                                   return false;
                                 }
                                 return true;
                               },
                               [&](int row, const std::uint8_t* bgr) {
                                 // A row number outside the picture is dropped, since copying it
                                 // would write beyond the buffer.
                                 if (row >= 0 && row < picture.height)
                                   std::copy_n(bgr, rowBytes, picture.row(row));
                               }},
                              progress);
  if (noMemory) return std::unexpected(kErrorNoMemory);
  // Rows already copied are discarded with the picture.
  if (code != kImagingOk) return std::unexpected(code);
  return picture;
}

}  // namespace conveyor::imaging
