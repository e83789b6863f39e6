/*
 * Lists mounted removable media from the mount table and /sys, puts media and eject results into
 * words, and flushes a card before it is ejected. MediaFromMountInfo turns mount lines into Medium
 * records, and MountTableMedia feeds it the current table on each List. MediumHolding maps a
 * folder back to one of those records. FlushAndEject works with whichever MediaSource it is given
 * and relies on the order flush, list again, eject.
 */
#include "drives/Media.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace conveyor::drives {
namespace {

namespace fs = std::filesystem;

// Mount points escape blanks and backslashes as octal ("\040").
std::string Unoctal(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure three characters follow the backslash. "\040" is read as octal 40,
    // which is 32, a blank; a backslash without a digit after it is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::isdigit(static_cast<unsigned char>(text[i + 1])) != 0) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 3)).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// udev's link names escape what a file name cannot hold as "\xHH".
std::string Unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "\x20" becomes character 32, a blank; the loop then skips the three characters after the
    // backslash.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 2, 2)).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A file that is missing or unreadable gives an empty string, which the callers take as not
// removable or as size 0.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The entries in by-label are links named by the label, with targets such as "../../sdb1", so the
// last part of the target is compared with the last part of the device. No match, or no such
// directory, gives an empty label.
std::string LabelOf(const std::string& device, const fs::path& dev) {
  std::error_code error;
  const fs::path name = fs::path(device).filename();
  for (fs::directory_iterator it(dev / "disk" / "by-label", error), end; !error && it != end;
       it.increment(error)) {
    const fs::path target = fs::read_symlink(it->path(), error);
    if (!error && target.filename() == name) return Unhex(it->path().filename().string());
    // One unreadable link must not end the search: the loop condition stops on an error that is
    // still set.
    error.clear();
  }
  return {};
}

}  // namespace

std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1900000000 is divided three times to 1.9 and shown as "1.9 GB"; 64000 is divided once to 64
  // and shown as "64 kB". The second condition keeps the index inside kUnits, so larger values
  // stay in TB.
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 10)
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string MediumName(const Medium& medium) {
  std::string name = medium.label;
  // The root "/" has no last name to show, so it ends up as "Card", like a medium that has neither
  // label nor mount point.
  if (name.empty() && !medium.mountPoint.empty() && medium.mountPoint != "/")
    name = fs::path(medium.mountPoint).filename().string();
  if (name.empty()) name = "Card";
  std::string details = medium.bus;
  if (medium.size > 0) details += (details.empty() ? "" : ", ") + SizeText(medium.size);
  return details.empty() ? name : name + " (" + details + ")";
}

std::string EjectSentence(const Medium& medium, const EjectOutcome& outcome) {
  const std::string name = MediumName(medium);
  const std::string said = outcome.message.empty() ? std::string() : " (" + outcome.message + ")";
  switch (outcome.kind) {
    case EjectOutcome::kDone:
      return name + " was ejected: it may be taken out now.";
    case EjectOutcome::kUnmounted:
      return name + " was written out and unmounted: it may be taken out now (it could not be "
                    "powered off" + said + ").";
    case EjectOutcome::kBusy:
      return name + " was not ejected: it is still in use" +
             (outcome.message.empty() ? std::string(" by another program")
                                      : ": " + outcome.message) +
             ". Close what uses it and eject it again; do not take it out yet.";
    case EjectOutcome::kGone:
      return name + " was taken out before it was ejected: the pictures written last may be "
                    "incomplete; put it back in and look at them.";
    case EjectOutcome::kNeedsUDisks:
      return name + " was not ejected: ejecting needs UDisks2 (the udisks2 service on the "
                    "system bus), which is not there. Its pictures are written out; unmount it "
                    "with your file manager or umount before taking it out.";
    // Leaves the switch for the shared ending, which tells the user to leave the card in.
    case EjectOutcome::kFailed:
      break;
  }
  return name + " was not ejected" + (outcome.message.empty() ? "" : ": " + outcome.message) +
         ". Do not take it out yet.";
}

