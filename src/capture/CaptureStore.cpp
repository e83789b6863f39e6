/*
 * Writes a captured picture as a BMP file and gives it its name once its contents are complete.
 * StoreCapture asks whether the folder is on a removable drive. If not, WriteBmp writes into a new
 * file in that folder, which WriteAndPublish then names. If so, StoreStaged first writes the
 * picture to a private folder, compares its size with the free space and copies it over. Both ways
 * return nothing on success, or the step that failed with its errno.
 */
#include "capture/CaptureStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fstream>

#include "convert/Numbering.h"
#include "files/SafeFiles.h"
#include "formats/ByteOrder.h"

namespace conveyor::capture {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

using files::WriteAll;

// The whole BMP file into `fd`: 0 or an errno.
int WriteBmp(int fd, const Capture& capture, const std::function<void(int)>& progress) {
  const std::vector<std::uint8_t> headers = BmpHeaders(capture);
  if (const int error = WriteAll(fd, headers.data(), headers.size()); error != 0) return error;
  // A few large writes, each one a step of the progress.
  constexpr std::size_t kSteps = 8;
  const std::size_t total = capture.rows.size();
  // An eighth of the data, but at least 64 KiB. 1,048,576 bytes go in 8 writes of 131,072 and
  // report 12, 24, 37 and so on up to 99; 50,000 bytes go in one. With no rows the loop is
  // skipped, and so is the division by total. 100 is left to StoreCapture, which reports it once
  // the file has its name.
  const std::size_t chunk = std::max<std::size_t>(total / kSteps, 1 << 16);
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(chunk, total - done);
    if (const int error = WriteAll(fd, capture.rows.data() + done, n); error != 0) return error;
    done += n;
    if (progress) progress(static_cast<int>(done * 99 / total));
  }
  return 0;
}

// A new file of ours in `folder`, written by `write` through its
// descriptor, then named `name`: 0 or an errno (EEXIST when the name is
// taken).
int WriteAndPublish(const std::function<int(int fd)>& write, const fs::path& folder,
                    const std::string& name) {
  auto dir = files::OpenFolder(folder);
  // The result must not be 0, which would mean success, so an error that is no errno becomes
  // EACCES.
  if (!dir) return dir.error() > 0 ? dir.error() : EACCES;
  auto file = files::NewFile::Create(dir->get(), "cap", "bmp");
  if (!file) return file.error();
  int error = write(file->fd());
  if (error == 0) error = file->Publish(name);
  if (error < 0) error = EIO;  // replaced meanwhile: not our file, nothing published
  return error;
}

std::optional<StoreFailure> StoreStaged(const Capture& capture, const fs::path& folder,
                                        const std::string& fileName, const fs::path& staging,
                                        const StoreEnvironment& environment) {
  using Step = StoreFailure::Step;
  // The staging folder holds the screen's pixels: ours alone, or a fresh
  // one of ours instead (said once).
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR counts just when it is an absolute path; unset, empty or relative, it gives way to
  // /tmp.
  const files::PrivateFolder privateFolder =
      files::EnsurePrivateFolder(staging, tmp != nullptr && *tmp == '/' ? tmp : "/tmp", "conveyor-");
  if (!privateFolder.fd) return StoreFailure{Step::Staging, EACCES};
  if (!privateFolder.notice.empty() && environment.notice) {
    // Shared by all calls in the process; exchange lets one thread alone give the notice, even
    // when two captures arrive together.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) environment.notice(privateFolder.notice);
  }
  // A fresh folder of ours goes again with the staged file.
  struct RemoveFresh {
    const fs::path& path;
    bool fresh;
    ~RemoveFresh() {
      if (fresh) ::rmdir(path.c_str());
    }
  } removeFresh{privateFolder.path, privateFolder.path != staging};
  // Declared after removeFresh and so destroyed before it: on each return below, the file object
  // is gone by the time rmdir runs, which removes empty folders only.
  auto staged = files::NewFile::Create(privateFolder.fd.get(), "cap", "bmp");
  if (!staged) return StoreFailure{Step::Staging, staged.error()};
  if (const int error = WriteBmp(staged->fd(), capture, environment.progress); error != 0)
    return StoreFailure{Step::Staging, error};
  struct stat st {};
  if (::fstat(staged->fd(), &st) != 0) return StoreFailure{Step::Staging, errno};
  const std::optional<std::uint64_t> free = environment.freeSpace(folder);
  if (!free) return StoreFailure{Step::FreeSpace, 0};
  // The size is that of the finished file, headers included. Equal is not enough: a file of
  // 1,000,054 bytes needs at least 1,000,055 free.
  if (*free <= static_cast<std::uint64_t>(st.st_size)) return StoreFailure{Step::TooLittleSpace, 0};
  // The staged file is never named: it is read back through its descriptor.
  if (::lseek(staged->fd(), 0, SEEK_SET) != 0) return StoreFailure{Step::Staging, errno};
  // Writing left the offset at the end of the staged file, hence the rewind just before this copy.
  const int error = WriteAndPublish(
      [&](int to) { return files::CopyContents(staged->fd(), to); }, folder, fileName);
  if (error != 0) return StoreFailure{Step::Copy, error};
  return std::nullopt;
}

}  // namespace

