/*
 * Saves recorded samples as a numbered WAVE file, writing the complete content under a temporary
 * file first and then trying names in rising order until one is free.
 */
#include "sound/RecordedMemo.h"

#include <cerrno>
#include <cstdio>

#include "files/SafeFiles.h"
#include "sound/SoundMemo.h"

namespace conveyor::sound {

std::expected<std::filesystem::path, int> SaveRecording(const std::filesystem::path& folder,
                                                        std::span<const std::uint8_t> samples) {
  auto opened = files::OpenFolder(folder);
  if (!opened) return std::unexpected(opened.error());
  auto file = files::NewFile::Create(opened->get(), "memo", "wav");
  if (!file) return std::unexpected(file.error());
  const std::vector<std::uint8_t> bytes = WaveFileBytes(samples, kMemoFormat);
  if (const int written = files::WriteAll(file->fd(), bytes.data(), bytes.size()); written != 0)
    return std::unexpected(written);
  for (unsigned number = 1; number <= kMaxRecordingNumber; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "memo%04u.wav", number);
    const int published = file->Publish(name);
    if (published == 0) return folder / name;
    // Only a name already taken moves on to the next number. Another error would most likely
    // repeat for each name, so it is returned at once.
    if (published != EEXIST) return std::unexpected(published);
  }
  return std::unexpected(EEXIST);
}

}  // namespace conveyor::sound