std::vector<Medium> MediaFromMountInfo(std::string_view mountinfo, const fs::path& sys,
                                       const fs::path& dev) {
  std::vector<Medium> media;
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, mountPoint, field;
    if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
    // The number of optional fields before the "-" varies from line to line, so type and source
    // are found by the separator, not by position. A line without it runs out of fields and is
    // skipped below.
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    if (!(fields >> type >> source)) continue;
    // A bind mount of a folder inside a card is not the card.
    if (root != "/" || source.rfind("/dev/", 0) != 0) continue;
    std::error_code error;
    // The entry for a number such as 8:17 is a link into the device tree. Resolving it gives the
    // full path, in which the bus can be seen and whose parent is the disk.
    const fs::path node = fs::canonical(sys / "dev" / "block" / majorMinor, error);
    if (error) continue;
    // A partition's directory has a "partition" file; the "removable" flag belongs to the whole
    // disk one level up.
    const fs::path disk = fs::exists(node / "partition", error) ? node.parent_path() : node;
    const std::string where = node.string();
    std::string bus;
    if (where.find("/mmc") != std::string::npos)
      bus = "SD";
    else if (where.find("/usb") != std::string::npos)
      bus = "USB";
    // An SD card is taken even when its disk is not flagged removable. USB alone is not enough: a
    // USB disk needs the flag.
    if (FirstLine(disk / "removable") != "1" && bus != "SD") continue;
    Medium medium;
    medium.device = Unoctal(source);
    medium.mountPoint = Unoctal(mountPoint);
    medium.bus = bus;
    // The kernel counts in sectors of 512 bytes whatever the device uses: 1000000 sectors are
    // 512000000 bytes, shown as "512 MB".
    medium.size = std::strtoull(FirstLine(node / "size").c_str(), nullptr, 10) * 512;
    medium.label = LabelOf(medium.device, dev);
    // A device mounted in several places is listed once, with the mount point that comes first in
    // the table.
    const bool seen = std::any_of(media.begin(), media.end(),
                                  [&](const Medium& m) { return m.device == medium.device; });
    if (!seen) media.push_back(std::move(medium));
  }
  std::sort(media.begin(), media.end(),
            [](const Medium& a, const Medium& b) { return a.mountPoint < b.mountPoint; });
  return media;
}

namespace {
fs::path FromEnvironment(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  // A value is taken only if it is an absolute path; unset, empty or relative ones fall back to
  // the default.
  return value != nullptr && *value == '/' ? fs::path(value) : fs::path(otherwise);
}
}  // namespace

MountTableMedia::MountTableMedia()
    : MountTableMedia(FromEnvironment("CONVEYOR_MOUNTINFO", "/proc/self/mountinfo"),
                      FromEnvironment("CONVEYOR_SYSFS", "/sys"),
                      FromEnvironment("CONVEYOR_DEVFS", "/dev")) {}

MountTableMedia::MountTableMedia(fs::path mountinfo, fs::path sys, fs::path dev)
    : mountinfo_(std::move(mountinfo)), sys_(std::move(sys)), dev_(std::move(dev)) {}

// Reads the table anew on each call, which lets FlushAndEject notice a card that has gone. A table
// that cannot be opened gives an empty list.
std::vector<Medium> MountTableMedia::List() {
  std::ifstream file(mountinfo_);
  std::ostringstream text;
  text << file.rdbuf();
  return MediaFromMountInfo(text.str(), sys_, dev_);
}

std::string MountTableMedia::Mount(const Medium&, std::string& why) {
  why = "mounting a card needs UDisks2 (the udisks2 service on the system bus), which is not "
        "there";
  return {};
}

EjectOutcome MountTableMedia::Eject(const Medium&) { return {EjectOutcome::kNeedsUDisks, {}}; }

const Medium* MediumHolding(const fs::path& folder, const std::vector<Medium>& media) {
  const std::string path = folder.lexically_normal().string();
  const Medium* best = nullptr;
  for (const Medium& medium : media) {
    const std::string& mount = medium.mountPoint;
    if (mount.empty()) continue;
    // The character after the mount point must be "/", or "/media/CAMERA" would count as inside
    // "/media/CAM". The mount point "/" already ends in one and is let through by itself.
    const bool inside = path == mount || (path.size() > mount.size() && path.starts_with(mount) &&
                                          (mount == "/" || path[mount.size()] == '/'));
    // The longest mount point wins, so a card at /media/CAMERA is chosen over a medium mounted at
    // "/".
    if (inside && (best == nullptr || mount.size() > best->mountPoint.size())) best = &medium;
  }
  return best;
}

int FlushFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is kept before close, which may overwrite it.
  const int result = ::syncfs(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

EjectOutcome FlushAndEject(MediaSource& source, const Medium& medium) {
  if (medium.mountPoint.empty()) return {EjectOutcome::kGone, {}};
  const int flushed = FlushFolder(medium.mountPoint);
  if (flushed == ENOENT || flushed == EIO || flushed == ENODEV || flushed == ENXIO)
    return {EjectOutcome::kGone, {}};
  // Still mounted there? A card pulled and its mount point left behind is
  // an empty folder of the root file system.
  const std::vector<Medium> now = source.List();
  // Device and mount point are compared exactly, so `medium` should come from a list of this same
  // source; another source may name the device differently.
  const bool there = std::any_of(now.begin(), now.end(), [&](const Medium& m) {
    return m.device == medium.device && m.mountPoint == medium.mountPoint;
  });
  if (!there) return {EjectOutcome::kGone, {}};
  return source.Eject(medium);
}

}  // namespace conveyor::drives
