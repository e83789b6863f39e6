#include "app/Settings.h"

#include <pwd.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <variant>

#include "app/Strings.h"
#include "files/SafeFiles.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kGeneral = "General";
constexpr std::string_view kUpload = "Upload";
constexpr std::string_view kCapture = "Capture";

// What a number of the profile may be; anything else (or a number past an
// int) is read as the field's default, so that it is also saved sane.
struct Range {
  enum class Kind { kText, kSpan, kOneOf, kBits, kFilterEntry, kPictureSize };
  Kind kind = Kind::kText;
  int low = 0, high = 0;          // kSpan: low..high; kBits: the valid bits in `high`
  std::span<const int> values{};  // kOneOf
};
constexpr Range kText{};
constexpr Range Span(int low, int high) { return {Range::Kind::kSpan, low, high}; }
constexpr Range OneOf(std::span<const int> values) { return {Range::Kind::kOneOf, 0, 0, values}; }
constexpr Range Bits(int mask) { return {Range::Kind::kBits, 0, mask}; }
// An index among the entries of the Filter.
constexpr Range kFilterEntry{Range::Kind::kFilterEntry};
// A size packed as width * 65536 + height, each side 1..kLargestSide.
constexpr Range kPictureSize{Range::Kind::kPictureSize};
constexpr int kLargestSide = 4096;  // no picture the program makes is larger
constexpr int kAnyCount = std::numeric_limits<int>::max();

// The function keys the capture page offers for the hot key (F1-F5, F7-F10).
constexpr int kFunctionKeys[] = {0x70, 0x71, 0x72, 0x73, 0x74, 0x76, 0x77, 0x78, 0x79};
// The sizes a row of the Selected Files List can carry, as the size buttons
// show them (640 x 480, the automatic sizes, the large ones).
constexpr int kListSizes[] = {0x028001E0, 0x04000300, 0x050001E0, 0x064004B0,
                              0x04000180, 0x050003C0, 0x06400258, 0x08000600};

