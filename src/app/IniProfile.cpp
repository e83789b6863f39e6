/*
 * Keeps an INI file as an ordered list of lines, each with its raw text, its section and, for
 * "key=value" lines, its key, so that comments and unknown lines survive a save. Readers find a
 * line by section and key and parse the value out of its text on every call. Setters change the
 * list in memory only, and a value that would break the line format is refused and noted.
 * SaveOrSayWhy then writes the whole list to a new file that takes the old one's place.
 */
#include "app/IniProfile.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "files/SafeFiles.h"

namespace conveyor::app {
namespace {

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// Needs a line with "=", which Load ensures for lines with a key. The first "=" splits, so "a=b=c"
// has the value "b=c".
std::string ValueOf(const std::string& line) {
  return Trim(std::string_view(line).substr(line.find('=') + 1));
}

}  // namespace

IniProfile IniProfile::Load(const std::filesystem::path& path) {
  IniProfile profile;
  off_t size = 0;
  auto fd = files::OpenInput(path, &size);
  // A missing or oversized file gives an empty profile, not an error; SaveOrSayWhy refuses to
  // replace the oversized one.
  if (!fd || static_cast<std::uint64_t>(size) > kMaxBytes) return profile;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd->get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  // Drops the unfilled tail if the file became shorter after its size was taken.
  bytes.resize(have);
  std::istringstream in(bytes);
  std::string text, section;
  while (std::getline(in, text)) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    Line line{section, {}, text};
    const std::string trimmed = Trim(text);
    // One character cannot be both brackets, so the text has at least two and the subtraction
    // below cannot wrap.
    if (!trimmed.empty() && trimmed.front() == '[' && trimmed.back() == ']') {
      section = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
      // The header counts as part of its own section, so SetString can find a section that has no
      // keys yet.
      line.section = section;
    } else if (!trimmed.empty() && trimmed.front() != ';' &&
               trimmed.find('=') != std::string::npos) {
      line.key = Trim(std::string_view(trimmed).substr(0, trimmed.find('=')));
    }
    profile.lines_.push_back(std::move(line));
  }
  return profile;
}

// The first of duplicate keys wins, as in SetString. The pointer goes into lines_, so inserting a
// line can invalidate it.
const IniProfile::Line* IniProfile::Find(std::string_view section, std::string_view key) const {
  for (const auto& line : lines_)
    if (!line.key.empty() && SameText(line.section, section) && SameText(line.key, key))
      return &line;
  return nullptr;
}

bool IniProfile::Has(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

// Wraps to 32 bits, so "4294967295" gives -1. The fallback is for an absent key; a present one
// without digits gives 0.
int IniProfile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const std::optional<long long> number = GetNumber(section, key);
  return number ? static_cast<int>(static_cast<std::uint32_t>(*number)) : fallback;
}

std::optional<long long> IniProfile::GetNumber(std::string_view section,
                                               std::string_view key) const {
  const Line* line = Find(section, key);
  if (line == nullptr) return std::nullopt;
  // As the platform reads it: an optional sign and the leading digits; no
  // digits give 0.
  const std::string value = ValueOf(line->text);
  std::size_t at = 0;
  bool negative = false;
  if (at < value.size() && (value[at] == '-' || value[at] == '+')) negative = value[at++] == '-';
  long long number = 0;
  // The limit is tested before each digit, so one digit may carry the number past 2^32, but long
  // long cannot overflow: eleven nines stop at 9999999999.
  while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])) &&
         number < (1LL << 32))
    number = number * 10 + (value[at++] - '0');
  return negative ? -number : number;
}

