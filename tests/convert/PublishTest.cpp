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
  const auto first = MakeTemporaryIn(dir.path(), "jpg");
  const auto second = MakeTemporaryIn(dir.path(), "jpg");
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path());
  const std::string name = first->filename().string();
  EXPECT_EQ(name.rfind(".Krvi-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".jpg.part")) << name;
  // A camera file gets the permissions of any new file, not a private 0600.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  EXPECT_FALSE(MakeTemporaryIn(dir / "missing", "jpg").has_value());
}

}  // namespace
}  // namespace conveyor::convert