// Every key of the profile, in the order it is written: where it lives, the
// field it fills, what a number may be and when it is written. A field's
// default is its initialiser, or the string `defaultString` names.
enum class Written { kAlways, kWithDebug };
struct Key {
  std::string_view section, name;
  std::variant<int AppSettings::*, std::string AppSettings::*> field;
  Range range;
  Written written = Written::kAlways;
  int defaultString = 0;
  bool read = true;            // JpegBaseColor is written but never read
  std::string_view savedAs{};  // PathTemp is read as "PathTemp", written as "PathTempLog"
};
using W = Written;
// A quality is a JPEG quality. DebugMode keeps its ten low bits, among which
// lie all it knows. HotkeyModifiers: ALT 1, CTRL 2, SHIFT 4. CaptureArea:
// the screen 0, the active window 1, its client area 2. Option, JpegOption
// and CaptureClipboard mean nothing here and are kept as any count or flag.
// clang-format off
const Key kKeys[] = {
    {kGeneral, "TabPage", &AppSettings::TabPage, Span(0, 1), W::kWithDebug},
    {kGeneral, "Option", &AppSettings::Option, Span(0, kAnyCount), W::kWithDebug},
    {kGeneral, "JpegQualityRes1", &AppSettings::JpegQualityRes1, Span(1, 100), W::kWithDebug},
    {kGeneral, "JpegQualityRes2", &AppSettings::JpegQualityRes2, Span(1, 100), W::kWithDebug},
    {kGeneral, "JpegQualityRes3", &AppSettings::JpegQualityRes3, Span(1, 100), W::kWithDebug},
    {kGeneral, "JpegQualityThum", &AppSettings::JpegQualityThum, Span(1, 100), W::kWithDebug},
    {kGeneral, "JpegBaseColor", &AppSettings::JpegBaseColor, Span(0, 0x00FFFFFF), W::kWithDebug,
     0, false},
    {kGeneral, "JpegOption", &AppSettings::JpegOption, Span(0, kAnyCount), W::kWithDebug},
    {kGeneral, "DebugMode", &AppSettings::DebugMode, Bits(0x3FF), W::kWithDebug},
    {kUpload, "TwainName", &AppSettings::TwainName, kText, W::kWithDebug, strings::kCameraModel},
    {kUpload, "TwainIni", &AppSettings::TwainIni, kText, W::kWithDebug, strings::kCompanionIni},
    {kUpload, "TwainPath", &AppSettings::TwainPath, kText, W::kWithDebug},
    {kUpload, "PathSelect", &AppSettings::PathSelect, kText},
    {kUpload, "PathTemp", &AppSettings::PathTemp, kText, W::kAlways, 0, true, "PathTempLog"},
    {kUpload, "PathSave", &AppSettings::PathSave, kText},
    {kUpload, "Filter", &AppSettings::Filter, kText, W::kWithDebug, strings::kFileTypes},
    {kUpload, "FileTypeIndex", &AppSettings::FileTypeIndex, kFilterEntry},
    {kUpload, "CehckSeve", &AppSettings::CehckSeve, Span(0, 1)},
    {kUpload, "CehckViewMode", &AppSettings::CehckViewMode, Bits(1)},
    {kUpload, "JpegSize", &AppSettings::JpegSize, OneOf(kListSizes)},
    {kUpload, "JpegSizeThum", &AppSettings::JpegSizeThum, kPictureSize},
    {kUpload, "SoundFolder", &AppSettings::SoundFolder, kText},
    {kUpload, "RecentFolders", &AppSettings::RecentFolders, kText},
    {kUpload, "ConvertColumns", &AppSettings::ConvertColumns, kText},
    {kCapture, "Hotkey", &AppSettings::Hotkey, OneOf(kFunctionKeys)},
    {kCapture, "HotkeyModifiers", &AppSettings::HotkeyModifiers, Bits(7)},
    {kCapture, "PathCapture", &AppSettings::PathCapture, kText},
    // Chosen on the capture page, so kept like the hot key.
    {kCapture, "CaptureArea", &AppSettings::CaptureArea, Span(0, 2)},
    {kCapture, "CaptureClipboard", &AppSettings::CaptureClipboard, Span(0, 1), W::kWithDebug},
    {kCapture, "CaptureColumns", &AppSettings::CaptureColumns, kText},
};
// clang-format on

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

bool InRange(const Range& range, int value, const AppSettings& s) {
  switch (range.kind) {
    case Range::Kind::kText:
      return true;
    case Range::Kind::kSpan:
      return value >= range.low && value <= range.high;
    case Range::Kind::kOneOf:
      return std::find(range.values.begin(), range.values.end(), value) != range.values.end();
    case Range::Kind::kBits:
      return value >= 0 && (value & ~range.high) == 0;
    case Range::Kind::kFilterEntry:
      return value >= 0 && static_cast<std::size_t>(value) < FilterDescriptions(s.Filter).size();
    case Range::Kind::kPictureSize: {
      const int width = value >> 16, height = value & 0xFFFF;
      return width >= 1 && width <= kLargestSide && height >= 1 && height <= kLargestSide;
    }
  }
  return false;
}

// $HOME, else the home the password database gives (a service or a
// `env -i` start has no HOME), never the root folder's ".config".
std::string Home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') return home;
  if (const passwd* user = ::getpwuid(::getuid());
      user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/')
    return user->pw_dir;
  return "/";
}

// A folder the program can use: it exists and can be entered.
bool Usable(const std::string& folder) {
  std::error_code error;
  return !folder.empty() && fs::is_directory(folder, error) && ::access(folder.c_str(), X_OK) == 0;
}

// The save folder must exist; a root counts only when it has an entry.
bool SaveFolderExists(const std::string& folder) {
  if (folder.empty()) return false;
  const std::string probe = WithoutTrailingSeparator(folder);
  std::error_code error;
  if (!fs::is_directory(probe, error)) return false;
  if (probe == "/") return fs::directory_iterator(probe, error) != fs::directory_iterator();
  return true;
}

