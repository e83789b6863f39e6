/*
 * Mounts a size-limited tmpfs for the object's lifetime; a failed mount is kept as text in error_
 * rather than thrown.
 */
#include "support/Tmpfs.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace conveyor::test {

SmallTmpfs::SmallTmpfs(const std::filesystem::path& where, const std::string& size)
    : where_(where) {
  std::error_code ignored;
  std::filesystem::create_directories(where_, ignored);
  const std::string options = "size=" + size;
  if (mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
    mounted_ = true;
  else
    error_ = std::strerror(errno);
}

SmallTmpfs::~SmallTmpfs() {
  // MNT_DETACH unmounts even while something still has files open there.
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace conveyor::test
