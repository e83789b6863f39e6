#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/IniProfile.h"

namespace conveyor::app {

// DebugMode bits.
inline constexpr int kDebugWriteAll = 0x001;
inline constexpr int kDebugStatusPerPicture = 0x010;
inline constexpr int kDebugStatusWithDestination = 0x020;
inline constexpr int kDebugStatusCapture = 0x040;

// Every persisted setting; fields are named after their profile keys.
struct AppSettings {
  // General
  int TabPage = 0;
  int Option = 0;
  int JpegQualityRes1 = 35;
  int JpegQualityRes2 = 25;
  int JpegQualityRes3 = 4;
  int JpegQualityThum = 10;
  int JpegBaseColor = 0x00FFFFFF;
  int JpegOption = 0;
  int DebugMode = 0;
  // Upload
  std::string TwainName;
  std::string TwainIni;
  std::string TwainPath;
  std::string PathSelect;
  std::string PathTemp;
  std::string PathSave;
  std::string Filter;
  int FileTypeIndex = 0;
  int CehckSeve = 0;
  int CehckViewMode = 1;
  int JpegSize = 0x028001E0;
  int JpegSizeThum = 0x0050003C;
  std::string SoundFolder;  // where a memo was last picked from
  // The source browser's folders used last, most recent first, in one line
  // (window::ParseRecentFolders reads it).
  std::string RecentFolders;
  // The convert page's column widths as the user left them (File Name,
  // Folder, Selected Files List, the size, sound and preview column), as
  // "w,w,w,w"; the window reads anything else as its default shares.
  std::string ConvertColumns;
  // Capture
  int Hotkey = 0x74;
  int HotkeyModifiers = 0;
  std::string PathCapture;
  int CaptureArea = 0;
  int CaptureClipboard = 0;
  // The capture page's: Folder, File Name, the capture settings ("w,w,w").
  std::string CaptureColumns;

  bool operator==(const AppSettings&) const = default;
};

// What loading needs to know about the machine.
struct SettingsEnvironment {
  std::filesystem::path programFolder;         // the executable's folder
  std::filesystem::path privateFolder;         // the enlarging and picture modules
  std::filesystem::path helperFolder;          // SoundPick (libexec/conveyor)
  std::filesystem::path defaultSaveFolder;     // desktop folder + "KORVI Photos"
  std::filesystem::path defaultCaptureFolder;  // pictures folder + "Screen captures"
  std::filesystem::path workFolder;            // private temporary folder (~tmp_icv)
  std::filesystem::path picturesFolder;        // where a fresh profile starts browsing
};

// The machine's answers: the executable's folder and the private one beside
// it (the same relative place in the build tree and once installed), the XDG
// desktop folder (XDG_DESKTOP_DIR in user-dirs.dirs, default ~/Desktop) with
// "KORVI Photos", the XDG pictures folder with "Screen captures", and
// $XDG_RUNTIME_DIR/~tmp_icv (else $TMPDIR or /tmp + "/~tmp_icv-<uid>"), and
// the pictures folder to browse (the XDG one when it is there, else
// ~/Pictures when it is there, else home).
SettingsEnvironment CurrentEnvironment();

// Whether `folder` is the default save folder, which is made whole (every
// missing level) on first use as the default capture folder is; any other
// destination is the user's to make.
bool IsDefaultSaveFolder(const std::string& folder, const SettingsEnvironment& environment);

// Makes the default capture folder (and its parents) on first use; any
// other folder is the user's to make (a card that is not in stays absent).
// True when it was made; `error` says why it could not be.
bool MakeDefaultCaptureFolder(const std::string& folder, const SettingsEnvironment& environment,
                              std::error_code& error);

// $XDG_CONFIG_HOME (default ~/.config) / "<executable base name>.ini".
std::filesystem::path DefaultProfilePath(std::string_view executableName = "conveyor");

// Reads every key (absent keys give their defaults; a number outside its
// key's range, or past an int, gives the default too, so it is saved sane)
// and completes the folders: a missing save folder becomes the default save
// folder, an absent browse folder the pictures folder (and an absent file
// type the last entry of the Files Type list: all the pictures), an empty
// or unusable one the program folder, an empty or
// unusable capture folder the default capture folder, an empty PathTemp the
// work folder.
AppSettings LoadSettings(const IniProfile& profile, const SettingsEnvironment& environment);

// Writes the keys in their order: the keys marked "always", and with
// DebugMode bit 0x1 every key. PathTemp goes under the key "PathTempLog".
void SaveSettings(IniProfile& profile, const AppSettings& settings);

// The entries of the "Files Type" list: the 1st, 3rd, 5th ... "|"-separated
// fields of a filter ("desc|pattern|desc|pattern||"), empty ones left out.
// FileTypeIndex counts among these.
std::vector<std::string> FilterDescriptions(std::string_view filter);

// The entry a Filter's "WAVE Files(*.wav)" entry gains beside it: the
// compressed kinds memos are also made from.
inline constexpr std::string_view kWaveFileType = "WAVE Files(*.wav)";
inline constexpr std::string_view kSoundFileType =
    "Sound Files(*.m4a;*.mp4;*.3gp;*.aac;*.ogg;*.oga;*.opus;*.mp3;*.flac;*.amr;*.awb)";
// `filter` with kSoundFileType (and its pattern) right after a
// "WAVE Files(*.wav)" entry that has none beside it yet; `index` (an entry's
// number) moves with the entries after it. Unchanged without such an entry.
std::string WithSoundFileType(std::string_view filter, int* index);

// A folder path with exactly one trailing "/" (as a folder chooser gives it).
std::string WithTrailingSeparator(std::string path);
// The path without trailing "/" (a root stays "/").
std::string WithoutTrailingSeparator(std::string path);

}  // namespace conveyor::app
