/*
 * Reads folders and the mount table and turns them into sorted name lists, with the pattern and
 * path helpers this needs. ListFolder splits the pattern text once, walks the directory and tests
 * regular files through MatchesAnyPattern, MatchesPattern and Glob. ListDrives feeds the live
 * mount table to DrivesFromMountTable, and DriveOf can then find a folder's volume in such a list.
 * The functions keep no state between calls, and names are handled as raw bytes, with case folded
 * for ASCII letters only.
 */
#include "window/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/Settings.h"

namespace conveyor::window {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return Lower(a) == Lower(b); });
}

// Iterative glob match with one backtrack point: linear in practice, no
// recursion on hostile patterns.
bool Glob(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    // A "*" is a wildcard first, even against a "*" in the name.
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(name[n]))) {
      ++n, ++p;
    } else if (starP != std::string_view::npos) {
      // The last "*" takes one more byte and matching resumes behind it. "aab" against "*ab": "a"
      // fits, "b" fails on the second "a", the star swallows the first "a", and "ab" then fits.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match an empty rest; anything else left over means the name was too short.
  return p == pattern.size();
}

// Mount table fields escape blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // Three octal digits make one byte: "\040" is 0*64 + 4*8 + 0 = 32, a blank. A backslash
      // without three such digits behind it is copied as it stands.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool StartsWithFolder(std::string_view path, std::string_view folder) {
  if (folder == "/") return !path.empty() && path.front() == '/';
  // The byte after the prefix must be "/" or the end, so "/media/card2" is not taken for a folder
  // in "/media/card".
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsBrowsableFileSystem(std::string_view device, std::string_view type) {
  static constexpr std::string_view kNetwork[] = {"nfs",   "nfs4",       "cifs", "smb3",    "smbfs",
                                                  "sshfs", "fuse.sshfs", "9p",   "virtiofs"};
  if (std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork)) return true;
  return device.starts_with("/dev/");
}

bool IsSystemMountPoint(std::string_view mountPoint) {
  static constexpr std::string_view kSystem[] = {"/proc", "/sys",  "/dev",    "/run",
                                                 "/boot", "/snap", "/var/lib"};
  // Must come before the table: removable media are commonly mounted below /run/media, and the
  // "/run" entry would drop them.
  if (StartsWithFolder(mountPoint, "/run/media")) return false;
  return std::any_of(std::begin(kSystem), std::end(kSystem),
                     [&](std::string_view s) { return StartsWithFolder(mountPoint, s); });
}

}  // namespace

std::vector<std::string> SplitPatterns(std::string_view patterns) {
  std::vector<std::string> parts;
  while (!patterns.empty()) {
    // Without a further ";" find gives npos, which min turns into the rest of the text.
    const std::size_t end = std::min(patterns.find(';'), patterns.size());
    std::string_view part = patterns.substr(0, end);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    patterns.remove_prefix(std::min(end + 1, patterns.size()));
  }
  return parts;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  // "*.*" means every file, as it always has on the desktop it comes from.
  if (pattern == "*.*") return true;
  if (Glob(name, pattern)) return true;
  // A ".jpeg" picture answers to a ".jpg" pattern too (the same pictures
  // under the longer ending): the name is tried as "x.JPEG" -> "x.JPG".
  if (!EndsWithNoCase(pattern, ".jpg") || !EndsWithNoCase(name, ".jpeg")) return false;
  // Drops "EG" and puts the "G" back: "photo.JPEG" becomes "photo.JPG".
  std::string shortened(name.substr(0, name.size() - 2));
  shortened += name.back();
  return Glob(shortened, pattern);
}

bool MatchesAnyPattern(std::string_view name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return MatchesPattern(name, p); });
}

