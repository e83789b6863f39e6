#include "files/SafeFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "support/TempDir.h"

namespace conveyor::files {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
constexpr uid_t kSomeoneElse = 54321;  // the tests run as root: any uid will do

// Returns an owning descriptor. The tests declare it before the NewFile made from it, so it is
// still open when that file is destroyed. O_DIRECTORY makes the open fail on anything but a
// folder.
Fd OpenDir(const fs::path& path) {
  return Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int Write(const NewFile& file, const Bytes& bytes) {
  return WriteAll(file.fd(), bytes.data(), bytes.size());
}

// Both ways a new file is made: unnamed (O_TMPFILE) and as a hidden
// temporary (file systems without O_TMPFILE, such as FAT).
class NewFileTest : public ::testing::TestWithParam<bool> {};

TEST_P(NewFileTest, PublishesOnlyUnderAFreeName) {
  test::TempDir dir;
  const Fd folder = OpenDir(dir.path());
  test::WriteFileBytes(dir / "Krvi0001.jpg", Bytes{9});
  // The parameter true asks for an unnamed file, false forces the hidden temporary, so both paths
  // run on a file system that supports O_TMPFILE.
  auto file = NewFile::Create(folder.get(), "Krvi", "jpg", GetParam());
  ASSERT_TRUE(file.has_value());
  // An unnamed file has no entry in the folder yet; a hidden temporary has one from the start.
  EXPECT_EQ(file->named(), !GetParam());
  ASSERT_EQ(Write(*file, {1, 2, 3}), 0);
  // A refused name must not use up the file: the same object, with its bytes, is published under
  // the next name below.
  EXPECT_EQ(file->Publish("Krvi0001.jpg"), EEXIST);
  EXPECT_EQ(test::ReadFileBytes(dir / "Krvi0001.jpg"), Bytes{9});  // theirs, untouched
  EXPECT_FALSE(file->published());
  ASSERT_EQ(file->Publish("Krvi0002.jpg"), 0);
  EXPECT_EQ(test::ReadFileBytes(dir / "Krvi0002.jpg"), (Bytes{1, 2, 3}));
  file->Discard();  // a published file stays
  EXPECT_TRUE(fs::exists(dir / "Krvi0002.jpg"));
  // Nothing else is left in the folder: no temporary of ours.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  // The two entries are the file that was there before and our Krvi0002.jpg. A hidden temporary
  // left behind after publishing would make three.
  EXPECT_EQ(entries, 2);
}

TEST_P(NewFileTest, DroppedUnpublishedLeavesNothing) {
  test::TempDir dir;
  const Fd folder = OpenDir(dir.path());
  {
    // The inner block ends the file's life before the folder is checked, so its destructor has to
    // do the cleaning up.
    auto file = NewFile::Create(folder.get(), "Krvi", "wav", GetParam());
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(Write(*file, {1}), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_P(NewFileTest, ReplaceTakesTheNameOfAnExistingFile) {
  test::TempDir dir;
  const Fd folder = OpenDir(dir.path());
  test::WriteFileBytes(dir / "conveyor.ini", Bytes{7, 7});
  auto file = NewFile::Create(folder.get(), "conveyor", "ini", GetParam());
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(Write(*file, {1}), 0);
  // Unlike Publish, Replace accepts a taken name. The old content was two bytes and the new is
  // one, so a file overwritten in place without being shortened would show.
  ASSERT_EQ(file->Replace("conveyor.ini"), 0);
  file->Discard();
  EXPECT_EQ(test::ReadFileBytes(dir / "conveyor.ini"), Bytes{1});
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// Every new file gets 0666 less the umask: never a private 0600, never the
// mode of a file it was copied from.
TEST_P(NewFileTest, ModeFollowsTheUmask) {
  // The expected modes are 0644, 0600, 0664 and 0666 in this order.
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    test::TempDir dir;
    const Fd folder = OpenDir(dir.path());
    // The umask is shared by the whole process, so it is changed just around Create and put back
    // before any assertion can leave the test. Publish then runs under the previous umask and must
    // not alter the mode.
    const mode_t previous = ::umask(mask);
    auto file = NewFile::Create(folder.get(), "Krvi", "jpg", GetParam());
    ::umask(previous);
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->Publish("Krvi0001.jpg"), 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Krvi0001.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// Runs each parameterized test twice; the lambda gives the runs readable endings in place of 0 and
// 1.
INSTANTIATE_TEST_SUITE_P(Both, NewFileTest, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Unnamed" : "Hidden"; });

TEST(NewFile, HiddenTemporariesAreNamedSoNumberingSkipsThem) {
  test::TempDir dir;
  const Fd folder = OpenDir(dir.path());
  auto file = NewFile::Create(folder.get(), "Krvi", "jpg", false);
  ASSERT_TRUE(file.has_value());
  std::string name;
  // The folder was empty before Create, so the one entry found is the temporary.
  for (const auto& e : fs::directory_iterator(dir.path())) name = e.path().filename().string();
  EXPECT_EQ(name.rfind(".Krvi-", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".jpg.part")) << name;
  EXPECT_TRUE(IsOurTemporary(name, "Krvi")) << name;
}

// Someone who may write into the folder swaps our hidden temporary for a
// link or a file of theirs before it is named: what gets the camera name
// is never theirs, and the run says it failed.
TEST(NewFile, ATemporarySwappedMeanwhileIsNotPublished) {
  // With a link, following it would reach the victim's file; with a plain file, the name would
  // simply lead to foreign content. Both must be refused.
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a symbolic link" : "a file of theirs");
    test::TempDir dir;
    test::TempDir elsewhere;
    test::WriteFileBytes(elsewhere / "victim", Bytes{5, 5});
    const Fd folder = OpenDir(dir.path());
    auto file = NewFile::Create(folder.get(), "Krvi", "jpg", false);
    ASSERT_TRUE(file.has_value());
    fs::path temporary;
    for (const auto& e : fs::directory_iterator(dir.path())) temporary = e.path();
    // Removing the name does not close the file: our descriptor still refers to the original,
    // which now has no name in the folder.
    fs::remove(temporary);
    if (link)
      fs::create_symlink(elsewhere / "victim", temporary);
    else
      test::WriteFileBytes(temporary, Bytes{6});
    // The bytes go through the descriptor to our own file, so the write succeeds and touches
    // neither the link's target nor the planted file.
    ASSERT_EQ(Write(*file, {1, 2}), 0);
    EXPECT_EQ(file->Publish("Krvi0001.jpg"), kReplacedMeanwhile);
    // symlink_status looks at the entry itself, so even a link under the camera name would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Krvi0001.jpg")));
    EXPECT_EQ(test::ReadFileBytes(elsewhere / "victim"), (Bytes{5, 5}));
  }
}

TEST(OpenInput, OnlyRegularFilesAndNeverBlocks) {
  test::TempDir dir;
  test::WriteFileBytes(dir / "picture.jpg", Bytes{1, 2, 3});
  fs::create_symlink(dir / "picture.jpg", dir / "link.jpg");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    int error;  // 0: opened
  } cases[] = {
      {dir / "picture.jpg", 0},
      {dir / "link.jpg", 0},  // the user's own links are followed
      {dir / "folder", EISDIR},
      {dir / "fifo.jpg", kNotRegularFile},  // no writer: a blocking open would wait forever
      {"/dev/zero", kNotRegularFile},
      {dir / "missing.jpg", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts at a value no file can have, so the 3 checked below proves that the size was filled
    // in.
    off_t size = -1;
    const auto fd = OpenInput(c.path, &size);
    if (c.error == 0) {
      ASSERT_TRUE(fd.has_value());
      EXPECT_EQ(size, 3);
      // Blocking again, as the readers expect.
      EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    } else {
      ASSERT_FALSE(fd.has_value());
      EXPECT_EQ(fd.error(), c.error);
    }
  }
  EXPECT_EQ(Describe(kNotRegularFile), "not a regular file");
}

// A folder "real", the user's link "mine" and another user's link "theirs"
// to it, and a plain "file".
void MakeLinkedFolders(const fs::path& dir) {
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "mine");
  fs::create_directory_symlink(dir / "real", dir / "theirs");
  ASSERT_EQ(::lchown((dir / "theirs").c_str(), kSomeoneElse, kSomeoneElse), 0);
  test::WriteFileBytes(dir / "file", Bytes{1});
}

TEST(OpenFolder, FollowsOnlyLinksOfTheUserOrRoot) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeLinkedFolders(dir.path()));
  EXPECT_TRUE(OpenFolder(dir / "real").has_value());
  EXPECT_TRUE(OpenFolder(dir / "mine").has_value());
  const auto theirs = OpenFolder(dir / "theirs");
  ASSERT_FALSE(theirs.has_value());
  EXPECT_EQ(theirs.error(), kLinkOfAnotherUser);
  EXPECT_EQ(OpenFolder(dir / "file").error(), ENOTDIR);
  EXPECT_EQ(OpenFolder(dir / "missing").error(), ENOENT);
}

// The folder rule: the last level alone, or every missing level; a level
// that is a file or another user's link stops it where it stands, and
// nothing is made past it.
TEST(MakeFolder, MakesWhatIsAskedAndNoMore) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MakeLinkedFolders(dir.path()));
  const struct {
    const char* name;
    fs::path folder;
    bool whole;
    int error;           // 0: made (or there)
    fs::path stoppedAt;  // the level named when it was not
  } cases[] = {
      {"the last level", dir / "one", false, 0, {}},
      {"there already, trailing separator", (dir / "one").string() + "/", false, 0, {}},
      {"a missing parent", dir / "no" / "such" / "Card", false, ENOENT, dir / "no"},
      {"every level, as mkdir -p", dir / "a" / "b" / "Card", true, 0, {}},
      {"through a link of the user's", dir / "mine" / "x" / "y", true, 0, {}},
      {"a parent that is a file", dir / "file" / "Card", true, ENOTDIR, dir / "file"},
      {"through another user's link", dir / "theirs" / "Card", true, kLinkOfAnotherUser,
       dir / "theirs"},
      {"another user's link as the folder", dir / "theirs", false, kLinkOfAnotherUser,
       dir / "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = MakeFolder(c.folder, c.whole);
    if (c.error == 0) {
      ASSERT_TRUE(made.has_value()) << made.error().level << ": " << made.error().error;
      struct stat opened {
      }, named{};
      ASSERT_EQ(::fstat(made->get(), &opened), 0);
      ASSERT_EQ(::stat(c.folder.c_str(), &named), 0);
      EXPECT_EQ(opened.st_ino, named.st_ino);  // the folder asked for is the one opened
    } else {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().error, c.error);
      EXPECT_EQ(made.error().level, c.stoppedAt);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_TRUE(fs::is_directory(dir / "real" / "x" / "y"));
  EXPECT_FALSE(fs::exists(dir / "real" / "Card"));  // nothing made through their link
}

// Made levels get the user's umask, as mkdir -p gives them.
TEST(MakeFolder, LevelsTakeTheUmask) {
  test::TempDir dir;
  const mode_t old = ::umask(027);
  const auto made = MakeFolder(dir / "a" / "b", true);
  ::umask(old);
  ASSERT_TRUE(made.has_value());
  for (const fs::path& level : {dir / "a", dir / "a" / "b"}) {
    struct stat st {};
    ASSERT_EQ(::stat(level.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u) << level;
  }
}

// A killed run leaves hidden temporaries; a later run removes its own that
// nobody holds (here older than a day too), and nothing else.
TEST(StaleTemporaries, OnlyOursOlderThanADayGo) {
  test::TempDir dir;
  // One hour past the limit of a day; rows that are not aged keep the time of their creation.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
  struct Case {
    const char* name;
    bool aged;
    bool theirs;
    bool removed;
  } cases[] = {
      {".Krvi-a1B2c3.jpg.part", true, false, true},
      {".Krvi-Zz9Yy8.wav.part", true, false, true},
      {".Krvi-Zz9Yy8.wav.part.Ab12Cd", true, false, true},  // a memo write killed between steps
      {".Krvi-q1w2e3.jpg.part", false, false, false},       // another run may be writing it
      {".Krvi-r1t2y3.jpg.part", true, true, false},         // another user's
      {".Krvi-notours", true, false, false},
      {"Krvi0001.jpg", true, false, false},
      {"holiday.jpg.part", true, false, false},
      {".conveyor-a1B2c3.ini.part", true, false, false},  // another stem
  };
  for (const Case& c : cases) {
    test::WriteFileBytes(dir / c.name, Bytes{1});
    if (c.aged) fs::last_write_time(dir / c.name, old);
    if (c.theirs) {
      ASSERT_EQ(::chown((dir / c.name).c_str(), kSomeoneElse, kSomeoneElse), 0);
    }
  }
  // Counts the three rows marked as removed. The other user's file is old enough and matches by
  // name, so its owner alone keeps it.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), "Krvi"), 3);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  // The .conveyor- file survived the first call because of its stem and goes once that stem is
  // asked for.
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), "conveyor"), 1);
}

// The name `fd` has in `folder`.
std::string NameOf(const fs::path& folder, int fd) {
  struct stat open {};
  if (::fstat(fd, &open) != 0) return {};
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat named {};
    if (::lstat(e.path().c_str(), &named) == 0 && named.st_ino == open.st_ino)
      return e.path().filename();
  }
  return {};
}

// A temporary's writer in another process: it makes the file, says its
// name, then either ends at once (killed, as far as the file knows) or
// stays until told.
class Writer {
 public:
  Writer(const fs::path& folder, bool staysAlive) {
    int said[2], told[2];
    if (::pipe(said) != 0 || ::pipe(told) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(said[0]);
      ::close(told[1]);
      const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      auto file = NewFile::Create(dir.get(), "Krvi", "jpg", false);
      const std::string name = file ? NameOf(folder, file->fd()) : std::string();
      if (!file || ::write(said[1], name.data(), name.size()) < 0) ::_exit(1);
      ::close(said[1]);
      char c;
      if (staysAlive) (void)!::read(told[0], &c, 1);
      ::_exit(0);  // no destructor: the file stays, as after a kill
    }
    ::close(said[1]);
    ::close(told[0]);
    tell_ = told[1];
    char buffer[256];
    const ssize_t n = ::read(said[0], buffer, sizeof buffer);
    if (n > 0) name_.assign(buffer, static_cast<std::size_t>(n));
    ::close(said[0]);
    if (!staysAlive) Finish();
  }
  ~Writer() { Finish(); }
  const std::string& name() const { return name_; }
  void Finish() {
    if (tell_ >= 0) ::close(std::exchange(tell_, -1));
    if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int tell_ = -1;
  std::string name_;
};

// Each writer locks its temporary while it writes: one whose writer is gone
// goes at the next run, long before a day; one whose writer is alive, in
// another process or in this one, is never taken, nor another user's.
TEST(StaleTemporaries, AWriterGoneIsTakenAtOnce) {
  test::TempDir dir;
  test::TempDir elsewhere;
  const auto minuteAgo = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  Writer died(dir.path(), false);
  Writer alive(dir.path(), true);
  ASSERT_FALSE(died.name().empty());
  ASSERT_FALSE(alive.name().empty());
  const Fd folder = OpenDir(dir.path());
  auto open = NewFile::Create(folder.get(), "Krvi", "wav", false);  // held by this process
  ASSERT_TRUE(open.has_value());
  const std::string ours = NameOf(dir.path(), open->fd());
  ASSERT_FALSE(ours.empty());
  test::WriteFileBytes(dir / ".Krvi-t1h2e3.jpg.part", Bytes{1});
  ASSERT_EQ(::chown((dir / ".Krvi-t1h2e3.jpg.part").c_str(), kSomeoneElse, kSomeoneElse), 0);
  test::WriteFileBytes(elsewhere / "mine", Bytes{7});
  fs::create_symlink(elsewhere / "mine", dir / ".Krvi-l1n2k3.jpg.part");
  test::WriteFileBytes(dir / ".Krvi-n3w4n5.jpg.part",
                       Bytes{1});  // made this moment, not locked yet

  const struct Case {
    std::string name;
    bool aged;
    bool removed;
  } cases[] = {
      {died.name(), true, true},
      {alive.name(), true, false},
      {ours, true, false},
      {".Krvi-t1h2e3.jpg.part", true, false},   // another user's, unlocked
      {".Krvi-l1n2k3.jpg.part", false, false},  // a link, even to a file of ours
      {".Krvi-n3w4n5.jpg.part", false, false},
  };
  for (const Case& c : cases)
    if (c.aged) fs::last_write_time(dir / c.name, minuteAgo);
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), "Krvi"), 1);
  for (const Case& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.removed) << c.name;
  EXPECT_EQ(test::ReadFileBytes(elsewhere / "mine"), Bytes{7});

  // Once its writer is gone, the live one's goes too.
  alive.Finish();
  open->Discard();
  EXPECT_EQ(RemoveStaleTemporaries(dir.path(), "Krvi"), 1);
  EXPECT_FALSE(fs::exists(dir / alive.name()));
  EXPECT_TRUE(fs::exists(dir / ".Krvi-t1h2e3.jpg.part"));
}