// A folder of the user's (XDG_<KEY>_DIR in user-dirs.dirs, as xdg-user-dir
// reads it), else ~/<fallback>.
std::string UserFolder(std::string_view key, std::string_view fallback) {
  const std::string home = Home();
  const std::string config = EnvOr("XDG_CONFIG_HOME", home + "/.config");
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=";
  while (std::getline(dirs, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (!value.empty() && value.front() == '/') return value;
  }
  return home + "/" + std::string(fallback);
}

// The pattern in a description's parentheses.
std::string_view PatternOfFileType(std::string_view description) {
  const std::size_t open = description.find('('), close = description.find(')');
  return open == std::string_view::npos || close == std::string_view::npos || close < open
             ? std::string_view()
             : description.substr(open + 1, close - open - 1);
}

}  // namespace

std::vector<std::string> FilterDescriptions(std::string_view filter) {
  std::vector<std::string> entries;
  std::string collected;
  bool take = true;
  for (const char c : filter) {
    if (c == '|') {
      if (take && !collected.empty()) entries.push_back(std::move(collected));
      collected.clear();
      take = !take;
    } else if (take) {
      collected += c;
    }
  }
  return entries;
}

std::string WithSoundFileType(std::string_view filter, int* index) {
  // The entries' descriptions and where each entry (description and
  // pattern) ends.
  // Empty descriptions are no entries, as FilterDescriptions counts them.
  std::vector<std::pair<std::string, std::size_t>> entries;
  std::string collected;
  bool description = true, counted = false;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] != '|') {
      collected += filter[i];
      continue;
    }
    if (description) {
      counted = !collected.empty();
      if (counted) entries.emplace_back(std::move(collected), 0);
    } else if (counted) {
      entries.back().second = i + 1;
    }
    collected.clear();
    description = !description;
  }
  std::size_t wave = entries.size();
  for (std::size_t e = 0; e < entries.size(); ++e) {
    if (entries[e].first == kSoundFileType) return std::string(filter);
    if (entries[e].first == kWaveFileType && entries[e].second != 0 && wave == entries.size())
      wave = e;
  }
  if (wave == entries.size()) return std::string(filter);
  std::string grown(filter);
  const std::string sibling =
      std::string(kSoundFileType) + "|" + std::string(PatternOfFileType(kSoundFileType)) + "|";
  grown.insert(entries[wave].second, sibling);
  if (index != nullptr && *index > static_cast<int>(wave)) ++*index;
  return grown;
}

