// The settings profile over arbitrary bytes: loaded from a file, read key by
// key through every typed reader, written to, saved and loaded again, and
// completed into settings whose numbers lie in their keys' ranges.
#include <cstdint>
#include <string>
#include <string_view>

#include "MemoryFile.h"
#include "app/IniProfile.h"
#include "app/Settings.h"

namespace {

using conveyor::app::IniProfile;

struct KeyName {
  std::string_view section, name;
};
// Every key the program reads, and one it never knows.
constexpr KeyName kKeys[] = {
    {"General", "TabPage"},         {"General", "Option"},           {"General", "JpegQualityRes1"},
    {"General", "JpegQualityRes2"}, {"General", "JpegQualityRes3"},  {"General", "JpegQualityThum"},
    {"General", "JpegBaseColor"},   {"General", "JpegOption"},       {"General", "DebugMode"},
    {"Upload", "TwainName"},        {"Upload", "TwainIni"},          {"Upload", "TwainPath"},
    {"Upload", "PathSelect"},       {"Upload", "PathTemp"},          {"Upload", "PathSave"},
    {"Upload", "Filter"},           {"Upload", "FileTypeIndex"},     {"Upload", "CehckSeve"},
    {"Upload", "CehckViewMode"},    {"Upload", "JpegSize"},          {"Upload", "JpegSizeThum"},
    {"Capture", "Hotkey"},          {"Capture", "HotkeyModifiers"},  {"Capture", "PathCapture"},
    {"Capture", "CaptureArea"},     {"Capture", "CaptureClipboard"}, {"fuzz", "key"},
};

constexpr std::string_view kFallback = "\x01unset";

// Each reader agrees with Has, and an absent key gives the fallback.
void CheckReaders(const IniProfile& profile, const KeyName& key) {
  const bool has = profile.Has(key.section, key.name);
  const auto number = profile.GetNumber(key.section, key.name);
  if (has != number.has_value()) __builtin_trap();
  const int value = profile.GetInt(key.section, key.name, -7);
  if (!has && value != -7) __builtin_trap();
  if (number) {
    if (value != static_cast<int>(static_cast<std::uint32_t>(*number))) __builtin_trap();
    // The digits stop once past 32 bits, so the magnitude stays below 2^36.
    if (*number >= (1LL << 36) || *number <= -(1LL << 36)) __builtin_trap();
  }
  const std::string text = profile.GetString(key.section, key.name, kFallback);
  if (!has && text != kFallback) __builtin_trap();
}

bool InSpan(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::MemoryFile file("profile");
  if (!file.Fill(data, size)) return 0;
  IniProfile profile = IniProfile::Load(file.path());
  for (const KeyName& key : kKeys) CheckReaders(profile, key);

  // Saving a profile unchanged keeps every value it gives.
  const std::string text = profile.Text();
  if (!file.Fill(text.data(), text.size())) return 0;
  const IniProfile reloaded = IniProfile::Load(file.path());
  for (const KeyName& key : kKeys) {
    if (reloaded.GetNumber(key.section, key.name) != profile.GetNumber(key.section, key.name) ||
        reloaded.GetString(key.section, key.name, kFallback) !=
            profile.GetString(key.section, key.name, kFallback))
      __builtin_trap();
  }

  // Writing one key changes that key only, whatever lines surround it.
  const KeyName& written = kKeys[size % std::size(kKeys)];
  IniProfile changed = reloaded;
  changed.SetInt(written.section, written.name, 4242);
  changed.SetString(written.section, "fuzz\nrefused", "a\nb");
  if (changed.GetInt(written.section, written.name, 0) != 4242 || changed.refusedKeys().size() != 1)
    __builtin_trap();
  for (const KeyName& key : kKeys) {
    if (&key == &written) continue;
    if (changed.GetString(key.section, key.name, kFallback) !=
        reloaded.GetString(key.section, key.name, kFallback))
      __builtin_trap();
  }

  conveyor::app::SettingsEnvironment environment;
  environment.programFolder = "/nonexistent/program";
  environment.privateFolder = "/nonexistent/private";
  environment.defaultSaveFolder = "/nonexistent/save";
  environment.defaultCaptureFolder = "/nonexistent/capture";
  environment.workFolder = "/nonexistent/work";
  const conveyor::app::AppSettings s = conveyor::app::LoadSettings(profile, environment);
  const conveyor::app::AppSettings defaults;
  // What a number may be; anything else must have become the default.
  if (!InSpan(s.TabPage, 0, 1) || s.Option < 0 || !InSpan(s.JpegQualityRes1, 1, 100) ||
      !InSpan(s.JpegQualityRes2, 1, 100) || !InSpan(s.JpegQualityRes3, 1, 100) ||
      !InSpan(s.JpegQualityThum, 1, 100) || (s.DebugMode & ~0x3FF) != 0 ||
      !InSpan(s.CehckSeve, 0, 1) || (s.CehckViewMode & ~1) != 0 || (s.HotkeyModifiers & ~7) != 0 ||
      !InSpan(s.CaptureArea, 0, 2) || !InSpan(s.CaptureClipboard, 0, 1) ||
      !InSpan(s.JpegSizeThum >> 16, 1, 4096) || !InSpan(s.JpegSizeThum & 0xFFFF, 1, 4096))
    __builtin_trap();
  if (s.FileTypeIndex != defaults.FileTypeIndex &&
      (s.FileTypeIndex < 0 || static_cast<std::size_t>(s.FileTypeIndex) >=
                                  conveyor::app::FilterDescriptions(s.Filter).size()))
    __builtin_trap();
  // The folders are completed: never left empty.
  if (s.PathSave.empty() || s.PathSelect.empty() || s.PathCapture.empty() || s.PathTemp.empty())
    __builtin_trap();
  return 0;
}
