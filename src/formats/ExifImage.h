#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/ExifImageDescriptor.h"
#include "formats/IfdReader.h"

namespace conveyor::formats {

// Carries one converted picture to its file: the descriptor with the tags
// to write, and the Exif reader of the current source picture. One object
// serves every picture of every batch.
class ExifImage {
 public:
  ExifImageDescriptor& descriptor() { return descriptor_; }
  const ExifImageDescriptor& descriptor() const { return descriptor_; }

  void AddEntry(IfdKind directory, std::uint16_t tag, std::span<const std::uint8_t> data,
                std::uint16_t type, std::uint32_t count, EntryOrigin origin = EntryOrigin::Writer) {
    descriptor_.entries.Add(directory, tag, data, type, count, origin);
  }

  // The Exif data of `sourcePath`, or null when it has none. The same path
  // asked twice is loaded once; the reader stays valid until another path is
  // asked for or the object goes.
  const IfdReader* GetReader(const std::filesystem::path& sourcePath);
  // Takes a reader already loaded from `sourcePath` (elsewhere, ahead of
  // time) as the one GetReader gives for that path; an empty one means the
  // file has no Exif data.
  void AdoptReader(const std::filesystem::path& sourcePath, std::unique_ptr<IfdReader> reader);

  // Builds the payload, writes the destination file and empties the entry
  // list (also on failure). The screennail is consumed.
  bool Write();

 private:
  ExifImageDescriptor descriptor_;
  std::unique_ptr<IfdReader> reader_;
  std::filesystem::path readerPath_;
};

}  // namespace conveyor::formats
