#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "formats/TiffTypes.h"

namespace conveyor::formats {

// Iteration state of IfdReader::Next and the entry it last returned.
struct IfdCursor {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;  // the 4-byte value field, little-endian
  // The entry's data inside the reader's block, little-endian: the value
  // field when the data fits there, else the data it points at. For
  // JPEGInterchangeFormat (0x201) of IFD1: from the thumbnail to the end of
  // the TIFF data. Valid while the reader lives.
  std::span<const std::uint8_t> data;
  IfdKind directory = IfdKind::None;  // None: start of the walk
  int index = -1;                     // stored position of the entry last returned in its directory
};

// Reads the Exif APP1 of a JPEG file into one block, turns the TIFF
// structures it visits into little-endian order in place, finds the six
// directories and hands out their entries. Nothing outside the block is
// ever read or written; every offset is checked against the TIFF data.
class IfdReader {
 public:
  // Returns the number of entries in the directories found; 0 when the file
  // has no usable Exif data (the reader then holds nothing).
  std::uint32_t Load(const std::filesystem::path& path);
  // The same from an open stream at its start (left open; none: nothing).
  std::uint32_t Load(std::FILE* stream);
  // The same from a file's bytes in memory.
  std::uint32_t Load(std::span<const std::uint8_t> bytes);

  // Fills `cursor` with the entry after the one it names and returns true;
  // false at the end of the walk. Start with a default cursor.
  bool Next(IfdCursor& cursor) const;

  // The APP1 segment: FF E1, its length, its identifier, then the TIFF data.
  std::span<const std::uint8_t> Block() const { return block_; }
  // The TIFF data (from the byte-order mark on), now little-endian.
  std::span<const std::uint8_t> TiffStart() const;

  bool Loaded() const { return !block_.empty(); }
  bool BigEndian() const { return bigEndian_; }
  // TIFF offset of a directory, when it was found.
  std::optional<std::size_t> DirectoryOffset(IfdKind kind) const;

 private:
  void Reset();
  std::span<std::uint8_t> Tiff();
  void SetDirectory(IfdKind kind, std::uint64_t offset);
  void Swap(std::size_t at, std::size_t width);
  void ConvertEntry(std::size_t at);
  void ParseDirectory(IfdKind kind);
  bool Valid(std::size_t entryAt) const;
  bool ValidForNext(std::size_t entryAt) const;
  std::uint16_t EntryCount(IfdKind kind) const;
  void Fill(IfdCursor& cursor, IfdKind kind, int index) const;

  std::vector<std::uint8_t> block_;
  bool bigEndian_ = false;
  std::array<std::optional<std::size_t>, kIfdKindCount> directories_;
  // Bytes already turned to little-endian: a structure reached twice (two
  // pointers to one directory, shared data) is converted once.
  std::vector<bool> converted_;
};

// IFD0's Orientation (0x0112), 1 to 8; 1 when there is none, it is not a
// SHORT, or its value is out of range.
int OrientationOf(const IfdReader* reader);

}  // namespace conveyor::formats
