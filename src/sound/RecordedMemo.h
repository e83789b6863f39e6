#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

namespace conveyor::sound {

// The highest number a recording's name takes (memo9999.wav).
inline constexpr unsigned kMaxRecordingNumber = 9999;

// Saves 8000 Hz 8-bit mono samples as a WAVE file of `folder` under the
// lowest free name memo0001.wav, memo0002.wav, ...: written whole into a new
// file of ours, then named without ever replacing a file, so a second run
// saving at the same time takes the next name. The path, or an errno
// (EEXIST when every name is taken).
std::expected<std::filesystem::path, int> SaveRecording(const std::filesystem::path& folder,
                                                        std::span<const std::uint8_t> samples);

}  // namespace conveyor::sound
