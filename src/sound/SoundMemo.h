#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sound/RiffTypes.h"

namespace conveyor::sound {

// The texts of a camera sound file's INFO and exif lists, byte for byte.
struct DcfSoundInfo {
  std::array<char, 16> title{};    // "INAM": 15 spaces and a 0
  std::array<char, 11> created{};  // "ICRD": "YYYY-MM-DD" and a 0
  std::array<char, 4> version{};   // "ever": "0201"
  std::array<char, 13> related{};  // "erel": "MMDDnnnn.jpg" and a 0
  std::array<char, 13> time{};     // "etim": "hh:mm:ss.000" and a 0
  std::array<char, 18> maker{};    // "ecor": "TAMRA KORVI CORP." and a 0
  std::array<char, 6> model{};     // "emdl": "krv01" and a 0
};

// The record for picture `number` of a batch that started at `batchTime`.
DcfSoundInfo MakeDcfSoundInfo(const std::tm& batchTime, unsigned number);

inline constexpr int kMemoRate = 8000;
inline constexpr int kMaxTaps = 1024;

// Resamples 16-bit samples from `inputRate` to 8000 per second with the
// windowed-sinc filter of a 64-sample width in 32.32 fixed point. Empty
// when the rate needs more than 1024 taps (below 516 per second).
std::optional<std::vector<std::int16_t>> ResampleTo8000(std::span<const std::int16_t> input,
                                                        std::uint32_t inputRate);

// The 101-tap post filter every memo goes through: the first 101 outputs
// are 0, the rest a 16-bit truncating accumulation.
std::vector<std::int16_t> PostFilter(std::span<const std::int16_t> input);

// Reads a PCM WAVE file and writes it as a plain memo (8000 Hz, mono,
// 8 bits, at most `maxSeconds`). 0 success; 1 the source cannot be read,
// has no "fmt "/"data" chunks, or a format the converter does not take
// (sample widths other than 8 and 16, 0 channels, a 0 rate, rates below
// 516 per second); 2 writing failed (no file is left then).
int ConvertSoundMemo(const std::filesystem::path& destination, const std::filesystem::path& source,
                     int maxSeconds);

// The plain memo ConvertSoundMemo writes, as the bytes of a WAVE file:
// 0, or 1 as ConvertSoundMemo says.
int MakePlainMemo(const std::filesystem::path& source, int maxSeconds,
                  std::vector<std::uint8_t>& wave);

// Why `source` cannot become a memo, in plain words ("it is a folder",
// "its samples are IEEE floating point, not plain PCM", ...), or nothing:
// a PCM WAVE file that ConvertSoundMemo takes, by the same rules, checked
// on the headers alone.
std::optional<std::string> MemoProblem(const std::filesystem::path& source);

// The camera keeps this much of a memo; a longer recording is cut.
inline constexpr int kCameraMemoSeconds = 10;
// How long the recording in a PCM WAVE file lasts, or nothing when its
// chunks cannot be read.
std::optional<double> RecordingSeconds(const std::filesystem::path& source);

// A 44-byte-header WAVE file. False (and no file) when writing fails.
bool WriteWaveFile(const std::filesystem::path& path, std::span<const std::uint8_t> samples,
                   const WaveFormat& format);

// Rewrites a plain memo into the camera layout: INFO list, exif list and
// samples padded with 0x7F to 3, 5 or 10 seconds. 0 success, 2 failure.
// The new file replaces the old one in one rename, so a failure leaves the
// plain memo as it was.
int AddDcfSoundChunks(const std::filesystem::path& path, const DcfSoundInfo& info);
// The same on the bytes of a plain memo; nothing when they are not one.
std::optional<std::vector<std::uint8_t>> WithDcfSoundChunks(std::span<const std::uint8_t> wave,
                                                            const DcfSoundInfo& info);
// The bytes of a 44-byte-header WAVE file.
std::vector<std::uint8_t> WaveFileBytes(std::span<const std::uint8_t> samples,
                                        const WaveFormat& format);

// Both steps, written into `fd` (a new file of ours): 0; 1 the source
// cannot be a memo (as ConvertSoundMemo); 2 writing failed.
int WriteCameraSound(int fd, const std::filesystem::path& source, int maxSeconds,
                     const DcfSoundInfo& info);

}  // namespace conveyor::sound