TEST(PrivateFolder, UsedOnlyWhenOursAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    bool used;
  } cases[] = {
      {"missing: made", [](const fs::path&) {}, true},
      {"ours, 0700",
       [](const fs::path& p) { fs::create_directory(p), fs::permissions(p, fs::perms::owner_all); },
       true},
      {"open to all",
       [](const fs::path& p) { fs::create_directory(p), fs::permissions(p, fs::perms::all); },
       false},
      {"group may read",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
       },
       false},
      {"another user's",
       [](const fs::path& p) {
         fs::create_directory(p);
         fs::permissions(p, fs::perms::owner_all);
         ASSERT_EQ(::chown(p.c_str(), kSomeoneElse, kSomeoneElse), 0);
       },
       false},
      {"a link to a private folder",
       [](const fs::path& p) {
         fs::create_directory(p.string() + "-real");
         fs::permissions(p.string() + "-real", fs::perms::owner_all);
         fs::create_directory_symlink(p.string() + "-real", p);
       },
       false},
      {"a file", [](const fs::path& p) { test::WriteFileBytes(p, Bytes{1}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path wanted = dir / "~tmp_icv";
    c.prepare(wanted);
    const PrivateFolder got = EnsurePrivateFolder(wanted, dir.path(), "conveyor-");
    ASSERT_FALSE(got.path.empty()) << got.notice;
    struct stat st {};
    ASSERT_EQ(::lstat(got.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    if (c.used) {
      EXPECT_EQ(got.path, wanted);
      EXPECT_TRUE(got.notice.empty());
    } else {
      EXPECT_NE(got.path, wanted);
      EXPECT_EQ(got.path.parent_path(), dir.path());
      EXPECT_NE(got.notice.find(wanted.string()), std::string::npos) << got.notice;
    }
  }
}

}  // namespace
}  // namespace conveyor::files