std::string WithTrailingSeparator(std::string path) {
  path = WithoutTrailingSeparator(std::move(path));
  if (path != "/") path += '/';
  return path;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

SettingsEnvironment CurrentEnvironment() {
  SettingsEnvironment env;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  env.programFolder = error ? fs::current_path(error) : self.parent_path();
  env.privateFolder = (env.programFolder / CONVEYOR_PRIVATE_FROM_BIN).lexically_normal();
  env.helperFolder = (env.programFolder / CONVEYOR_LIBEXEC_FROM_BIN).lexically_normal();
  env.defaultSaveFolder = fs::path(UserFolder("DESKTOP", "Desktop")) / "KORVI Photos";
  env.defaultCaptureFolder = fs::path(UserFolder("PICTURES", "Pictures")) / "Screen captures";
  std::error_code missing;
  env.picturesFolder = UserFolder("PICTURES", "Pictures");
  if (!fs::is_directory(env.picturesFolder, missing)) env.picturesFolder = Home() + "/Pictures";
  if (!fs::is_directory(env.picturesFolder, missing)) env.picturesFolder = Home();
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/')
    env.workFolder = fs::path(runtime) / "~tmp_icv";
  else
    env.workFolder = fs::path(EnvOr("TMPDIR", "/tmp")) / ("~tmp_icv-" + std::to_string(::getuid()));
  return env;
}

bool MakeDefaultCaptureFolder(const std::string& folder, const SettingsEnvironment& env,
                              std::error_code& error) {
  error.clear();
  if (fs::path(folder).lexically_normal() != env.defaultCaptureFolder.lexically_normal())
    return false;
  if (fs::is_directory(folder, error)) return false;
  error.clear();
  const auto made = files::MakeFolder(folder, true);
  if (made) return true;
  error = std::error_code(made.error().error > 0 ? made.error().error : EACCES,
                          std::generic_category());
  return false;
}

bool IsDefaultSaveFolder(const std::string& folder, const SettingsEnvironment& env) {
  return !folder.empty() &&
         fs::path(WithoutTrailingSeparator(folder)).lexically_normal() ==
             fs::path(WithoutTrailingSeparator(env.defaultSaveFolder.string())).lexically_normal();
}

fs::path DefaultProfilePath(std::string_view executableName) {
  return fs::path(EnvOr("XDG_CONFIG_HOME", Home() + "/.config")) /
         (std::string(executableName) + ".ini");
}

AppSettings LoadSettings(const IniProfile& p, const SettingsEnvironment& env) {
  const AppSettings defaults;
  AppSettings s;
  for (const Key& key : kKeys) {
    if (!key.read) continue;
    if (const auto* number = std::get_if<int AppSettings::*>(&key.field)) {
      // Past an int is outside every range: the default stays.
      const std::optional<long long> value = p.GetNumber(key.section, key.name);
      if (value && *value >= std::numeric_limits<int>::min() &&
          *value <= std::numeric_limits<int>::max())
        s.*(*number) = static_cast<int>(*value);
    } else {
      const auto text = std::get<std::string AppSettings::*>(key.field);
      s.*text =
          p.GetString(key.section, key.name,
                      key.defaultString != 0 ? std::string(LoadString(key.defaultString)) : "");
    }
  }
  // A profile that lists WAVE files lists the compressed sounds beside them.
  s.Filter = WithSoundFileType(s.Filter, &s.FileTypeIndex);
  // Checked once every key is in: which FileTypeIndex is valid depends on the Filter.
  for (const Key& key : kKeys) {
    const auto* number = std::get_if<int AppSettings::*>(&key.field);
    if (key.read && number != nullptr && !InRange(key.range, s.*(*number), s))
      s.*(*number) = defaults.*(*number);
  }
  if (!SaveFolderExists(s.PathSave)) s.PathSave = env.defaultSaveFolder.string();

  const std::string program = env.programFolder.string();
  if (s.PathSave.empty()) s.PathSave = program;
  // An installed program's folder is no place for captures.
  if (!Usable(s.PathCapture)) s.PathCapture = env.defaultCaptureFolder.string();
  // A fresh profile browses the user's pictures, all of them; what a
  // profile holds stays the user's choice.
  if (!p.Has(kUpload, "PathSelect")) s.PathSelect = env.picturesFolder.string();
  if (!p.Has(kUpload, "FileTypeIndex"))
    s.FileTypeIndex = std::max(0, static_cast<int>(FilterDescriptions(s.Filter).size()) - 1);
  if (!Usable(s.PathSelect)) s.PathSelect = program;
  if (s.PathTemp.empty()) s.PathTemp = env.workFolder.string();
  return s;
}

void SaveSettings(IniProfile& p, const AppSettings& s) {
  const bool all = (s.DebugMode & kDebugWriteAll) != 0;
  p.SetString(kGeneral, "APP_NAME", LoadString(strings::kProductName));
  p.SetString(kGeneral, "APP_VERSION", LoadString(strings::kVersion));
  p.SetString(kGeneral, "TWAIN_NAME", LoadString(strings::kCameraModel));
  p.SetString(kGeneral, "TWAIN_INI", LoadString(strings::kCompanionIni));
  for (const Key& key : kKeys) {
    if (key.written == Written::kWithDebug && !all) continue;
    const std::string_view name = key.savedAs.empty() ? key.name : key.savedAs;
    if (const auto* number = std::get_if<int AppSettings::*>(&key.field))
      p.SetInt(key.section, name, s.*(*number));
    else
      p.SetString(key.section, name, s.*std::get<std::string AppSettings::*>(key.field));
  }
}

}  // namespace conveyor::app