std::string IniProfile::GetString(std::string_view section, std::string_view key,
                                  std::string_view fallback) const {
  const Line* line = Find(section, key);
  if (line == nullptr) return std::string(fallback);
  std::string value = ValueOf(line->text);
  // Strips one matching pair of quotes, which lets a value keep blanks at its ends; a lone quote
  // stays.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

void IniProfile::SetString(std::string_view section, std::string_view key, std::string_view value) {
  // The explicit length puts the NUL into the searched set. A line break in a value would turn
  // into extra lines at the next Load, so the old value stays and the name is noted once.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    const std::string name = std::string(section) + "/" + std::string(key);
    if (std::find(refused_.begin(), refused_.end(), name) == refused_.end())
      refused_.push_back(name);
    return;
  }
  for (auto& line : lines_)
    if (!line.key.empty() && SameText(line.section, section) && SameText(line.key, key)) {
      line.text = line.key + "=" + std::string(value);  // the key keeps its spelling
      return;
    }
  const std::string text = std::string(key) + "=" + std::string(value);
  // A new key goes at the end of its section, or into a new section.
  auto last = lines_.end();
  // Stops after the section's last line that is not blank, so blank lines before the next header
  // stay below the new key.
  for (auto it = lines_.begin(); it != lines_.end(); ++it)
    if (SameText(it->section, section) && !(it->key.empty() && Trim(it->text).empty()))
      last = it + 1;
  // end() can also mean that the section closes the file; only a section with no lines needs a
  // header.
  if (last == lines_.end() && std::none_of(lines_.begin(), lines_.end(), [&](const Line& l) {
        return SameText(l.section, section);
      })) {
    lines_.push_back({std::string(section), {}, "[" + std::string(section) + "]"});
    // push_back may have moved the lines, so the iterator is taken afresh.
    last = lines_.end();
  }
  lines_.insert(last, Line{std::string(section), std::string(key), text});
}

void IniProfile::SetInt(std::string_view section, std::string_view key, int value) {
  SetString(section, key, std::to_string(value));
}

std::string IniProfile::Text() const {
  std::string text;
  for (const auto& line : lines_) text += line.text + "\n";
  return text;
}

// A missing file is not read-only, so a first save can go ahead. The owner's write bit is tested
// as well because access lets root write regardless of it.
bool IniProfile::ReadOnly(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Returns nothing on success, otherwise a sentence saying why the profile was not saved.
std::optional<std::string> IniProfile::SaveOrSayWhy(const std::filesystem::path& path) const {
  namespace fs = std::filesystem;
  fs::path target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // A linked profile (dotfiles kept elsewhere) is written through to its
    // target, but only a link the user (or root) made, to a file of the
    // user's own: in a shared folder another member could plant the link.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return path.string() + " is a symbolic link that belongs to another user (uid " +
             std::to_string(st.st_uid) + "), so it was not followed";
    std::error_code error;
    // Resolves the whole chain of links, so the new file replaces the final target and the link
    // itself stays. The lstat below refills st with that target's owner.
    target = fs::canonical(path, error);
    if (error) return path.string() + " is a symbolic link to a file that is not there";
    if (::lstat(target.c_str(), &st) != 0) return target.string() + ": " + std::strerror(errno);
    if (st.st_uid != ::geteuid())
      return path.string() + " is a symbolic link to " + target.string() +
             ", which belongs to another user";
  }
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return target.string() + " is not a regular file";
  // Load returned an empty profile for such a file, so saving would wipe out its contents.
  if (exists && static_cast<std::uint64_t>(st.st_size) > kMaxBytes)
    return target.string() + " is larger than a profile can be (1 MiB), so it was not read";
  if (ReadOnly(target)) return target.string() + " is read-only";
  // A bare file name has an empty parent path, which could not be opened as a folder.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code error;
  fs::create_directories(parent, error);
  auto folder = files::OpenFolder(parent);
  if (!folder) return parent.string() + ": " + files::Describe(folder.error());
  const std::string stem = target.stem().string();
  auto file = files::NewFile::Create(folder->get(), stem, "ini");
  if (!file) return target.string() + ": " + files::Describe(file.error());
  if (exists) ::fchmod(file->fd(), st.st_mode & 07777);  // the profile keeps its permissions
  const std::string text = Text();
  // Each step runs only if the one before succeeded: the text is written and flushed to disk
  // before the new file takes the profile's name, so a full disk leaves the old profile in place.
  int failure = files::WriteAll(file->fd(), text.data(), text.size());
  if (failure == 0 && ::fsync(file->fd()) != 0) failure = errno;
  if (failure == 0) failure = file->Replace(target.filename().string());
  if (failure != 0) return target.string() + ": " + files::Describe(failure);
  files::RemoveStaleTemporaries(parent, stem);  // of saves that were killed
  return std::nullopt;
}

}  // namespace conveyor::app
