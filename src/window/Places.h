#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "drives/Media.h"

// Getting to a folder without walking there: a path typed into the source
// browser, and its places (home, pictures, drives, the folders used last).
namespace conveyor::window {

// The folder a typed path names: a leading "~" (alone or before "/") is
// `home`, a path without a leading "/" is taken from `current`; ".", ".."
// and repeated or trailing "/" are resolved by the text alone (a root
// stays "/"). Line breaks at either end (a pasted line) are dropped; other
// blanks are part of a name. Empty when nothing was typed.
std::string ResolveTypedPath(std::string_view typed, const std::string& current,
                             const std::string& home);

// Why `folder` cannot be opened, in words ("There is no folder /x/y.",
// "/x is a file, not a folder.", "/x may not be read (permission
// denied)."); empty when it can be.
std::string FolderProblem(const std::string& folder);

// The folders used last, most recent first, as the profile keeps them in
// one line: entries separated by "|", a "|" or "\" in a path escaped by "\".
inline constexpr std::size_t kRecentFolderCount = 5;
// Absolute paths only, no line breaks, no repeats, at most kRecentFolderCount;
// anything else in the value is dropped.
std::vector<std::string> ParseRecentFolders(std::string_view value);
std::string FormatRecentFolders(const std::vector<std::string>& folders);
// `folder` put first (moved there when it was already in); the oldest goes
// past the count. A path that is not absolute or holds a line break is not
// kept: the list comes back unchanged.
std::vector<std::string> WithRecentFolder(std::vector<std::string> folders,
                                          const std::string& folder);

// A drive as the Drive list and the places show it.
struct Drive {
  std::string label;
  std::string folder;  // empty: a medium not mounted yet
  int medium = -1;     // its index in the media it came from, else -1
  bool operator==(const Drive&) const = default;
};
// The mount points by their paths, but a removable medium's by its name
// ("CAMERA (SD, 1.9 GB)"), then the media not mounted yet (mounted on
// first use).
std::vector<Drive> DrivesWithMedia(const std::vector<std::string>& mountPoints,
                                   const std::vector<drives::Medium>& media);

struct Place {
  std::string label;
  std::string folder;
  enum Kind { kHome, kPictures, kDrive, kRecent } kind = kHome;
  int medium = -1;  // a drive's medium (see Drive)
  bool operator==(const Place&) const = default;
};
// The places menu: Home, Pictures (left out when it is the home folder or
// empty), each drive but "/" (the removable media and other volumes), then
// the recent folders.
std::vector<Place> PlacesFor(const std::string& home, const std::string& pictures,
                             const std::vector<std::string>& drives,
                             const std::vector<std::string>& recent);
std::vector<Place> PlacesForDrives(const std::string& home, const std::string& pictures,
                             const std::vector<Drive>& drives,
                             const std::vector<std::string>& recent);

}  // namespace conveyor::window
