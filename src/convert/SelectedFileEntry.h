#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "convert/SizeTag.h"

namespace conveyor::convert {

// Which mark a row of the Selected Files List shows, by bitmap number.
enum class SoundMark : int {
  NoSound = 306,
  SoundAttached = 307,
  SoundDimmed = 308,  // attached, while the window is busy: the batch takes these
};

// One entry of the Selected Files List: the unit of work of a batch.
struct SelectedFileEntry {
  std::filesystem::path sourcePath;
  SizeTag sizeTag = 0;
  std::filesystem::path soundPath;  // empty: no memo
  SoundMark soundMark = SoundMark::NoSound;
};

// The list refuses an entry once it holds more than 1000, so at most 1001.
inline constexpr std::size_t kMaxListEntries = 1001;

inline constexpr SizeTag kTag640x480 = 0x028001E0;
inline constexpr SizeTag kTagAutomatic = 0x064004B0;  // 1600 x 1200
inline constexpr SizeTag kTag2048x1536 = 0x08000600;

// The four-character prefix a row shows for a size ("[V] ", "[A] ", "[S] "),
// empty for sizes outside the table.
std::string_view SizePrefix(SizeTag tag);

}  // namespace conveyor::convert
