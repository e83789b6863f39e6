/*
 * Checks how a finished file gets its final name without overwriting another, how hidden
 * temporaries are made, and how old ones are cleared away. Results are compared as errno values,
 * with 0 for success, and the folder is read back after each call to see which files survived. The
 * clean-up test sets modification times by hand to stand for files left by earlier runs.
 */
#include "convert/Publish.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/TempDir.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(Publish, NeverReplacesAFile) {
  struct Case {
    const char* what;
    bool targetExists;
    bool sourceExists;
    int result;
  } cases[] = {
      {"free name", false, true, 0},
      {"taken name", true, true, EEXIST},
      {"nothing to publish", false, false, ENOENT},
  };
  // Each case has a fresh folder, so the taken name of one case cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    if (c.sourceExists) test::WriteFileBytes(dir / "new", Bytes{1, 2, 3});
    if (c.targetExists) test::WriteFileBytes(dir / "Krvi0001.jpg", Bytes{9});
    EXPECT_EQ(PublishNoReplace(dir / "new", dir / "Krvi0001.jpg"), c.result);
    if (c.result == 0) {
      EXPECT_FALSE(fs::exists(dir / "new"));
      EXPECT_EQ(test::ReadFileBytes(dir / "Krvi0001.jpg"), (Bytes{1, 2, 3}));
    }
    if (c.result == EEXIST) {
      EXPECT_EQ(test::ReadFileBytes(dir / "Krvi0001.jpg"), (Bytes{9}));  // theirs, untouched
      EXPECT_EQ(test::ReadFileBytes(dir / "new"), (Bytes{1, 2, 3}));     // ours, still there
    }
  }
}

TEST(Publish, TemporaryFilesAreHiddenFromNumbering) {
  test::TempDir dir;
  // Two calls with the same folder and extension must not collide, or two writers would share one
  // file.
  const auto first = MakeTemporaryIn(dir.path(), "jpg");
  const auto second = MakeTemporaryIn(dir.path(), "jpg");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path());
  const std::string name = first->filename().string();
  // Searching from position 0 makes this a test of the beginning: the name must start with the dot
  // that hides it.
  EXPECT_EQ(name.rfind(".Krvi-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".jpg.part")) << name;
  // A camera file gets the permissions of any new file, not a private 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  // The type bits are masked off first. With a umask of 022 the expected mode is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_FALSE(MakeTemporaryIn(dir / "missing", "jpg").has_value());
}

// A killed run leaves hidden temporaries; a later run removes those older
// than a day and nothing else.
TEST(Publish, StaleTemporariesOfOursGo) {
  test::TempDir dir;
  // An hour past the one-day limit, so the time the test itself takes cannot tip the result.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  struct Case {
    const char* name;
    bool aged;
    bool removed;
  } cases[] = {
      {".Krvi-a1B2c3.jpg.part", true, true},   {".Krvi-Zz9Yy8.wav.part", true, true},
      {".Krvi-q1w2e3.jpg.part", false, false},  // another run may be writing it
      {".Krvi-notours", true, false},          {"Krvi0001.jpg", true, false},
      {"holiday.jpg.part", true, false},
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir / c.name, Bytes{1});
    if (c.aged) fs::last_write_time(dir / c.name, old);
  }
  // The return value counts the files removed, here the two aged rows that have both our prefix
  // and the .part ending.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path()), 2);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
}

}  // namespace
}  // namespace conveyor::convert