std::string CaptureFileName(unsigned number) { return convert::DcfName("cap", 3, number, "bmp"); }

unsigned FindCaptureNumber(const fs::path& folder) {
  return convert::FindFreeNumber(folder, "cap", "bmp", "", 3, 1);
}

std::vector<std::uint8_t> BmpHeaders(const Capture& capture) {
  // A palette counts up to 8 bits per pixel and is ignored above. The pixels of a 24-bit picture
  // thus start at 14 + 40 = 54, those of one with 256 colours at 54 + 1024 = 1078.
  const std::size_t colours = capture.bitsPerPixel <= 8 ? capture.palette.size() : 0;
  const std::size_t offset = kFileHeader + kInfoHeader + colours * 4;
  std::vector<std::uint8_t> h(offset, 0);
  h[0] = 'B';
  h[1] = 'M';
  formats::StoreLE32(h, 2, static_cast<std::uint32_t>(offset + capture.rows.size()));
  formats::StoreLE32(h, 10, static_cast<std::uint32_t>(offset));
  formats::StoreLE32(h, 14, kInfoHeader);
  formats::StoreLE32(h, 18, static_cast<std::uint32_t>(capture.width));
  // In a BMP a positive height means that the bottom row comes first, so the rows must already be
  // in that order; they are written as they stand.
  formats::StoreLE32(h, 22, static_cast<std::uint32_t>(capture.height));
  formats::StoreLE16(h, 26, 1);
  formats::StoreLE16(h, 28, static_cast<std::uint16_t>(capture.bitsPerPixel));
  formats::StoreLE32(h, 34, static_cast<std::uint32_t>(capture.rows.size()));
  formats::StoreLE32(h, 46, static_cast<std::uint32_t>(colours));
  for (std::size_t i = 0; i < colours; ++i) {
    // 0x00F0FBFF becomes the bytes F0, FB, FF; the fourth stays 0 from the vector's start value.
    const std::uint32_t c = capture.palette[i];  // 0x00BBGGRR
    const std::size_t at = kFileHeader + kInfoHeader + i * 4;
    h[at] = static_cast<std::uint8_t>(c >> 16);     // blue
    h[at + 1] = static_cast<std::uint8_t>(c >> 8);  // green
    h[at + 2] = static_cast<std::uint8_t>(c);       // red
  }
  return h;
}

// Device 8:17 is a link in sysDevBlock that may lead to a folder such as sdb/sdb1; that one holds
// "partition", so sdb is asked. A number without an entry, as for a file system in memory, counts
// as not removable, and so does an unreadable flag.
bool IsRemovableDevice(const fs::path& sysDevBlock, unsigned major, unsigned minor) {
  std::error_code error;
  fs::path device =
      fs::canonical(sysDevBlock / (std::to_string(major) + ":" + std::to_string(minor)), error);
  if (error) return false;
  // A partition has no "removable" of its own; its disk is the folder above.
  if (fs::exists(device / "partition", error)) device = device.parent_path();
  std::ifstream removable(device / "removable");
  int value = 0;
  return removable >> value && value == 1;
}

bool IsOnRemovableDrive(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return IsRemovableDevice("/sys/dev/block", ::major(st.st_dev), ::minor(st.st_dev));
}

std::optional<std::uint64_t> FreeSpace(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // Blocks open to ordinary users times the fragment size: 1000 x 4096 gives 4,096,000 bytes. Both
  // are widened first, so the product is formed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::optional<StoreFailure> StoreCapture(const Capture& capture, const fs::path& folder,
                                         const std::string& fileName, const fs::path& stagingFolder,
                                         const StoreEnvironment& environment) {
  if (environment.progress) environment.progress(0);
  std::optional<StoreFailure> failure;
  // isRemovable and, for a removable drive, freeSpace are called without a test, so the caller
  // must set them; progress and notice may be empty.
  if (environment.isRemovable(folder)) {
    failure = StoreStaged(capture, folder, fileName, stagingFolder, environment);
    // Whatever happened, nothing stays behind in the staging folder.
    ::rmdir(stagingFolder.c_str());  // only when empty: it may hold other work
  } else {
    const int error =
        WriteAndPublish([&](int fd) { return WriteBmp(fd, capture, environment.progress); }, folder,
                        fileName);
    if (error != 0) failure = StoreFailure{StoreFailure::Step::Write, error};
  }
  if (!failure && environment.progress) environment.progress(100);
  return failure;
}

}  // namespace conveyor::capture