bool NameLess(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    // Compared unsigned, so that UTF-8 bytes sort after ASCII even where char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  // The shared part is equal but for case: a shorter name goes first, then raw bytes put "A.jpg"
  // before "a.jpg", so only identical names tie.
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

FolderListing ListFolder(const std::string& folder, std::string_view patterns) {
  FolderListing listing;
  listing.folder = folder;
  while (listing.folder.size() > 1 && listing.folder.back() == '/') listing.folder.pop_back();
  // Entered before the folder is opened, so an unreadable folder still offers the way up.
  if (listing.folder != "/") listing.subfolders.emplace_back("..");

  const std::vector<std::string> wanted = SplitPatterns(patterns);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(listing.folder.c_str()), ::closedir);
  if (!dir) {
    listing.error = errno;
    return listing;
  }
  const int dirFd = ::dirfd(dir.get());
  std::vector<std::string> folders;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    unsigned char type = entry->d_type;
    // Some file systems report no type, and a link only says that it is one; fstatat follows the
    // link to its target's type.
    if (type == DT_UNKNOWN || type == DT_LNK) {
      struct stat st {};
      if (::fstatat(dirFd, entry->d_name, &st, 0) != 0) continue;  // a dangling link
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR)
      folders.emplace_back(name);
    else if (type == DT_REG && MatchesAnyPattern(name, wanted))
      listing.files.emplace_back(name);
  }
  std::sort(folders.begin(), folders.end(), NameLess);
  std::sort(listing.files.begin(), listing.files.end(), NameLess);
  listing.subfolders.insert(listing.subfolders.end(), std::make_move_iterator(folders.begin()),
                            std::make_move_iterator(folders.end()));
  return listing;
}

std::vector<std::string> DrivesFromMountTable(std::string_view mounts) {
  // The root is put in first and left out of the sort below, so it stays on top; a root line in
  // the table is then dropped as a duplicate.
  std::vector<std::string> drives{"/"};
  std::istringstream lines{std::string(mounts)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint, type;
    if (!(fields >> device >> mountPoint >> type)) continue;
    // Unescaped only after the split, since a decoded blank would break the field in two.
    mountPoint = Unescape(mountPoint);
    if (mountPoint.empty() || mountPoint.front() != '/') continue;
    if (!IsBrowsableFileSystem(device, type) || IsSystemMountPoint(mountPoint)) continue;
    if (std::find(drives.begin(), drives.end(), mountPoint) == drives.end())
      drives.push_back(mountPoint);
  }
  std::sort(drives.begin() + 1, drives.end(), NameLess);
  return drives;
}

std::vector<std::string> ListDrives() {
  std::ifstream file("/proc/self/mounts");
  std::stringstream text;
  text << file.rdbuf();
  return DrivesFromMountTable(text.str());
}

std::string DriveOf(const std::string& folder, const std::vector<std::string>& drives) {
  std::string best = "/";
  // The longest match wins: "/media/card/DCIM" lies under both "/" and "/media/card", and belongs
  // to the second.
  for (const std::string& drive : drives)
    if (StartsWithFolder(folder, drive) && drive.size() > best.size()) best = drive;
  return best;
}

bool CanEnter(const std::string& folder) {
  struct stat st {};
  // The read right lets the folder be listed, the execute right lets paths go through it; both are
  // needed.
  return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(folder.c_str(), R_OK | X_OK) == 0;
}

std::string NearestExistingFolder(const std::string& folder, const std::string& lastResort) {
  std::string candidate = folder;
  while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
  // A relative path is refused here, so the rfind below finds a slash in each round.
  if (candidate.empty() || candidate.front() != '/') return lastResort;
  for (;;) {
    if (CanEnter(candidate)) return candidate;
    if (candidate == "/") return lastResort;
    const std::size_t slash = candidate.rfind('/');
    // "/card/DCIM" is cut to "/card", then "/"; the root is set by hand because cutting at
    // position 0 would leave an empty path.
    candidate = slash == 0 ? "/" : candidate.substr(0, slash);
  }
}

std::vector<std::string> FilterDescriptions(std::string_view filter) {
  return app::FilterDescriptions(filter);  // FileTypeIndex is checked against the same count
}

std::string PatternOfDescription(std::string_view description) {
  const std::size_t open = description.find('(');
  const std::size_t close = description.find(')');
  // A missing bracket or a ")" before the "(" gives an empty pattern, from which SplitPatterns
  // makes an empty list that matches no file.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  return std::string(description.substr(open + 1, close - open - 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace conveyor::window
