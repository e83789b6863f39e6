// The sound memo path past chunk finding, over an arbitrary WAVE file held
// in memory: sample conversion, the resampler and post filter, the plain
// memo and the camera layout. Every way of making a camera file gives the
// same bytes, and what is made is a memo of the camera's format.
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "sound/SoundMemo.h"
#include "sound/WaveReader.h"

namespace {

namespace sound = conveyor::sound;

// A private folder for the writers that replace a file by rename; in memory
// where the system offers it.
struct WorkFolder {
  std::filesystem::path path;
  WorkFolder() {
    std::string base = std::filesystem::is_directory("/dev/shm")
                           ? std::string("/dev/shm")
                           : std::filesystem::temp_directory_path().string();
    base += "/conveyor-memo-fuzz-XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) std::abort();
    path = base;
  }
  ~WorkFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The resampler and post filter on the input's bytes as samples, at the
// rate its last four bytes give.
void CheckFilters(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint32_t rate = static_cast<std::uint32_t>(data[size - 4]) |
                             static_cast<std::uint32_t>(data[size - 3]) << 8 |
                             static_cast<std::uint32_t>(data[size - 2]) << 16 |
                             static_cast<std::uint32_t>(data[size - 1]) << 24;
  std::vector<std::int16_t> samples((size - 4) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const auto resampled = sound::ResampleTo8000(samples, rate);
  // Rates of 516 per second and up fit the filter's 1024 taps.
  if (resampled.has_value() != (rate >= 516)) __builtin_trap();
  if (resampled && resampled->size() != samples.size() * std::uint64_t{8000} / rate)
    __builtin_trap();
  const std::vector<std::int16_t> filtered = sound::PostFilter(samples);
  if (filtered.size() != samples.size()) __builtin_trap();
  for (std::size_t i = 0; i < filtered.size() && i < 101; ++i)
    if (filtered[i] != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile source("memo-source");
  static fuzz::MemoryFile camera("memo-camera");
  static WorkFolder work;
  CheckFilters(data, size);
  if (!source.Fill(data, size)) return 0;

  std::tm when{};
  when.tm_year = 124;
  when.tm_mon = 2;
  when.tm_mday = 9;
  const sound::DcfSoundInfo info =
      sound::MakeDcfSoundInfo(when, static_cast<unsigned>(size % 10000));
  constexpr int kSeconds = sound::kCameraMemoSeconds;

  // Camera layout straight from the input's bytes (the file need not be a memo).
  const std::span<const std::uint8_t> input(data, size);
  if (const auto chunked = sound::WithDcfSoundChunks(input, info)) {
    if (chunked->size() < size + 8 + 48 + 8 + 100 ||
        (chunked->at(4) | chunked->at(5) << 8 | chunked->at(6) << 16 |
         static_cast<std::uint32_t>(chunked->at(7)) << 24) != chunked->size() - 8)
      __builtin_trap();
  }

  // The plain memo, as ConvertSoundMemo writes it (MakePlainMemo and a
  // rename), and the camera file WriteCameraSound makes in one go.
  const std::filesystem::path memo = work.path / "memo.wav";
  const int converted = sound::ConvertSoundMemo(memo, source.path(), kSeconds);
  if (!camera.Clear()) return 0;
  const int written = sound::WriteCameraSound(camera.fd(), source.path(), kSeconds, info);
  if (converted != 0) {
    if (converted != 1 || written != 1) __builtin_trap();
    return 0;
  }
  const std::string plain = ReadFile(memo);
  const std::vector<std::uint8_t> wave(plain.begin(), plain.end());

  // The plain memo: 8000 Hz, mono, 8 bits, an even count, at most kSeconds.
  const auto chunks = sound::FindWaveChunks(wave);
  if (!chunks || chunks->dataOffset != 44 || chunks->dataLength != wave.size() - 44 ||
      chunks->dataLength % 2 != 0 || chunks->dataLength > std::size_t{8000} * kSeconds ||
      chunks->format.sampleRate != 8000 || chunks->format.channels != 1 ||
      chunks->format.bitsPerSample != 8)
    __builtin_trap();

  // The camera layout, three ways: on the bytes, on the file, into a descriptor.
  const auto expected = sound::WithDcfSoundChunks(wave, info);
  if (!expected || expected->size() < wave.size() + 164) __builtin_trap();
  const auto withChunks = sound::FindWaveChunks(*expected);
  if (!withChunks || withChunks->dataLength < 24'000 ||
      withChunks->dataOffset + withChunks->dataLength != expected->size())
    __builtin_trap();
  if (sound::AddDcfSoundChunks(memo, info) != 0 || ReadFile(memo) != Text(*expected))
    __builtin_trap();
  if (written != 0 || camera.Contents() != Text(*expected)) __builtin_trap();
  return 0;
}
