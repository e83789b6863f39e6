/*
 * Runs a picker program as a child process and trades one fixed-size record with it through POSIX
 * shared memory, with a named semaphore to say that the answer is ready. The window's side calls
 * Create, then Start, then Poll until it no longer reports Waiting, and Result once it reports
 * Signalled. The child's side is ServePickerShare, which opens the same two objects by name, lets
 * a callback fill in the answer and posts the semaphore. The names carry the user id, and the
 * child learns the ones in use from two environment variables.
 */
#include "picker/PickerShare.h"

#include "files/SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace conveyor::picker {

// Lowest byte first, whatever the machine's own order: the bytes 34 12 00 00 (hex) give 0x1234.
// The caller keeps at + 3 inside the record.
std::uint32_t LoadNumber(const ShareBytes& share, std::size_t at) {
  return static_cast<std::uint32_t>(share[at]) | static_cast<std::uint32_t>(share[at + 1]) << 8 |
         static_cast<std::uint32_t>(share[at + 2]) << 16 |
         static_cast<std::uint32_t>(share[at + 3]) << 24;
}

void StoreNumber(ShareBytes& share, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    share[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Keeps at most field - 1 bytes, so a zero always ends the text; `field` must be at least 1. "aéé"
// is 5 bytes in UTF-8: in a field of 5 the cut at 4 falls inside the second "é", backs off to 3
// and stores "aé".
void StoreText(ShareBytes& share, std::size_t at, std::size_t field, std::string_view text) {
  std::size_t length = std::min(text.size(), field - 1);
  // Never half a character: back off over continuation bytes.
  if (length < text.size())
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  // The whole field is cleared first, so nothing of a longer earlier text stays behind the new
  // one.
  std::fill_n(share.begin() + static_cast<std::ptrdiff_t>(at), field, 0);
  std::copy_n(text.begin(), length, share.begin() + static_cast<std::ptrdiff_t>(at));
}

// Stops at field - 1 bytes even when the other process left no terminating zero.
std::string LoadText(const ShareBytes& share, std::size_t at, std::size_t field) {
  const auto* begin = reinterpret_cast<const char*>(share.data() + at);
  return std::string(begin, strnlen(begin, field - 1));
}

std::string ShareName() { return "/KORVI salmon_ikura_mapping-" + std::to_string(::getuid()); }
std::string SignalName() { return "/KORVI salmon_ikura_signal-" + std::to_string(::getuid()); }

namespace {

constexpr const char* kShareVariable = "CONVEYOR_PICKER_SHARE";
constexpr const char* kSignalVariable = "CONVEYOR_PICKER_SIGNAL";

// A private variant of `standard` for this process: its id, then letters
// nobody can guess ("<standard>-<pid>-<letters>"), so that a later start
// knows whose it was.
std::string PrivateName(const std::string& standard) {
  return standard + "-" + std::to_string(::getpid()) + "-" + files::RandomLetters(10);
}

// Private objects of ours (in /dev/shm, under `prefix`: "" for shared
// memory, "sem." for semaphores) whose process is gone: a window that was
// killed could not remove them.
void RemoveAbandoned(const std::string& standard, const std::string& prefix,
                     int (*unlink)(const char*)) {
  DIR* folder = ::opendir("/dev/shm");
  if (folder == nullptr) return;
  // Names in the folder have no leading slash, hence substr(1).
  const std::string start = prefix + standard.substr(1) + "-";
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(start)) continue;
    const std::string_view rest = name.substr(start.size());
    // For "4711-abcdefghij" the dash is at 4 and the process id is 4711; an entry without digits
    // before a dash is not one of these names and stays.
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(dash),
                     [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const pid_t pid =
        static_cast<pid_t>(std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10));
    struct stat st {};
    // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH shows that it is
    // gone; EPERM would mean it lives under another user. The kill call comes right before the
    // errno test so that errno is its own.
    if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_uid != ::getuid() || pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
      continue;
    // sem_unlink adds "sem." itself, so the prefix comes off and the slash goes back on.
    unlink(("/" + std::string(name.substr(prefix.size()))).c_str());
  }
  ::closedir(folder);
}

// The name SoundPick is told to use instead of `standard`: only a private
// variant of it ("<standard>-<pid>-<letters>").
std::string ChosenName(const char* variable, const std::string& standard) {
  // A value that does not have the private form is ignored, and the standard name is used as if
  // the variable were not set.
  const char* value = std::getenv(variable);
  if (value == nullptr) return standard;
  const std::string name = value;
  if (name.size() > standard.size() + 1 && name.rfind(standard + "-", 0) == 0 &&
      name.find('/', 1) == std::string::npos)
    return name;
  return standard;
}

}  // namespace

