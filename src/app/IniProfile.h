#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conveyor::app {

// An INI profile with the platform's profile semantics: sections and keys
// compare without regard to case, integers are decimal text, an absent key
// gives the caller's default, and writing a key keeps every other line of
// the file.
class IniProfile {
 public:
  // Reads the file; a missing or unreadable file is an empty profile. It
  // is opened as every input is (a FIFO is not waited on) and read only up
  // to kMaxBytes.
  static IniProfile Load(const std::filesystem::path& path);
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  int GetInt(std::string_view section, std::string_view key, int fallback) const;
  // The number GetInt reads, before it is folded into an int (where
  // 4294967295 becomes -1): nothing when the key is absent. A value past
  // the 32-bit range comes back at least 2^32 in size, so a caller can
  // tell it from every int.
  std::optional<long long> GetNumber(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;
  bool Has(std::string_view section, std::string_view key) const;

  void SetInt(std::string_view section, std::string_view key, int value);
  // A value with a line break cannot be held by one line of the file: the
  // key keeps its old value and is listed in refusedKeys().
  void SetString(std::string_view section, std::string_view key, std::string_view value);
  // "Section/Key" of every value SetString refused.
  const std::vector<std::string>& refusedKeys() const { return refused_; }

  std::string Text() const;
  // Writes through a temporary file in the same folder and a rename, so a
  // failed write never leaves a half profile; the file keeps its
  // permissions. Creates the folder. A profile the user made read-only is
  // left as it is (false). A profile that is a symbolic link is written
  // through to its target when the target is the user's own file; one that
  // is not a regular file, or too large to have been read, is left alone.
  bool Save(const std::filesystem::path& path) const { return !SaveOrSayWhy(path); }
  // Save, and why it did not: nothing when saved, else a sentence naming
  // the file ("… is read-only").
  std::optional<std::string> SaveOrSayWhy(const std::filesystem::path& path) const;
  // The file is there and may not be written.
  static bool ReadOnly(const std::filesystem::path& path);

 private:
  struct Line {
    std::string section;  // the section the line belongs to
    std::string key;      // empty for comments, blanks and section headers
    std::string text;     // the whole line as written
  };
  const Line* Find(std::string_view section, std::string_view key) const;
  std::vector<Line> lines_;
  std::vector<std::string> refused_;
};

}  // namespace conveyor::app
