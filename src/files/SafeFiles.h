#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Files that nobody else can redirect. Everything we create is written only
// through the descriptor that created it and gets its name by a no-replace
// link or rename relative to a folder opened once, so a name planted or
// swapped by another user of a shared folder can never make us write
// anywhere else. Inputs are opened without blocking and must be regular
// files.
namespace conveyor::files {

// Error numbers are errno values, plus these of our own.
inline constexpr int kNotRegularFile = -2;     // a FIFO, a device, a socket
inline constexpr int kReplacedMeanwhile = -3;  // our temporary was swapped before it was named
inline constexpr int kLinkOfAnotherUser = -4;  // a symbolic link someone else owns
// A plain sentence for one of the numbers above or an errno.
std::string Describe(int error);

// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // 0, or the errno of a close that failed (a late write error).
  int Close();

 private:
  int fd_ = -1;
};

// Opens an existing file to read. Never blocks (a FIFO would wait for a
// writer forever): opened O_NONBLOCK, refused unless it is a regular file
// (EISDIR for a folder, kNotRegularFile otherwise), then made blocking.
// `size` (may be null) gets its length.
std::expected<Fd, int> OpenInput(const std::filesystem::path& path, off_t* size = nullptr);

// Opens a folder to create files in. Its last component is not followed
// when it is a symbolic link of another user (kLinkOfAnotherUser); a link
// of ours or of root's is the user's own choice and is followed.
std::expected<Fd, int> OpenFolder(const std::filesystem::path& folder);

// Why a folder could not be made: an errno (ENOENT: a level is missing and
// was not to be made; ENOTDIR: a level is a file) or kLinkOfAnotherUser,
// and the level where it stopped.
struct FolderNotMade {
  int error = 0;
  std::filesystem::path level;
};

// Opens `folder`, making what is missing of it first: with `whole` every
// missing level (as mkdir -p, with the user's umask), else only its last
// level. Each level is opened relative to the one above it and a link on
// the way is followed only when it is the user's or root's, so another
// user cannot lead the folders made, or the folder opened, elsewhere.
std::expected<Fd, FolderNotMade> MakeFolder(const std::filesystem::path& folder, bool whole);

// `count` random letters and digits, for names nobody can guess.
std::string RandomLetters(std::size_t count);

// Every byte of `data` into `fd`: 0 or an errno.
int WriteAll(int fd, const void* data, std::size_t size);

// The rest of `from` appended to `to`: 0 or an errno.
int CopyContents(int from, int to);

// A new file of ours inside a folder, not yet under any name: an unnamed
// O_TMPFILE where the file system has them, else a hidden temporary
// ".<stem>-XXXXXX.<extension>.part" made with O_EXCL|O_NOFOLLOW and locked
// while it is open (see RemoveStaleTemporaries). Removed when dropped
// unless it was published.
class NewFile {
 public:
  // `folder` must stay open for the life of the file. `unnamed` false
  // skips O_TMPFILE (the tests' way to the hidden temporary).
  static std::expected<NewFile, int> Create(int folder, std::string_view stem,
                                            std::string_view extension, bool unnamed = true);
  NewFile(NewFile&& other) noexcept = default;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() { Discard(); }

  int fd() const { return fd_.get(); }
  bool named() const { return !temporary_.empty(); }  // a visible temporary, not O_TMPFILE
  // Gives the file `name` in its folder unless that name exists: 0, EEXIST
  // (the file stays ours, unpublished, and may be published as another
  // name), kReplacedMeanwhile, or another errno. The file stays open.
  int Publish(const std::string& name);
  // Gives the file `name`, replacing what had it (a profile saved anew):
  // 0 or an errno. The replaced file is never written to.
  int Replace(const std::string& name);
  bool published() const { return published_; }
  // Closes the descriptor: 0 or the errno of a late write error.
  int Close() { return fd_.Close(); }
  // Removes it unless it was published.
  void Discard();

 private:
  NewFile() = default;
  Fd fd_;
  int folder_ = -1;
  std::string stem_, extension_;
  std::string temporary_;  // the hidden name of a named temporary
  bool published_ = false;
};

// Whether `name` is one of our hidden temporaries for `stem`
// (".<stem>-XXXXXX.<extension>.part", also the older
// ".<stem>-XXXXXX.<extension>.part.XXXXXX" of sound files).
bool IsOurTemporary(std::string_view name, std::string_view stem);

// Removes from `folder` our own temporaries for `stem` (regular files of
// this user) whose writer is gone: what a killed run left behind. A writer
// holds a lock on its temporary (an open file description lock, which ends
// with its process), so one we can lock is removed at once, one locked is
// left to its writer. Where the file system takes no locks, only those
// last changed more than `age` ago go. The number removed.
int RemoveStaleTemporaries(const std::filesystem::path& folder, std::string_view stem,
                           std::chrono::seconds age = std::chrono::hours(24));

// `folder` opened when it is a real folder of this user's that no group or
// other may enter (made 0700 first when `make` and it is missing); an
// empty Fd otherwise. Checked on the opened folder, not on the name.
Fd OpenPrivateFolder(const std::filesystem::path& folder, bool make);

// A folder only this user can enter, for staging, sockets and locks.
struct PrivateFolder {
  std::filesystem::path path;  // empty when none could be had
  Fd fd;                       // the folder, open
  // Set when `wanted` could not be used and another folder was taken: a
  // sentence naming it and why, for the user, once.
  std::string notice;
};

// Whether an open folder is ours alone: a directory owned by this user
// that no group or other may enter or write.
bool IsPrivateFolder(int fd);

// `wanted`, made 0700 when missing, when it is (or is made) a real folder
// of this user's with no access for group or others. Otherwise a fresh
// folder `fallbackParent`/`prefix`XXXXXX (mkdtemp), with a notice.
PrivateFolder EnsurePrivateFolder(const std::filesystem::path& wanted,
                                  const std::filesystem::path& fallbackParent,
                                  std::string_view prefix);

}  // namespace conveyor::files