namespace {
ShareBytes& Record(void* view) { return *static_cast<ShareBytes*>(view); }
}  // namespace

// A name is unlinked only when its descriptor or semaphore is held, which happens only after this
// object created it exclusively. That also cleans up after a Create that failed halfway, and
// leaves another user's object alone.
PickerExchange::~PickerExchange() {
  if (signal_ != nullptr) {
    ::sem_close(static_cast<sem_t*>(signal_));
    ::sem_unlink(signalName_.c_str());
  }
  if (view_ != nullptr) ::munmap(view_, kShareSize);
  if (fd_ >= 0) {
    ::close(fd_);
    ::shm_unlink(shareName_.c_str());
  }
}

bool PickerExchange::Create(std::uint32_t ownerWindow, const std::string& initialFolder,
                            const PickerTexts& texts) {
  // Objects of ours left by a crash go first; another user's cannot be
  // removed, and then the exclusive creation fails: the exchange takes
  // private names of its own and tells SoundPick through its environment.
  shareName_ = ShareName();
  signalName_ = SignalName();
  ::shm_unlink(shareName_.c_str());
  ::sem_unlink(signalName_.c_str());
  // Must run while the names are still the standard ones, as these are the start that abandoned
  // private names are matched by.
  RemoveAbandoned(shareName_, "", ::shm_unlink);
  RemoveAbandoned(signalName_, "sem.", ::sem_unlink);
  fd_ = ::shm_open(shareName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0 && errno == EEXIST) {
    notice_ = "The shared memory object \"" + shareName_ +
              "\" belongs to another user; a private name was used instead.";
    shareName_ = PrivateName(shareName_);
    fd_ = ::shm_open(shareName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (fd_ < 0) return false;
  // A new object has length 0, and touching a mapping beyond its end would raise SIGBUS. The child
  // also checks for exactly this size.
  if (::ftruncate(fd_, kShareSize) != 0) return false;
  view_ = ::mmap(nullptr, kShareSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view_ == MAP_FAILED) {
    // MAP_FAILED is not null, so it is replaced to keep the null tests elsewhere true.
    view_ = nullptr;
    return false;
  }
  ShareBytes& r = Record(view_);
  r.fill(0);
  StoreNumber(r, offset::kOwner, ownerWindow);
  StoreNumber(r, offset::kMode, 1);
  StoreText(r, offset::kFolder, kPathField, initialFolder);
  // The count starts at 0, so the first successful wait means that the child has posted. The
  // semaphore falls back to a private name independently of the shared memory.
  sem_t* sem = ::sem_open(signalName_.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED && errno == EEXIST) {
    notice_ += std::string(notice_.empty() ? "" : " ") + "The semaphore \"" + signalName_ +
               "\" belongs to another user; a private name was used instead.";
    signalName_ = PrivateName(signalName_);
    sem = ::sem_open(signalName_.c_str(), O_CREAT | O_EXCL, 0600, 0);
  }
  if (sem == SEM_FAILED) return false;
  signal_ = sem;
  StoreText(r, offset::kOkText, kTextField, texts.ok);
  StoreText(r, offset::kCancelText, kTextField, texts.cancel);
  StoreText(r, offset::kPlayText, kTextField, texts.play);
  StoreText(r, offset::kStopText, kTextField, texts.stop);
  return true;
}

int PickerExchange::Start(const std::filesystem::path& program,
                          const std::vector<std::string>& environment) {
  // Returns 0 or an error number, as posix_spawn does; without a completed Create there is nothing
  // to share.
  if (view_ == nullptr || signal_ == nullptr) return EINVAL;
  std::string name = program.filename().string();
  char* argv[] = {name.data(), nullptr};
  // The environment as it is, with the names of this exchange's objects.
  std::vector<std::string> variables;
  // True for an inherited entry that is about to be set anew, since with duplicates the child
  // could read the old value. The '=' is part of the comparison, so "AB=1" is not dropped for
  // "A=2".
  const auto ours = [&](std::string_view entry) {
    const std::string_view variable = entry.substr(0, entry.find('=') + 1);
    if (variable == kShareVariable + std::string("=") ||
        variable == kSignalVariable + std::string("="))
      return true;
    for (const std::string& added : environment)
      if (std::string_view(added).substr(0, added.find('=') + 1) == variable) return true;
    return false;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (!ours(*e)) variables.emplace_back(*e);
  variables.push_back(kShareVariable + std::string("=") + shareName_);
  variables.push_back(kSignalVariable + std::string("=") + signalName_);
  variables.insert(variables.end(), environment.begin(), environment.end());
  // These pointers reach into the strings of `variables`, which must not change from here until
  // the spawn.
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
  if (error != 0) return error;
  child_ = pid;
  return 0;
}

// Does not block. A child that has ended is reaped here, so a later call gets ECHILD, which counts
// as ended too.
bool ChildEnded(pid_t child) {
  if (child <= 0) return true;
  int status = 0;
  const pid_t r = ::waitpid(child, &status, WNOHANG);
  return r == child || (r < 0 && errno == ECHILD);
}

PickerExchange::State PickerExchange::Poll() {
  // Remembered, because a successful sem_trywait takes the count back to 0 and the next one would
  // fail.
  if (signalled_) return State::Signalled;
  if (signal_ != nullptr && ::sem_trywait(static_cast<sem_t*>(signal_)) == 0) {
    signalled_ = true;
    return State::Signalled;
  }
  if (child_ > 0 && !ChildEnded(child_)) return State::Waiting;
  // The id is forgotten once the child is reaped, as the system may give it to another process.
  child_ = -1;
  // It may have signalled just before it ended.
  if (signal_ != nullptr && ::sem_trywait(static_cast<sem_t*>(signal_)) == 0) {
    signalled_ = true;
    return State::Signalled;
  }
  return State::Ended;
}

// Empty until Poll has seen the signal, and also when the child left the result number at 0;
// otherwise the path it stored.
std::optional<std::string> PickerExchange::Result() const {
  if (!signalled_ || view_ == nullptr) return std::nullopt;
  const ShareBytes& r = Record(view_);
  if (LoadNumber(r, offset::kResult) == 0) return std::nullopt;
  return LoadText(r, offset::kPath, kPathField);
}

// False when the record or semaphore cannot be opened or does not fit, and then `serve` has not
// been called.
bool ServePickerShare(const std::function<void(ShareBytes& record)>& serve) {
  const std::string shareName = ChosenName(kShareVariable, ShareName());
  const std::string signalName = ChosenName(kSignalVariable, SignalName());
  const int fd = ::shm_open(shareName.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  // Only this user's own private record of the right size.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kShareSize)) {
    ::close(fd);
    return false;
  }
  // The mapping stays valid after the descriptor is closed.
  void* view = ::mmap(nullptr, kShareSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) return false;
  // Without O_CREAT this only finds a semaphore that already exists.
  sem_t* sem = ::sem_open(signalName.c_str(), 0);
  if (sem == SEM_FAILED) {
    ::munmap(view, kShareSize);
    return false;
  }
  // The dialog works on a private copy; only its results go back.
  ShareBytes copy = Record(view);
  serve(copy);
  ShareBytes& shared = Record(view);
  // Path, result and error are all written before the post, since the waiting side may read them
  // as soon as it sees the signal.
  std::copy_n(copy.begin() + offset::kPath, kPathField, shared.begin() + offset::kPath);
  StoreNumber(shared, offset::kResult, LoadNumber(copy, offset::kResult));
  StoreNumber(shared, offset::kError, LoadNumber(copy, offset::kError));
  ::sem_post(sem);
  ::sem_close(sem);
  ::munmap(view, kShareSize);
  return true;
}

}  // namespace conveyor::picker
