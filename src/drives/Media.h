#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Removable media (camera cards, sticks) as the user knows them: by label
// and size, mounted or not. Two sources answer the same questions: UDisks2
// over the system bus where it runs (drives/udisks/), else the mount table
// and /sys, read here.
namespace conveyor::drives {

struct Medium {
  std::string device;      // "/dev/sdb1"
  std::string label;       // the file system's label; may be empty
  std::uint64_t size = 0;  // bytes
  std::string bus;         // "SD", "USB", or empty when unknown
  std::string mountPoint;  // empty while not mounted
  std::string object = {};  // UDisks2's block object; empty from the mount table
  std::string drive = {};   // UDisks2's drive object
  bool operator==(const Medium&) const = default;
};

// "1.9 GB", "512 MB", "64 kB" (powers of 1000, one decimal under 10).
std::string SizeText(std::uint64_t bytes);
// "CAMERA (SD, 1.9 GB)"; without a label the mount point's last name, or
// "Card" when there is none; without a bus or size those parts are left out.
std::string MediumName(const Medium& medium);

// What became of an eject.
struct EjectOutcome {
  enum Kind {
    kDone,        // flushed, unmounted and powered off (or ejected): may be pulled
    kUnmounted,   // flushed and unmounted; the drive cannot be powered off by us
    kBusy,        // still in use: `message` says by whom when UDisks2 tells
    kGone,        // the card was taken out before it was ejected
    kNeedsUDisks, // there is no UDisks2 to ask
    kFailed,      // refused or failed otherwise: `message`
  } kind = kFailed;
  std::string message;  // the system's own words, when it gave any
};
// A sentence for the user: "CAMERA (SD, 1.9 GB) may be taken out now."
std::string EjectSentence(const Medium& medium, const EjectOutcome& outcome);

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // The removable media, mounted or not, in a stable order.
  virtual std::vector<Medium> List() = 0;
  // Mounts `medium` (as a file manager does: the system asks the user when
  // it must); its mount point, or empty with `why` said.
  virtual std::string Mount(const Medium& medium, std::string& why) = 0;
  // Unmounts and powers off `medium`; the caller has flushed it.
  virtual EjectOutcome Eject(const Medium& medium) = 0;
  virtual bool canMount() const = 0;
};

// The mount table in /proc/self/mountinfo form, and a /sys tree: the
// mounted file systems whose disk has `removable` set (or sits on a USB or
// MMC bus), each with its size and bus; labels from <dev>/disk/by-label.
std::vector<Medium> MediaFromMountInfo(std::string_view mountinfo,
                                       const std::filesystem::path& sys,
                                       const std::filesystem::path& dev);

// The mount-table source: lists what is mounted; cannot mount or eject.
// The paths are the system's unless the tests give their own
// (CONVEYOR_MOUNTINFO, CONVEYOR_SYSFS, CONVEYOR_DEVFS name them too).
class MountTableMedia : public MediaSource {
 public:
  MountTableMedia();
  MountTableMedia(std::filesystem::path mountinfo, std::filesystem::path sys,
                  std::filesystem::path dev);
  std::vector<Medium> List() override;
  std::string Mount(const Medium& medium, std::string& why) override;
  EjectOutcome Eject(const Medium& medium) override;
  bool canMount() const override { return false; }

 private:
  std::filesystem::path mountinfo_, sys_, dev_;
};

// The medium whose mount point holds `folder` (the longest), or null.
const Medium* MediumHolding(const std::filesystem::path& folder, const std::vector<Medium>& media);

// Writes out what the file system holding `folder` still keeps in memory
// (syncfs): 0, or the errno (ENOENT, EIO: the card is gone).
int FlushFolder(const std::filesystem::path& folder);

// Flushes, then asks `source` to eject; a card no longer there is said as
// taken out, whatever the step that found it.
EjectOutcome FlushAndEject(MediaSource& source, const Medium& medium);

}  // namespace conveyor::drives
