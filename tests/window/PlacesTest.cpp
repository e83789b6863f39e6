/*
 * Checks how a typed path becomes a folder, how a folder that can't be opened is explained, and
 * which folders are remembered and offered. Most tests work on plain strings and lists; those on
 * wrong folders and on the profile use a temporary directory. A recent folder is followed all the
 * way: WithRecentFolder builds the list, FormatRecentFolders escapes it into one line, the
 * settings carry that line through a file, and ParseRecentFolders applies the list's rules again
 * on reading. The drive list made by DrivesWithMedia is then fed to PlacesForDrives.
 */
#include "window/Places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "support/TempDir.h"

namespace conveyor::window {
namespace {

namespace fs = std::filesystem;

// FolderProblem of each path, one a line, as the process's own user, or as
// "nobody" when that is root.
std::string ProblemsAsUser(const std::vector<std::string>& paths) {
  // The array hides the system call of the same name, hence ::pipe below. pipe[0] is read by the
  // parent, pipe[1] written by the child.
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  // Giving up root can't be undone, so a child does it and the test process keeps its own user.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    // The group goes first: once setuid has given up root, setgid would be refused. _exit skips
    // the exit handlers and stdio buffers copied from the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string out;
    for (const std::string& path : paths) out += FolderProblem(path) + "\n";
    // A short write counts as a failure (exit 3), so a cut-off answer is never compared as if it
    // were whole.
    const ssize_t written = ::write(pipe[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  // Read returns 0 only when no write end is left open, so the parent had to close its own first.
  // Reading comes before waitpid, or a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed";
}

TEST(Places, TypedPathsResolve) {
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"/usr/bin", "/usr/bin"},
      {"/usr/bin/", "/usr/bin"},
      {"/usr//bin///", "/usr/bin"},
      {"/", "/"},
      {"///", "/"},
      {"~", "/home/ann"},
      {"~/", "/home/ann"},
      {"~/Pictures/Trip/", "/home/ann/Pictures/Trip"},
      // Only a "~" of its own is home: "~bob" and "a~" are names.
      {"~bob/x", "/usr/bin/~bob/x"},
      {"/a/~", "/a/~"},
      // Relative to the folder shown.
      {"share", "/usr/bin/share"},
      {"./share/", "/usr/bin/share"},
      {"..", "/usr"},
      {"../lib", "/usr/lib"},
      {"../../../..", "/"},
      {"/a/./b/../c", "/a/c"},
      // A pasted line loses its line break; blanks belong to the name.
      {"/tmp/x\n", "/tmp/x"},
      {"\r\n/tmp/x\r\n", "/tmp/x"},
      {" trip ", "/usr/bin/ trip "},
      {"", ""},
      {"\n", ""},
  };
  // Every case starts from /usr/bin. For "../../../..", two steps reach "/" and the other two stay
  // there.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveTypedPath(c.typed, "/usr/bin", "/home/ann"), c.expected) << c.typed;
  // A home or a current folder with a trailing "/" gives no doubled one.
  EXPECT_EQ(ResolveTypedPath("~/x", "/", "/home/ann/"), "/home/ann/x");
  EXPECT_EQ(ResolveTypedPath("x", "/", "/"), "/x");
}

TEST(Places, WrongFoldersAreSaidInWords) {
  test::TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir / "ok");
  std::ofstream(dir / "file.jpg") << "x";
  EXPECT_EQ(FolderProblem(root + "/ok"), "");
  EXPECT_EQ(FolderProblem(root + "/missing"), "There is no folder " + root + "/missing.");
  // The message names the whole path asked for, not the first part that is missing.
  EXPECT_EQ(FolderProblem(root + "/missing/deeper"),
            "There is no folder " + root + "/missing/deeper.");
  EXPECT_EQ(FolderProblem(root + "/file.jpg"), root + "/file.jpg is a file, not a folder.");
  // Under a file: no such folder either.
  EXPECT_EQ(FolderProblem(root + "/file.jpg/x"), "There is no folder " + root + "/file.jpg/x.");
  fs::create_directories(dir / "closed");
  fs::create_directories(dir / "listless");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  // Mode 0111 has only the search bits: paths may pass through the folder, but its entries can't
  // be read.
  ASSERT_EQ(::chmod((dir / "listless").c_str(), 0111), 0);  // entered, never listed
  // The unprivileged child must be able to pass through the root, or the refusals would come from
  // there and not from the two folders under test.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  // closed/x doesn't exist, but without search permission on its parent nobody can tell, so the
  // expected answer is a refusal, not a missing folder.
  const std::vector<std::string> asked = {root + "/closed", root + "/closed/x", root + "/listless"};
  // Root reads every folder: the user's view is asked of an unprivileged one.
  const std::string said = ProblemsAsUser(asked);
  EXPECT_EQ(said, root + "/closed may not be read (permission denied).\n" + root +
                      "/closed/x may not be read (permission denied).\n" + root +
                      "/listless may not be read (permission denied).\n");
  ::chmod((dir / "closed").c_str(), 0700);
  ::chmod((dir / "listless").c_str(), 0700);
}

TEST(Places, RecentFoldersKeepOrderWithoutRepeatsUpToFive) {
  std::vector<std::string> recent;
  for (const char* f : {"/a", "/b", "/c"}) recent = WithRecentFolder(recent, f);
  EXPECT_EQ(recent, (std::vector<std::string>{"/c", "/b", "/a"}));
  // Used again: moved to the front, not repeated.
  recent = WithRecentFolder(recent, "/a");
  EXPECT_EQ(recent, (std::vector<std::string>{"/a", "/c", "/b"}));
  // Already at the front: using it again changes nothing.
  recent = WithRecentFolder(recent, "/a");
  EXPECT_EQ(recent, (std::vector<std::string>{"/a", "/c", "/b"}));
  // /d and /e fill the list to /e, /d, /a, /c, /b; /f then pushes out /b, the one used longest
  // ago.
  for (const char* f : {"/d", "/e", "/f"}) recent = WithRecentFolder(recent, f);
  EXPECT_EQ(recent, (std::vector<std::string>{"/f", "/e", "/d", "/a", "/c"}));
  // Not kept: a line break (one line of the profile), a relative path, nothing.
  for (const char* refused : {"/x\ny", "/x\r", "relative", ""})
    EXPECT_EQ(WithRecentFolder(recent, refused), recent) << refused;
}

TEST(Places, RecentFoldersComeBackFromTheirLine) {
  const std::vector<std::string> folders = {"/plain", "/with|bar", "/back\\slash", "/ends\\",
                                            "/a b"};
  const std::string line = FormatRecentFolders(folders);
  // "|" separates folders, so a bar in a name gets a backslash and a backslash is doubled. Without
  // the doubling, the end of "/ends\" would escape the separator and join two folders.
  EXPECT_EQ(line, "/plain|/with\\|bar|/back\\\\slash|/ends\\\\|/a b");
  EXPECT_EQ(ParseRecentFolders(line), folders);
  EXPECT_TRUE(ParseRecentFolders("").empty());

  // Whatever a hand-edited profile holds, the list stays a list of absolute
  // folders, no repeats, at most five.
  struct Case {
    const char* value;
    std::vector<std::string> expected;
  } cases[] = {
      {"|||", {}},
      {"relative|/ok|", {"/ok"}},
      {"/a|/a|/b|/a", {"/a", "/b"}},
      {"/1|/2|/3|/4|/5|/6|/7", {"/1", "/2", "/3", "/4", "/5"}},
      {"/dangling\\", {"/dangling\\"}},
      {"\\/x", {"/x"}},
      {"/x\\\ny", {}},
  };
  // A backslash at the very end stands for itself; before another character it is dropped and that
  // character kept, so "\/x" gives "/x". An escaped line break still lands in the name, and the
  // folder is refused.
  for (const Case& c : cases) EXPECT_EQ(ParseRecentFolders(c.value), c.expected) << c.value;
}

TEST(Places, RecentFoldersGoThroughTheProfile) {
  test::TempDir dir;
  app::SettingsEnvironment env;
  env.programFolder = env.picturesFolder = dir.path();
  std::vector<std::string> recent;
  // These names hold both characters that need escaping; the newest, "/four\", comes first in the
  // line.
  for (const char* f : {"/one", "/two|three", "/four\\"}) recent = WithRecentFolder(recent, f);
  app::AppSettings s = app::LoadSettings(app::IniProfile{}, env);
  EXPECT_EQ(s.RecentFolders, "");  // a fresh profile has none
  s.RecentFolders = FormatRecentFolders(recent);
  app::IniProfile profile;
  app::SaveSettings(profile, s);
  EXPECT_TRUE(profile.refusedKeys().empty());
  profile.Save(dir / "p.ini");
  // Loaded from the file, not from the profile in memory, so writing and reading the file are
  // covered too.
  const app::AppSettings back = app::LoadSettings(app::IniProfile::Load(dir / "p.ini"), env);
  EXPECT_EQ(ParseRecentFolders(back.RecentFolders), recent);

  // A hostile line: control bytes, "=" and a huge run, read back bounded.
  std::string hostile = "/a=b|\x01/c|/d\t|" + std::string(5000, '/') + "|/e|/f|/g|/h";
  // Written by hand, past FormatRecentFolders and SaveSettings, so only the reading side can tidy
  // it.
  std::ofstream(dir / "h.ini") << "[Upload]\nRecentFolders=" << hostile << "\n";
  const auto read = ParseRecentFolders(
      app::LoadSettings(app::IniProfile::Load(dir / "h.ini"), env).RecentFolders);
  // The entry starting with byte 1 isn't absolute and is dropped; a tab inside a name stays. The
  // run of slashes counts as one folder, and /e and /f fill the five places, leaving out /g and
  // /h. The bound is on the number of folders, not their length.
  EXPECT_EQ(read, (std::vector<std::string>{"/a=b", "/d\t", std::string(5000, '/'), "/e", "/f"}));
}

TEST(Places, PlacesListHomePicturesDrivesThenRecent) {
  const std::vector<Place> places =
      PlacesFor("/home/ann", "/home/ann/Pictures", {"/", "/media/ann/CARD"}, {"/srv/a", "/tmp"});
  // "/" is among the drives passed in but gets no place.
  EXPECT_EQ(places, (std::vector<Place>{{"Home", "/home/ann", Place::kHome},
                                        {"Pictures", "/home/ann/Pictures", Place::kPictures},
                                        {"/media/ann/CARD", "/media/ann/CARD", Place::kDrive},
                                        {"/srv/a", "/srv/a", Place::kRecent},
                                        {"/tmp", "/tmp", Place::kRecent}}));
  // No pictures folder of its own (it fell back to home): no Pictures.
  EXPECT_EQ(PlacesFor("/home/ann", "/home/ann", {"/"}, {}),
            (std::vector<Place>{{"Home", "/home/ann", Place::kHome}}));
}

TEST(Places, RemovableMediaByNameAndThoseNotMountedYet) {
  // The three media cover a mounted one in the list of mounts below, one not mounted (empty mount
  // point), and one mounted but absent from that list and without a label.
  const std::vector<drives::Medium> media = {
      {"/dev/sdb1", "CAMERA", 1'900'000'000, "SD", "/media/ann/CAMERA"},
      {"/dev/sdc1", "STICK", 16'000'000'000, "USB", ""},
      {"/dev/sdd1", "", 64'000'000, "USB", "/mnt/odd place"},
  };
  const std::vector<Drive> drives =
      DrivesWithMedia({"/", "/media/ann/CAMERA", "/srv/data"}, media);
  // Mounts come first in their own order, then the media that matched none. The last number is the
  // index into media, -1 for none. Sizes are decimal: 1'900'000'000 bytes read 1.9 GB. The medium
  // without a label takes the last part of its mount point, "odd place".
  EXPECT_EQ(drives, (std::vector<Drive>{{"/", "/", -1},
                                        {"CAMERA (SD, 1.9 GB)", "/media/ann/CAMERA", 0},
                                        {"/srv/data", "/srv/data", -1},
                                        {"STICK (USB, 16 GB)", "", 1},
                                        {"odd place (USB, 64 MB)", "/mnt/odd place", 2}}));
  // The index is carried over, so STICK, which has no path yet, can still be matched to its
  // medium.
  EXPECT_EQ(PlacesForDrives("/home/ann", "/home/ann", drives, {"/tmp"}),
            (std::vector<Place>{{"Home", "/home/ann", Place::kHome},
                                {"CAMERA (SD, 1.9 GB)", "/media/ann/CAMERA", Place::kDrive, 0},
                                {"/srv/data", "/srv/data", Place::kDrive},
                                {"STICK (USB, 16 GB)", "", Place::kDrive, 1},
                                {"odd place (USB, 64 MB)", "/mnt/odd place", Place::kDrive, 2},
                                {"/tmp", "/tmp", Place::kRecent}}));
}

}  // namespace
}  // namespace conveyor::window
