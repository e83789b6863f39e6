/*
 * Checks the lock that lets one instance run at a time, with real processes, file modes and
 * environment variables. The lock tests hand their own temporary folder to Acquire, so a program
 * running on the same machine does not interfere. The last test changes XDG_RUNTIME_DIR for the
 * whole process and puts it back at its end.
 */
#include "app/InstanceGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/TempDir.h"

namespace conveyor::app {
namespace {

namespace fs = std::filesystem;

TEST(InstanceGuard, OneHolderAtATimeAcrossProcesses) {
  test::TempDir dir;
  auto first = InstanceGuard::Acquire("conveyor", dir.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->locked());

  // Another process (a second start) is refused while the first holds it.
  const pid_t child = ::fork();
  // The child answers by its exit status: 0 when refused, 1 when it got the lock. _exit skips
  // destructors, so the copies of the parent's guard and TempDir are not torn down in the child.
  if (child == 0) _exit(InstanceGuard::Acquire("conveyor", dir.path()).has_value() ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Programs we start (SoundPick) do not inherit the lock.
  std::string fds;
  if (FILE* ls = ::popen("ls -l /proc/self/fd", "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, ls) != nullptr) fds += buffer;
    ::pclose(ls);
  }
  EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds;  // the listing itself worked
  EXPECT_EQ(fds.find("conveyor.lock"), std::string::npos) << fds;

  // Destroying the guard alone must free the lock for the next Acquire.
  first.reset();
  EXPECT_TRUE(InstanceGuard::Acquire("conveyor", dir.path()).has_value());
}

TEST(InstanceGuard, LockFileIsPrivate) {
  test::TempDir dir;
  auto guard = InstanceGuard::Acquire("conveyor", dir.path());
  ASSERT_TRUE(guard && guard->locked());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "conveyor.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(InstanceGuard, RuntimeFolderMustBeOurs) {
  test::TempDir dir;
  const fs::path open = dir / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0777);
  const fs::path mine = dir / "mine";
  fs::create_directory(mine);
  ::chmod(mine.c_str(), 0700);

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", mine.c_str(), 1);
  EXPECT_EQ(PrivateRuntimeFolder(), mine);
  // A folder others can write into is not used; the fallback is.
  ::setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  const fs::path fallback = PrivateRuntimeFolder();
  EXPECT_NE(fallback, open);
  // An empty path is accepted too; a real one must belong to this user and have no write bit for
  // group or others (022).
  if (!fallback.empty()) {
    struct stat st {};
    ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 022, 0u);
  }
  if (saved != nullptr)
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace conveyor::app
