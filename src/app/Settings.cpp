#include "app/Settings.h"

#include <pwd.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "app/Strings.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kGeneral = "General";
constexpr std::string_view kUpload = "Upload";
constexpr std::string_view kCapture = "Capture";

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
  s.TabPage = p.GetInt(kGeneral, "TabPage", 0);
  s.Option = p.GetInt(kGeneral, "Option", 0);
  s.JpegQualityRes1 = p.GetInt(kGeneral, "JpegQualityRes1", 35);
  s.JpegQualityRes2 = p.GetInt(kGeneral, "JpegQualityRes2", 25);
  s.JpegQualityRes3 = p.GetInt(kGeneral, "JpegQualityRes3", 4);
  s.JpegQualityThum = p.GetInt(kGeneral, "JpegQualityThum", 10);
  s.JpegBaseColor = 0x00FFFFFF;  // never read: always white
  s.JpegOption = p.GetInt(kGeneral, "JpegOption", 0);
  s.DebugMode = p.GetInt(kGeneral, "DebugMode", 0);
  s.TwainName = p.GetString(kUpload, "TwainName", LoadString(strings::kCameraModel));
  s.TwainIni = p.GetString(kUpload, "TwainIni", LoadString(strings::kCompanionIni));
  s.TwainPath = p.GetString(kUpload, "TwainPath", "");
  s.PathSelect = p.GetString(kUpload, "PathSelect", "");
  s.PathTemp = p.GetString(kUpload, "PathTemp", "");
  s.PathSave = p.GetString(kUpload, "PathSave", "");
  if (!SaveFolderExists(s.PathSave)) s.PathSave = env.defaultSaveFolder.string();
  s.Filter = p.GetString(kUpload, "Filter", LoadString(strings::kFileTypes));
  s.FileTypeIndex = p.GetInt(kUpload, "FileTypeIndex", 0);
  s.CehckSeve = p.GetInt(kUpload, "CehckSeve", 0);
  s.CehckViewMode = p.GetInt(kUpload, "CehckViewMode", 1);
  s.JpegSize = p.GetInt(kUpload, "JpegSize", 0x028001E0);
  s.JpegSizeThum = p.GetInt(kUpload, "JpegSizeThum", 0x0050003C);
  s.Hotkey = p.GetInt(kCapture, "Hotkey", 0x74);
  s.HotkeyModifiers = p.GetInt(kCapture, "HotkeyModifiers", 0);
  s.PathCapture = p.GetString(kCapture, "PathCapture", "");
  s.CaptureArea = p.GetInt(kCapture, "CaptureArea", 0);
  s.CaptureClipboard = p.GetInt(kCapture, "CaptureClipboard", 0);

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
  if (all) {
    p.SetInt(kGeneral, "TabPage", s.TabPage);
    p.SetInt(kGeneral, "Option", s.Option);
    p.SetInt(kGeneral, "JpegQualityRes1", s.JpegQualityRes1);
    p.SetInt(kGeneral, "JpegQualityRes2", s.JpegQualityRes2);
    p.SetInt(kGeneral, "JpegQualityRes3", s.JpegQualityRes3);
    p.SetInt(kGeneral, "JpegQualityThum", s.JpegQualityThum);
    p.SetInt(kGeneral, "JpegBaseColor", s.JpegBaseColor);
    p.SetInt(kGeneral, "JpegOption", s.JpegOption);
    p.SetInt(kGeneral, "DebugMode", s.DebugMode);
    p.SetString(kUpload, "TwainName", s.TwainName);
    p.SetString(kUpload, "TwainIni", s.TwainIni);
    p.SetString(kUpload, "TwainPath", s.TwainPath);
  }
  p.SetString(kUpload, "PathSelect", s.PathSelect);
  p.SetString(kUpload, "PathTempLog", s.PathTemp);
  p.SetString(kUpload, "PathSave", s.PathSave);
  if (all) p.SetString(kUpload, "Filter", s.Filter);
  p.SetInt(kUpload, "FileTypeIndex", s.FileTypeIndex);
  p.SetInt(kUpload, "CehckSeve", s.CehckSeve);
  p.SetInt(kUpload, "CehckViewMode", s.CehckViewMode);
  p.SetInt(kUpload, "JpegSize", s.JpegSize);
  p.SetInt(kUpload, "JpegSizeThum", s.JpegSizeThum);
  p.SetInt(kCapture, "Hotkey", s.Hotkey);
  p.SetInt(kCapture, "HotkeyModifiers", s.HotkeyModifiers);
  p.SetString(kCapture, "PathCapture", s.PathCapture);
  if (all) {
    p.SetInt(kCapture, "CaptureArea", s.CaptureArea);
    p.SetInt(kCapture, "CaptureClipboard", s.CaptureClipboard);
  }
}

}  // namespace conveyor::app
