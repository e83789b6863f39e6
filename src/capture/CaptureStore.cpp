#include "capture/CaptureStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "convert/Numbering.h"
#include "convert/Publish.h"
#include "formats/ByteOrder.h"

namespace conveyor::capture {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // 0, or the errno of a close that failed (a late write error).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The whole BMP file into `fd`: 0 or an errno.
int WriteBmp(int fd, const Capture& capture, const std::function<void(int)>& progress) {
  const std::vector<std::uint8_t> headers = BmpHeaders(capture);
  if (const int error = WriteAll(fd, headers.data(), headers.size()); error != 0) return error;
  // A few large writes, each one a step of the progress.
  constexpr std::size_t kSteps = 8;
  const std::size_t total = capture.rows.size();
  const std::size_t chunk = std::max<std::size_t>(total / kSteps, 1 << 16);
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = std::min(chunk, total - done);
    if (const int error = WriteAll(fd, capture.rows.data() + done, n); error != 0) return error;
    done += n;
    if (progress) progress(static_cast<int>(done * 99 / total));
  }
  return 0;
}

// `capture` as a new file under a hidden name in `folder`, then published
// as `name`: 0 or an errno (EEXIST when the name is taken).
int WriteAndPublish(const std::function<int(int fd)>& write, const fs::path& folder,
                    const fs::path& name) {
  const std::optional<fs::path> temporary = convert::MakeTemporaryIn(folder, "bmp");
  if (!temporary) return errno != 0 ? errno : EIO;
  Fd fd(::open(temporary->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  int error = fd.get() < 0 ? errno : write(fd.get());
  if (const int closed = fd.get() >= 0 ? fd.Close() : 0; error == 0) error = closed;
  if (error == 0) error = convert::PublishNoReplace(*temporary, name);
  if (error != 0) ::unlink(temporary->c_str());
  return error;
}

int CopyFileContents(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // no kernel copy between these file systems: plain reads and writes
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = WriteAll(to, buffer.data(), static_cast<std::size_t>(n)); error != 0)
      return error;
  }
}

std::optional<StoreFailure> StoreStaged(const Capture& capture, const fs::path& folder,
                                        const std::string& fileName, const fs::path& staging,
                                        const StoreEnvironment& environment) {
  using Step = StoreFailure::Step;
  if (::mkdir(staging.c_str(), 0700) != 0 && errno != EEXIST)
    return StoreFailure{Step::Staging, errno};
  const fs::path staged = staging / fileName;
  {
    Fd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return StoreFailure{Step::Staging, errno};
    int error = WriteBmp(fd.get(), capture, environment.progress);
    if (const int closed = fd.Close(); error == 0) error = closed;
    if (error != 0) return StoreFailure{Step::Staging, error};
  }
  struct stat st {};
  if (::stat(staged.c_str(), &st) != 0) return StoreFailure{Step::Staging, errno};
  const std::optional<std::uint64_t> free = environment.freeSpace(folder);
  if (!free) return StoreFailure{Step::FreeSpace, 0};
  if (*free <= static_cast<std::uint64_t>(st.st_size)) return StoreFailure{Step::TooLittleSpace, 0};
  Fd from(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (from.get() < 0) return StoreFailure{Step::Staging, errno};
  const int error = WriteAndPublish([&](int to) { return CopyFileContents(from.get(), to); },
                                    folder, folder / fileName);
  if (error != 0) return StoreFailure{Step::Copy, error};
  return std::nullopt;
}

}  // namespace

std::string CaptureFileName(unsigned number) { return convert::DcfName("cap", 3, number, "bmp"); }

unsigned FindCaptureNumber(const fs::path& folder) {
  return convert::FindFreeNumber(folder, "cap", "bmp", "", 3, 1);
}

std::vector<std::uint8_t> BmpHeaders(const Capture& capture) {
  const std::size_t colours = capture.bitsPerPixel <= 8 ? capture.palette.size() : 0;
  const std::size_t offset = kFileHeader + kInfoHeader + colours * 4;
  std::vector<std::uint8_t> h(offset, 0);
  h[0] = 'B';
  h[1] = 'M';
  formats::StoreLE32(h, 2, static_cast<std::uint32_t>(offset + capture.rows.size()));
  formats::StoreLE32(h, 10, static_cast<std::uint32_t>(offset));
  formats::StoreLE32(h, 14, kInfoHeader);
  formats::StoreLE32(h, 18, static_cast<std::uint32_t>(capture.width));
  formats::StoreLE32(h, 22, static_cast<std::uint32_t>(capture.height));
  formats::StoreLE16(h, 26, 1);
  formats::StoreLE16(h, 28, static_cast<std::uint16_t>(capture.bitsPerPixel));
  formats::StoreLE32(h, 34, static_cast<std::uint32_t>(capture.rows.size()));
  formats::StoreLE32(h, 46, static_cast<std::uint32_t>(colours));
  for (std::size_t i = 0; i < colours; ++i) {
    const std::uint32_t c = capture.palette[i];  // 0x00BBGGRR
    const std::size_t at = kFileHeader + kInfoHeader + i * 4;
    h[at] = static_cast<std::uint8_t>(c >> 16);     // blue
    h[at + 1] = static_cast<std::uint8_t>(c >> 8);  // green
    h[at + 2] = static_cast<std::uint8_t>(c);       // red
  }
  return h;
}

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
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::optional<StoreFailure> StoreCapture(const Capture& capture, const fs::path& folder,
                                         const std::string& fileName, const fs::path& stagingFolder,
                                         const StoreEnvironment& environment) {
  if (environment.progress) environment.progress(0);
  std::optional<StoreFailure> failure;
  if (environment.isRemovable(folder)) {
    failure = StoreStaged(capture, folder, fileName, stagingFolder, environment);
    // Whatever happened, nothing stays behind in the staging folder.
    ::unlink((stagingFolder / fileName).c_str());
    ::rmdir(stagingFolder.c_str());  // only when empty: it may hold other work
  } else {
    const int error =
        WriteAndPublish([&](int fd) { return WriteBmp(fd, capture, environment.progress); }, folder,
                        folder / fileName);
    if (error != 0) failure = StoreFailure{StoreFailure::Step::Write, error};
  }
  if (!failure && environment.progress) environment.progress(100);
  return failure;
}

}  // namespace conveyor::capture
