#include "app/Settings.h"

#include <pwd.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <variant>

#include "app/Strings.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kGeneral = "General";
constexpr std::string_view kUpload = "Upload";
constexpr std::string_view kCapture = "Capture";

// Every key of the profile, in the order it is written: where it lives, the
// field it fills and when it is written. A field's default is its
// initialiser, or the string `defaultString` names.
enum class Written { kAlways, kWithDebug };
struct Key {
  std::string_view section, name;
  std::variant<int AppSettings::*, std::string AppSettings::*> field;
  Written written = Written::kAlways;
  int defaultString = 0;
  bool read = true;            // JpegBaseColor is written but never read
  std::string_view savedAs{};  // PathTemp is read as "PathTemp", written as "PathTempLog"
};
using W = Written;
// clang-format off
const Key kKeys[] = {
    {kGeneral, "TabPage", &AppSettings::TabPage, W::kWithDebug},
    {kGeneral, "Option", &AppSettings::Option, W::kWithDebug},
    {kGeneral, "JpegQualityRes1", &AppSettings::JpegQualityRes1, W::kWithDebug},
    {kGeneral, "JpegQualityRes2", &AppSettings::JpegQualityRes2, W::kWithDebug},
    {kGeneral, "JpegQualityRes3", &AppSettings::JpegQualityRes3, W::kWithDebug},
    {kGeneral, "JpegQualityThum", &AppSettings::JpegQualityThum, W::kWithDebug},
    {kGeneral, "JpegBaseColor", &AppSettings::JpegBaseColor, W::kWithDebug, 0, false},
    {kGeneral, "JpegOption", &AppSettings::JpegOption, W::kWithDebug},
    {kGeneral, "DebugMode", &AppSettings::DebugMode, W::kWithDebug},
    {kUpload, "TwainName", &AppSettings::TwainName, W::kWithDebug, strings::kCameraModel},
    {kUpload, "TwainIni", &AppSettings::TwainIni, W::kWithDebug, strings::kCompanionIni},
    {kUpload, "TwainPath", &AppSettings::TwainPath, W::kWithDebug},
    {kUpload, "PathSelect", &AppSettings::PathSelect},
    {kUpload, "PathTemp", &AppSettings::PathTemp, W::kAlways, 0, true, "PathTempLog"},
    {kUpload, "PathSave", &AppSettings::PathSave},
    {kUpload, "Filter", &AppSettings::Filter, W::kWithDebug, strings::kFileTypes},
    {kUpload, "FileTypeIndex", &AppSettings::FileTypeIndex},
    {kUpload, "CehckSeve", &AppSettings::CehckSeve},
    {kUpload, "CehckViewMode", &AppSettings::CehckViewMode},
    {kUpload, "JpegSize", &AppSettings::JpegSize},
    {kUpload, "JpegSizeThum", &AppSettings::JpegSizeThum},
    {kCapture, "Hotkey", &AppSettings::Hotkey},
    {kCapture, "HotkeyModifiers", &AppSettings::HotkeyModifiers},
    {kCapture, "PathCapture", &AppSettings::PathCapture},
    {kCapture, "CaptureArea", &AppSettings::CaptureArea, W::kWithDebug},
    {kCapture, "CaptureClipboard", &AppSettings::CaptureClipboard, W::kWithDebug},
};
// clang-format on

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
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

}  // namespace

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
  env.defaultSaveFolder = fs::path(UserFolder("DESKTOP", "Desktop")) / "KORVI Photos";
  env.defaultCaptureFolder = fs::path(UserFolder("PICTURES", "Pictures")) / "Screen captures";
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
  return fs::create_directories(folder, error);
}

fs::path DefaultProfilePath(std::string_view executableName) {
  return fs::path(EnvOr("XDG_CONFIG_HOME", Home() + "/.config")) /
         (std::string(executableName) + ".ini");
}

AppSettings LoadSettings(const IniProfile& p, const SettingsEnvironment& env) {
  AppSettings s;
  for (const Key& key : kKeys) {
    if (!key.read) continue;
    if (const auto* number = std::get_if<int AppSettings::*>(&key.field)) {
      s.*(*number) = p.GetInt(key.section, key.name, s.*(*number));
    } else {
      const auto text = std::get<std::string AppSettings::*>(key.field);
      s.*text =
          p.GetString(key.section, key.name,
                      key.defaultString != 0 ? std::string(LoadString(key.defaultString)) : "");
    }
  }
  if (!SaveFolderExists(s.PathSave)) s.PathSave = env.defaultSaveFolder.string();

  const std::string program = env.programFolder.string();
  if (s.PathSave.empty()) s.PathSave = program;
  // An installed program's folder is no place for captures.
  if (!Usable(s.PathCapture)) s.PathCapture = env.defaultCaptureFolder.string();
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
