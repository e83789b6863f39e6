#pragma once

#include <string_view>

namespace conveyor::app {

// The program's string table: every text shown to the user has a number.
// Returns an empty text for a number without a string.
std::string_view LoadString(int id);

// Numbers used by the core.
namespace strings {
inline constexpr int kProductName = 102;  // also every message box's caption
inline constexpr int kVersion = 103;
inline constexpr int kCameraModel = 104;
inline constexpr int kCompanionIni = 105;
inline constexpr int kSoftware = 206;  // the Exif Software tag
inline constexpr int kFileTypes = 510;
inline constexpr int kPrefix640 = 512;        // "[V] "
inline constexpr int kPrefixAutomatic = 513;  // "[A] "
inline constexpr int kPrefixLarge = 514;      // "[S] "
inline constexpr int kChooseFolder = 1001;
}  // namespace strings

}  // namespace conveyor::app
