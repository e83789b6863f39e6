#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace conveyor::cli {

enum class OnError { Ask, Skip, Stop };

struct ConvertOptions {
  std::optional<std::filesystem::path> destination;  // else PathSave
  std::optional<std::string> size;                   // else JpegSize
  OnError onError = OnError::Ask;
  bool yes = false;
  bool parents = false;               // make the destination's missing parents
  bool dcf = false;    // the destination is a card: write into its camera folder
  bool eject = false;  // eject the card written to once the batch is done
  int jobs = 0;                       // pictures prepared at once; 0: one per core
  std::vector<std::string> pictures;  // PICTURE or PICTURE=SOUND (a WAVE, M4A, Ogg, MP3, FLAC or AMR memo)
  std::filesystem::path profile;      // the settings profile
};

inline constexpr int kExitAllConverted = 0;
inline constexpr int kExitSomeNotConverted = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotEjected = 3;  // all converted, the card not ejected
inline constexpr int kExitStopped = 130;

// Parses a --size value: "640x480", "auto", "2048x1536", "copy" or WxH.
std::optional<unsigned> ParseSizeTag(const std::string& text);

// Runs `conveyor convert`: the batch of the Convert command over the
// pictures named on the command line. Returns the exit status.
int RunConvert(const ConvertOptions& options);

}  // namespace conveyor::cli
