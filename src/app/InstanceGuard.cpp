/*
 * Chooses a folder for the user and takes a lock file in it, so that one process at a time holds a
 * given name. PrivateRuntimeFolder tries its candidates in order, and the path it returns, even an
 * empty one, can go straight to Acquire. Acquire gives nullopt only when the lock is held
 * elsewhere; other failures give a guard whose locked() is false.
 */
#include "app/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "files/SafeFiles.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;

fs::path HomeFallback() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  fs::path base;
  if (cache != nullptr && *cache == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return {};
    base = fs::path(home) / ".cache";
  }
  char host[256] = {};
  // The last byte is kept out of the call, so a name that is cut short still ends in a zero.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::error_code error;
  fs::create_directories(base, error);
  return base / ("conveyor-runtime-" + std::string(*host != '\0' ? host : "localhost"));
}

}  // namespace

fs::path PrivateRuntimeFolder(std::string* notice) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/' && files::OpenPrivateFolder(runtime, false))
    return runtime;
  const fs::path fallback = "/tmp/runtime-" + std::to_string(::getuid());
  if (files::OpenPrivateFolder(fallback, true)) return fallback;
  // Someone else holds that name (or opened it to others): ours is elsewhere.
  const fs::path home = HomeFallback();
  const bool ok = !home.empty() && files::OpenPrivateFolder(home, true);
  if (notice != nullptr)
    *notice = "The folder " + fallback.string() +
              " belongs to another user or is open to others, so it was not used" +
              (ok ? "; " + home.string() + " is used instead." : ", and no other could be made.");
  return ok ? home : fs::path();
}

std::optional<InstanceGuard> InstanceGuard::Acquire(const std::string& name,
                                                    const std::filesystem::path& folder) {
  if (folder.empty()) return InstanceGuard(-1);
  const std::string path = (folder / (name + ".lock")).string();
  // With O_NOFOLLOW a symbolic link under the lock's name fails to open, which ends in an unlocked
  // guard.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceGuard(-1);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Read before close(), which may change errno.
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return std::nullopt;
    return InstanceGuard(-1);
  }
  return InstanceGuard(fd);
}

InstanceGuard::~InstanceGuard() {
  // Closing the descriptor drops the lock, while the file stays for the next Acquire. A moved-from
  // guard holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace conveyor::app
