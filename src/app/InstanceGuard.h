#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace conveyor::app {

// The per-user folder for sockets and locks: $XDG_RUNTIME_DIR, else
// /tmp/runtime-<uid> made 0700. A folder that is not ours, or that others
// can enter, is not used: another user must not be able to hold our lock
// or stand in for our socket. Then the folder is one in the user's home
// ($XDG_CACHE_HOME or ~/.cache, "conveyor-runtime-<host>"), which every
// program of ours finds the same way; `notice` (may be null) gets a
// sentence naming the folder that was passed over. Empty when neither
// can be had.
std::filesystem::path PrivateRuntimeFolder(std::string* notice = nullptr);

// One window per user: an exclusive flock on "<name>.lock" in the runtime
// folder, held for the life of the object. The descriptor is close-on-exec,
// so programs we start do not keep the lock after we end.
class InstanceGuard {
 public:
  // Empty when another process holds the lock. With no usable runtime
  // folder the guard is given without a lock rather than refusing to start.
  static std::optional<InstanceGuard> Acquire(const std::string& name,
                                              const std::filesystem::path& folder);
  InstanceGuard(InstanceGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceGuard& operator=(InstanceGuard&&) = delete;
  InstanceGuard(const InstanceGuard&) = delete;
  ~InstanceGuard();

  bool locked() const { return fd_ >= 0; }

 private:
  explicit InstanceGuard(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace conveyor::app
