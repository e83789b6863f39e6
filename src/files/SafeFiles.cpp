#include "files/SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>
#include <vector>

namespace conveyor::files {
namespace fs = std::filesystem;

std::string Describe(int error) {
  switch (error) {
    case 0:
      return "no error";
    case kNotRegularFile:
      return "not a regular file";
    case kReplacedMeanwhile:
      return "another program replaced the file while it was being written";
    case kLinkOfAnotherUser:
      return "it is a symbolic link that belongs to another user";
    default:
      return std::strerror(error);
  }
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-assignment would close the descriptor and then keep its dead number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::Close() {
  // Ownership is given up before closing, so the destructor cannot close the same number again,
  // even when close reports an error.
  const int fd = Release();
  if (fd < 0) return 0;
  return ::close(fd) == 0 ? 0 : errno;
}

std::expected<Fd, int> OpenInput(const fs::path& path, off_t* size) {
  // The type is checked with fstat on the open descriptor, not on the path, so the file judged is
  // the file that will be read. O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(st.st_mode)) return std::unexpected(kNotRegularFile);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return std::unexpected(errno);
  if (size != nullptr) *size = st.st_size;
  return fd;
}

std::expected<Fd, int> OpenFolder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  // O_NOFOLLOW on a link gives ELOOP (or ENOTDIR with O_DIRECTORY on some
  // kernels): a link the user or root made is theirs to follow.
  const int error = errno;
  if (error != ELOOP && error != ENOTDIR) return std::unexpected(error);
  // ENOTDIR also comes from a plain file; lstat tells the two apart, and anything but a link gets
  // the first error back.
  struct stat link {};
  if (::lstat(folder.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return std::unexpected(error);
  if (link.st_uid != ::geteuid() && link.st_uid != 0) return std::unexpected(kLinkOfAnotherUser);
  fd = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

namespace {

// One level below `parent`, opened as OpenFolder opens a folder.
std::expected<Fd, int> OpenLevel(int parent, const std::string& name) {
  Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  const int error = errno;
  if (error != ELOOP && error != ENOTDIR) return std::unexpected(error);
  struct stat level {};
  if (::fstatat(parent, name.c_str(), &level, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  if (!S_ISLNK(level.st_mode)) return std::unexpected(ENOTDIR);
  if (level.st_uid != ::geteuid() && level.st_uid != 0) return std::unexpected(kLinkOfAnotherUser);
  fd = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::expected<Fd, FolderNotMade> MakeFolder(const fs::path& folder, bool whole) {
  const fs::path path = folder.lexically_normal();
  fs::path reached = path.is_absolute() ? path.root_path() : fs::path();
  Fd at(::open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at) return std::unexpected(FolderNotMade{errno, reached});
  std::vector<std::string> levels;
  for (const fs::path& part : path.relative_path())
    if (!part.empty() && part != ".") levels.push_back(part.string());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::string& name = levels[i];
    reached /= name;
    auto next = OpenLevel(at.get(), name);
    if (!next && next.error() == ENOENT) {
      const bool last = i + 1 == levels.size();
      if (!last && !whole) return std::unexpected(FolderNotMade{ENOENT, reached});
      // EEXIST: made meanwhile by someone else, and opened as any level is.
      if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        return std::unexpected(FolderNotMade{errno, reached});
      next = OpenLevel(at.get(), name);
    }
    if (!next) return std::unexpected(FolderNotMade{next.error(), reached});
    at = std::move(*next);
  }
  return at;
}

std::string RandomLetters(std::size_t count) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<unsigned char> random(count);
  if (::getrandom(random.data(), count, 0) != static_cast<ssize_t>(count)) {
    std::random_device device;
    for (unsigned char& r : random) r = static_cast<unsigned char>(device());
  }
  std::string letters;
  // sizeof counts the closing NUL, so subtracting one leaves 62 characters. A byte of 200 gives
  // 200 % 62 = 14, the letter o.
  for (const unsigned char r : random) letters += kAlphabet[r % (sizeof kAlphabet - 1)];
  return letters;
}

int WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // A write may take fewer bytes than asked; the loop goes on from where it stopped, and an
    // interrupted call is simply repeated.
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int CopyContents(int from, int to) {
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so the
    // fallback below resumes exactly where this loop stopped, without copying a part twice.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;  // no kernel copy between these file systems: plain reads and writes
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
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

namespace {

// Whether the folder's `name` is the file open in `fd` (not a link, not
// another file put there).
bool IsSameFile(int folder, const std::string& name, int fd) {
  struct stat named {
  }, open{};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Errors that mean the file system lacks an operation, so that Publish may try its next way. EPERM
// is among them because link reports it where hard links do not exist.
bool Unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// A write lock on the whole file, held by this open file (not the process:
// another descriptor of ours conflicts with it too) until it is closed or
// its process ends however it ends. 0 or the errno.
int LockWhole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// The lock is taken just after the file is made: a temporary this new is
// left alone even when it is not locked yet.
constexpr std::time_t kJustMade = 10;  // seconds

}  // namespace

std::expected<NewFile, int> NewFile::Create(int folder, std::string_view stem,
                                            std::string_view extension, bool unnamed) {
  NewFile file;
  file.folder_ = folder;
  file.stem_ = stem;
  file.extension_ = extension;
  // Unnamed until published: nothing to plant, swap or leave behind. The
  // mode is 0666 less the umask, as for any new file.
  if (unnamed) {
    file.fd_ = Fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (file.fd_) {
      LockWhole(file.fd_.get());  // it may yet get a hidden name (Replace)
      return file;
    }
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL && error != ENOENT)
      return std::unexpected(error);
  }
  for (int tries = 0; tries < 100; ++tries) {
    std::string name =
        "." + std::string(stem) + "-" + RandomLetters(6) + "." + std::string(extension) + ".part";
    file.fd_ = Fd(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd_) {
      file.temporary_ = std::move(name);
      // Held while we write it: a later run sees the writer is alive. Where
      // locks are not supported the age of the file tells instead.
      LockWhole(file.fd_.get());
      return file;
    }
    if (errno != EEXIST) return std::unexpected(errno);
  }
  return std::unexpected(EEXIST);
}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    // Our own unpublished file must go before its descriptor and name are overwritten. The
    // exchanges below leave `other` without a name or descriptor, so its destructor removes
    // nothing.
    Discard();
    fd_ = std::move(other.fd_);
    folder_ = other.folder_;
    stem_ = std::move(other.stem_);
    extension_ = std::move(other.extension_);
    temporary_ = std::exchange(other.temporary_, {});
    published_ = std::exchange(other.published_, false);
  }
  return *this;
}

int NewFile::Publish(const std::string& name) {
  if (!fd_ || published_) return EINVAL;
  if (temporary_.empty()) {
    // An O_TMPFILE gets its first name; linkat never replaces one.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    // The /proc link is followed to the open file itself. ENOENT may mean that /proc is not
    // mounted, so linking straight from the descriptor is tried next.
    if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno == ENOENT && ::linkat(fd_.get(), "", folder_, name.c_str(), AT_EMPTY_PATH) == 0)) {
      published_ = true;
      return 0;
    }
    return errno;
  }
  // Three ways in order, each reached only when the one before is unsupported. EEXIST returns at
  // once with the temporary untouched, so the caller can publish under another name.
  if (::renameat2(folder_, temporary_.c_str(), folder_, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (!Unsupported(errno)) return errno;
    if (::linkat(folder_, temporary_.c_str(), folder_, name.c_str(), 0) == 0) {
      ::unlinkat(folder_, temporary_.c_str(), 0);
    } else {
      if (!Unsupported(errno)) return errno;
      // No links (FAT): reserve the name exclusively, then move onto it.
      Fd reservation(::openat(folder_, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!reservation) return errno;
      reservation.Close();
      if (::renameat(folder_, temporary_.c_str(), folder_, name.c_str()) != 0) {
        // Saved first, because removing the reservation can change errno.
        const int error = errno;
        ::unlinkat(folder_, name.c_str(), 0);
        return error;
      }
    }
  }
  // Between our create and the rename the hidden name was reachable: make
  // sure what now has the name is the file we wrote.
  temporary_.clear();
  if (!IsSameFile(folder_, name, fd_.get())) {
    ::unlinkat(folder_, name.c_str(), 0);
    return kReplacedMeanwhile;
  }
  published_ = true;
  return 0;
}

int NewFile::Replace(const std::string& name) {
  if (!fd_ || published_) return EINVAL;
  if (temporary_.empty()) {
    // An O_TMPFILE first gets a hidden name of its own to rename from.
    for (int tries = 0; temporary_.empty(); ++tries) {
      std::string hidden = "." + stem_ + "-" + RandomLetters(6) + "." + extension_ + ".part";
      const int error = Publish(hidden);
      if (error == 0) {
        // Publish marked the file as published under its hidden name. Taking that back lets
        // Discard remove it should the rename below fail.
        published_ = false;
        temporary_ = std::move(hidden);
      } else if (error != EEXIST || tries > 100) {
        return error;
      }
    }
  }
  // renameat swaps the name over in one step, so a reader finds the old file or the new one. On
  // failure `temporary_` stays set and the file is still ours.
  if (::renameat(folder_, temporary_.c_str(), folder_, name.c_str()) != 0) return errno;
  temporary_.clear();
  published_ = true;
  return 0;
}

void NewFile::Discard() {
  // The name is unlinked only while it still leads to our open file. An O_TMPFILE has no name to
  // remove and disappears when its descriptor closes.
  if (!published_ && !temporary_.empty() && fd_ && IsSameFile(folder_, temporary_, fd_.get()))
    ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  fd_ = Fd();
}

bool IsOurTemporary(std::string_view name, std::string_view stem) {
  // "." stem "-" six letters "." extension ".part" [ "." six letters ]
  const std::size_t head = 1 + stem.size() + 1;
  // For ".Krvi-abc123.jpg.part" and stem "Krvi", head is 6: the letters fill 6 to 11, the dot is
  // at 12, and "jpg.part" remains. The length test comes first so the indexing stays inside the
  // name.
  if (name.size() < head + 6 + 1 + 1 + 5 || name[0] != '.' || name.substr(1, stem.size()) != stem ||
      name[1 + stem.size()] != '-' || name[head + 6] != '.')
    return false;
  std::string_view rest = name.substr(head + 7);
  if (rest.size() > 7 && rest[rest.size() - 7] == '.' &&
      rest.substr(rest.size() - 12, 5) == ".part")
    rest.remove_suffix(7);  // a sound file's older form
  // More than five characters means that the extension before ".part" is not empty.
  return rest.size() > 5 && rest.ends_with(".part");
}

int RemoveStaleTemporaries(const fs::path& folder, std::string_view stem,
                           std::chrono::seconds age) {
  auto dir = OpenFolder(folder);
  if (!dir) return 0;
  const int dirFd = ::dup(dir->get());
  if (dirFd < 0) return 0;
  DIR* listing = ::fdopendir(dirFd);
  if (listing == nullptr) {
    ::close(dirFd);
    return 0;
  }
  const std::time_t now = std::time(nullptr);
  const std::time_t limit = now - static_cast<std::time_t>(age.count());
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!IsOurTemporary(name, stem)) continue;
    struct stat st {};
    if (::fstatat(dir->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime > now - kJustMade)
      continue;
    // Its writer, when alive, holds a lock on it: one we can take ourselves
    // says the writer is gone. Opened without following a link and checked
    // to be the file just looked at, so no other user's file is taken.
    Fd file(::openat(dir->get(), entry->d_name,
                     O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file && (::fstat(file.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
                 opened.st_ino != st.st_ino || opened.st_uid != ::geteuid()))
      continue;
    const int locked = file ? LockWhole(file.get()) : EOPNOTSUPP;
    if (locked == EAGAIN || locked == EACCES) continue;  // its writer is at work
    // No locks here (some network and FUSE file systems): only what is
    // older than `age` can be a killed run's.
    if (locked != 0 && st.st_mtime >= limit) continue;
    if (file && !IsSameFile(dir->get(), entry->d_name, file.get())) continue;
    if (::unlinkat(dir->get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

bool IsPrivateFolder(int fd) {
  struct stat st {};
  // 077 covers every group and other bit: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

Fd OpenPrivateFolder(const fs::path& folder, bool make) {
  // A folder that already exists is no error here; the opened folder still has to pass the owner
  // and mode check.
  if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Fd();
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return fd && IsPrivateFolder(fd.get()) ? std::move(fd) : Fd();
}

PrivateFolder EnsurePrivateFolder(const fs::path& wanted, const fs::path& fallbackParent,
                                  std::string_view prefix) {
  PrivateFolder result;
  if (!wanted.empty()) {
    result.fd = OpenPrivateFolder(wanted, true);
    if (result.fd) {
      result.path = wanted;
      return result;
    }
  }
  const std::string why = "it could not be made, or it is not a folder of this user's alone";
  std::string fresh = (fallbackParent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(fresh.data()) == nullptr || !(result.fd = OpenPrivateFolder(fresh, false))) {
    result.notice = "No private folder could be made for temporary files (" + wanted.string() +
                    ": " + why + "; " + fallbackParent.string() + ": " + std::strerror(errno) +
                    ").";
    return result;
  }
  result.path = fresh;
  if (!wanted.empty())
    result.notice = "The folder " + wanted.string() + " was not used (" + why + "); " + fresh +
                    " is used instead.";
  return result;
}

}  // namespace conveyor::files
