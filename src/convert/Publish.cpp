/*
 * Brings a finished file to its final name without overwriting another. MakeTemporaryIn creates an
 * empty file in the given folder, and PublishNoReplace moves a file to a name nobody holds.
 * RemoveStaleTemporaries later clears leftovers, which it knows by their name alone, so the name
 * pattern must be changed in both places.
 */
#include "convert/Publish.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace conveyor::convert {
namespace {

// The process's umask without changing it (umask(2) would, for every thread).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  // Used when the status file cannot be read or has no such line.
  return 022;
}

// Errors that mean the call is not available here, so another way is worth trying. EEXIST is not
// among them: a taken name is a final answer.
bool Unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

}  // namespace

std::optional<std::filesystem::path> MakeTemporaryIn(const std::filesystem::path& folder,
                                                     std::string_view extension) {
  std::string name = (folder / ".Krvi-XXXXXX").string() + "." + std::string(extension) + ".part";
  // mkstemps needs the length after the six X's: for "jpg" it is 9, for ".jpg.part".
  const int suffix = static_cast<int>(extension.size() + 6);  // "." extension ".part"
  const int fd = ::mkstemps(name.data(), suffix);
  if (fd < 0) return std::nullopt;
  // Read once, at the first call. mkstemps makes the file with mode 0600, so the usual permissions
  // are put back: a mask of 022 gives 0644.
  static const mode_t mask = CurrentUmask();
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return std::filesystem::path(name);
}

// Returns 0 or an errno, EEXIST when the name is taken. On an error the source file stays where it
// was.
int PublishNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int error = errno;
  if (!Unsupported(error)) return error;
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  error = errno;
  if (!Unsupported(error)) return error;
  // No links: reserve the name exclusively, then move onto our reservation.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  ::close(fd);
  // This rename may replace its target, but the target is the empty file just created above.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

int RemoveStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds age) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  int removed = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // ".Krvi-" six characters "." extension ".part"
    const bool ours = name.size() > 17 && name.rfind(".Krvi-", 0) == 0 && name[12] == '.' &&
                      name.ends_with(".part");
    if (!ours || !it->is_regular_file(error)) continue;
    const auto changed = fs::last_write_time(it->path(), error);
    // A young file may still be in use by another run, so it is left alone.
    if (error || now - changed < age) {
      error.clear();
      continue;
    }
    if (fs::remove(it->path(), error)) ++removed;
    // The loop ends on a set error, so one file that cannot be removed must not leave it set.
    error.clear();
  }
  return removed;
}

}  // namespace conveyor::convert
