/*
 * Runs a raw decoding program as a child process and brings its answer back over a pipe. Start
 * spawns it and keeps the read end, Read takes exact byte counts from it, and Finish closes the
 * pipe, reaps the child and turns its exit into an ImagingCode, so all reading comes before
 * Finish. One deadline, set at construction, covers the reads and the final wait together. A pid
 * or pipe of -1 means there is nothing left to end or close, which the destructor relies on.
 */
#include "imaging/RawChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "imaging/MemoryBudget.h"
#include "imaging/Picture.h"
#include "imaging/PictureIo.h"

extern char** environ;

namespace conveyor::imaging {
namespace {

namespace fs = std::filesystem;

// A 24-megapixel raw's full demosaic takes a few seconds on one core: a
// minute is a hang.
std::atomic<std::chrono::milliseconds::rep> timeLimit{60'000};

}  // namespace

std::chrono::milliseconds RawChildTimeLimit() {
  return std::chrono::milliseconds(timeLimit.load());
}
// Applies to children started afterwards; a running one keeps the deadline it was constructed
// with.
void SetRawChildTimeLimit(std::chrono::milliseconds limit) { timeLimit = limit.count(); }

fs::path RawChildProgram() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path installed =
      (self.parent_path() / CONVEYOR_LIBEXEC_FROM_BIN / "conveyor-raw").lexically_normal();
  if (::access(installed.c_str(), X_OK) == 0) return installed;
  // An installed program never runs one of a build folder.
  if (self.string().starts_with(std::string_view(CONVEYOR_BUILD_DIR "/")))
    return CONVEYOR_RAW_BUILT;
  // Returned even though it is not executable, so that Start fails on it and reports
  // kErrorNoRawDecoder.
  return installed;
}

std::expected<RawChild, int> RawChild::Start(const fs::path& program, const SourceFile& file,
                                             const char* mode) {
  if (file.Descriptor() < 0) return std::unexpected(kErrorFileRead);
  int ends[2];
  // Close-on-exec keeps both ends out of other programs spawned meanwhile; a stray copy of the
  // write end would hold back the end of file Read waits for.
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(kErrorNoMemory);
  // Its standard input is the file, its output the pipe, its errors
  // nowhere; nothing else of ours is open in it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, file.Descriptor(), 0);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added: this must follow the dup2 calls, whose source descriptors it
  // closes.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The window blocks signals on its threads: the child starts with none
  // blocked and every handler at its default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string length = std::to_string(file.Length());
  const std::string budget = std::to_string(MemoryBudget::kPictureLimit);
  // Rounded up to whole seconds, so 1500 ms gives 2 and 1 ms gives 1, not 0.
  const std::string seconds =
      std::to_string((RawChildTimeLimit().count() + 999) / 1000);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>("conveyor-raw"), const_cast<char*>(mode),
                  const_cast<char*>(length.c_str()), const_cast<char*>(budget.c_str()),
                  const_cast<char*>(seconds.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = program.empty() ? ENOENT
                                      : ::posix_spawn(&pid, path.c_str(), &actions, &attributes,
                                                      argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (spawned != 0) {
    ::close(ends[0]);
    return std::unexpected(spawned == ENOENT || spawned == EACCES || spawned == ENOEXEC
                               ? kErrorNoRawDecoder
                               : kErrorNoMemory);
  }
  return RawChild(pid, ends[0]);
}

RawChild::RawChild(pid_t pid, int pipe)
    : pid_(pid), pipe_(pipe), deadline_(std::chrono::steady_clock::now() + RawChildTimeLimit()) {}

// The source is left with -1 in both, so its destructor neither closes the pipe nor kills the
// child now owned here.
RawChild::RawChild(RawChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pipe_(std::exchange(other.pipe_, -1)),
      deadline_(other.deadline_),
      timedOut_(other.timedOut_) {}

RawChild::~RawChild() {
  if (pipe_ >= 0) ::close(pipe_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool RawChild::Read(void* into, std::size_t size) {
  auto* at = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut_ = true;
      return false;
    }
    pollfd wanted{pipe_, POLLIN, 0};
    // Waits at most a second at a time, which also keeps the value within an int; the deadline is
    // checked again on each turn.
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t n = ::read(pipe_, at, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the pipe before `size` bytes came: what was read stays in `into`, but the
    // answer is incomplete.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int RawChild::Finish() {
  // Closed before waiting: a child still writing then gets SIGPIPE instead of blocking on a full
  // pipe until the deadline.
  if (pipe_ >= 0) ::close(std::exchange(pipe_, -1));
  if (pid_ <= 0) return kErrorRawDecoderStopped;
  if (timedOut_) ::kill(pid_, SIGKILL);
  int status = 0;
  for (;;) {
    // Polls without blocking until the deadline; once the child has been killed, a blocking wait
    // is enough.
    const pid_t done = ::waitpid(pid_, &status, timedOut_ ? 0 : WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return kErrorRawDecoderStopped;
    }
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline_) {
        timedOut_ = true;
        ::kill(pid_, SIGKILL);
      } else {
        ::usleep(2000);
      }
    }
  }
  // Already reaped, so the destructor must not signal this number, which the system may give to
  // another process.
  pid_ = -1;
  if (timedOut_) return kErrorRawDecoderTooSlow;
  if (WIFSIGNALED(status))
    return WTERMSIG(status) == SIGXCPU ? kErrorRawDecoderTooSlow : kErrorRawDecoderStopped;
  if (!WIFEXITED(status)) return kErrorRawDecoderStopped;
  switch (WEXITSTATUS(status)) {
    case 0:
      return kImagingOk;
    case rawchild::kExitMemory:
      return kErrorRawDecoderMemory;
    case rawchild::kExitNoModule:
      return kErrorNoPictureModule;
    default:
      return kErrorRawDecoderStopped;
  }
}

}  // namespace conveyor::imaging
