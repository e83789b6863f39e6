/*
 * Turns typed text, stored profile text and drive lists into folders the source browser can go to.
 * A typed path is made absolute and tidied as text alone; only FolderProblem asks the file system
 * about a folder. Recent folders go from one profile line to a list and back, with the same
 * escaping both ways. Mount points and removable media are merged into drives, which then join the
 * home, pictures and recent folders in one list of places.
 */
#include "window/Places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace conveyor::window {
namespace {

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Resolves ".", ".." and empty parts of an absolute path.
std::string Normalised(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = std::min(path.find('/'), path.size());
    const std::string_view part = path.substr(0, slash);
    // The last part has no slash after it, so slash + 1 would pass the end, which remove_prefix
    // does not allow. As an example of the whole loop, "/a/./b/../c/" leaves the parts a and c,
    // giving "/a/c".
    path.remove_prefix(std::min(slash + 1, path.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // above "/" is "/"
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::string ResolveTypedPath(std::string_view typed, const std::string& current,
                             const std::string& home) {
  while (!typed.empty() && (typed.front() == '\n' || typed.front() == '\r')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == '\n' || typed.back() == '\r')) typed.remove_suffix(1);
  if (typed.empty()) return {};
  // The joins may double a slash, as "~/x" becomes home + "/" + "/x"; Normalised drops the empty
  // part. With current "/home/a", "../b" gives "/home/b".
  std::string path;
  if (typed == "~" || typed.starts_with("~/"))
    path = home + "/" + std::string(typed.substr(1));
  else if (typed.front() == '/')
    path = typed;
  else
    path = current + "/" + std::string(typed);
  return Normalised(path);
}

std::string FolderProblem(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return "There is no folder " + folder + ".";
    if (errno == EACCES) return folder + " may not be read (permission denied).";
    return "The folder " + folder + " cannot be opened: " + std::strerror(errno) + ".";
  }
  if (!S_ISDIR(st.st_mode)) return folder + " is a file, not a folder.";
  // Listing a folder needs read permission and entering it needs execute permission, so both are
  // asked for. stat follows links, so a link to a folder gets this far too.
  if (::access(folder.c_str(), R_OK | X_OK) != 0)
    return folder + " may not be read (permission denied).";
  return {};
}

std::vector<std::string> ParseRecentFolders(std::string_view value) {
  std::vector<std::string> folders;
  std::string entry;
  // Ends one entry. The clear is needed because a moved-from string has no guaranteed content.
  // Entries past the limit are dropped, which keeps the most recent ones since they come first.
  const auto take = [&] {
    std::string folder = std::move(entry);
    entry.clear();
    if (folder.empty() || folder.front() != '/' || HasLineBreak(folder)) return;
    if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
    if (folders.size() < kRecentFolderCount) folders.push_back(std::move(folder));
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash makes the next character literal: "/a\|b|/c" gives "/a|b" and "/c". A lone
    // backslash at the very end is kept as it is.
    if (value[i] == '\\' && i + 1 < value.size()) {
      entry += value[++i];
    } else if (value[i] == '|') {
      take();
    } else {
      entry += value[i];
    }
  }
  // The last entry has no "|" after it; for an empty value this call adds nothing.
  take();
  return folders;
}

std::string FormatRecentFolders(const std::vector<std::string>& folders) {
  std::string value;
  for (const std::string& folder : folders) {
    if (!value.empty()) value += '|';
    for (const char c : folder) {
      if (c == '|' || c == '\\') value += '\\';
      value += c;
    }
  }
  return value;
}

std::vector<std::string> WithRecentFolder(std::vector<std::string> folders,
                                          const std::string& folder) {
  if (folder.empty() || folder.front() != '/' || HasLineBreak(folder)) return folders;
  // Erasing before inserting moves a known folder instead of repeating it: /a, /b, /c with /c
  // becomes /c, /a, /b. Only a new folder can push the list past the limit and drop the last one.
  std::erase(folders, folder);
  folders.insert(folders.begin(), folder);
  if (folders.size() > kRecentFolderCount) folders.resize(kRecentFolderCount);
  return folders;
}

std::vector<Drive> DrivesWithMedia(const std::vector<std::string>& mountPoints,
                                   const std::vector<drives::Medium>& media) {
  std::vector<Drive> list;
  std::vector<bool> shown(media.size(), false);
  const auto mediumAt = [&](const std::string& folder) {
    for (std::size_t i = 0; i < media.size(); ++i)
      if (media[i].mountPoint == folder) return static_cast<int>(i);
    return -1;
  };
  for (const std::string& folder : mountPoints) {
    const int medium = mediumAt(folder);
    if (medium < 0) {
      list.push_back({folder, folder, -1});
      continue;
    }
    // Marks the medium as listed, so the closing loop adds just those that matched no mount point.
    shown[static_cast<std::size_t>(medium)] = true;
    list.push_back({drives::MediumName(media[static_cast<std::size_t>(medium)]), folder, medium});
  }
  // Mounted where the mount table's filter does not look, or not mounted.
  for (std::size_t i = 0; i < media.size(); ++i)
    if (!shown[i]) list.push_back({drives::MediumName(media[i]), media[i].mountPoint, static_cast<int>(i)});
  return list;
}

std::vector<Place> PlacesForDrives(const std::string& home, const std::string& pictures,
                             const std::vector<Drive>& drives,
                             const std::vector<std::string>& recent) {
  std::vector<Place> places{{"Home", home, Place::kHome}};
  if (!pictures.empty() && pictures != home)
    places.push_back({"Pictures", pictures, Place::kPictures});
  // A medium not mounted yet has an empty folder, which passes this test; its place can then be
  // told only by the medium index.
  for (const Drive& drive : drives)
    if (drive.folder != "/") places.push_back({drive.label, drive.folder, Place::kDrive, drive.medium});
  for (const std::string& folder : recent) places.push_back({folder, folder, Place::kRecent});
  return places;
}

std::vector<Place> PlacesFor(const std::string& home, const std::string& pictures,
                             const std::vector<std::string>& drives,
                             const std::vector<std::string>& recent) {
  // Without media every drive is labelled by its path and has medium -1.
  return PlacesForDrives(home, pictures, DrivesWithMedia(drives, {}), recent);
}

}  // namespace conveyor::window
