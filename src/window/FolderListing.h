#pragma once

#include <string>
#include <string_view>
#include <vector>

// The source browser's listing engine: drives, folders and the files that
// match a pattern list. No user interface; the window runs it off its
// thread and copies the result into its lists.
namespace conveyor::window {

// "*.jpg;*.bmp" -> {"*.jpg", "*.bmp"}; empty parts are dropped.
std::vector<std::string> SplitPatterns(std::string_view patterns);

// A name against one pattern with "*" and "?", without regard to ASCII case.
// A pattern ending in ".jpg" takes ".jpeg" names as well ("*.jpg" lists
// "photo.JPEG").
bool MatchesPattern(std::string_view name, std::string_view pattern);
bool MatchesAnyPattern(std::string_view name, const std::vector<std::string>& patterns);

// Orders names as a sorted list box does: without regard to case, ties by bytes.
bool NameLess(std::string_view a, std::string_view b);

struct FolderListing {
  std::string folder;                   // the listed folder, no trailing "/" (a root stays "/")
  std::vector<std::string> subfolders;  // ".." first unless the folder is "/", then sorted
  std::vector<std::string> files;       // matching names, sorted
  int error = 0;                        // errno when the folder could not be read
};

// Lists `folder`: its visible subfolders and the regular files (links
// followed) that match `patterns` (";"-separated). Names starting with "."
// are hidden, as a desktop file browser does.
FolderListing ListFolder(const std::string& folder, std::string_view patterns);

// The volumes a user can browse: "/" first, then the mount points of real
// file systems from a mount table in /proc/self/mounts form (pseudo file
// systems and the system's own mount points left out).
std::vector<std::string> DrivesFromMountTable(std::string_view mounts);
std::vector<std::string> ListDrives();

// The volume of `drives` that holds `folder` (the longest mount point that
// is a prefix of it).
std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives);

// True when the folder exists and can be entered.
bool CanEnter(const std::string& folder);

// The folder itself when it can be entered, else its nearest ancestor that
// can; `lastResort` (the home folder) when none can.
std::string NearestExistingFolder(const std::string& folder, const std::string& lastResort);

// The entries of the "Files Type" list: the 1st, 3rd, 5th ... "|"-separated
// fields of a filter ("desc|pattern|desc|pattern||"), as app::FilterDescriptions.
std::vector<std::string> FilterDescriptions(std::string_view filter);

// The pattern a description names: the text between its first "(" and its
// first ")" ("BitMap Files(*.jpg;*.bmp)" -> "*.jpg;*.bmp"); empty without them.
std::string PatternOfDescription(std::string_view description);

// The description that puts the browser into WAVE mode, and the one beside
// it that lists the compressed sounds memos are also made from (which does
// too).
inline constexpr std::string_view kWaveDescription = "WAVE Files(*.wav)";
inline constexpr std::string_view kSoundDescription =
    "Sound Files(*.m4a;*.mp4;*.3gp;*.aac;*.ogg;*.oga;*.opus;*.mp3;*.flac;*.amr;*.awb)";
// The capture page lists these whatever type is chosen.
inline constexpr std::string_view kCapturePattern = "*.jpg;*.bmp";

// A folder and a name joined with one "/".
std::string JoinPath(std::string_view folder, std::string_view name);

}  // namespace conveyor::window
