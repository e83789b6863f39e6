/*
 * Checks the path from a folder and a Files type entry to the names shown: an entry's description
 * gives a pattern list, the list splits into patterns, and names are matched against them while a
 * folder is read. The functions that work on text alone are driven by tables or literal strings.
 * Those that read the disk mostly work in a temporary folder made anew by each test, so no test
 * relies on another's files. A few checks read the machine's own root folder and drives, and these
 * assert only what holds on any machine.
 */
#include "window/FolderListing.h"

#include "app/Settings.h"
#include "app/Strings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/TempDir.h"

namespace conveyor::window {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the file is on disk, one byte long,
// before the caller's next step.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// A pattern has to cover the whole name, which is why "photo.jpg.txt" fails "*.jpg". The last row
// can never match, as its name ends in "b" and its pattern in "c"; a matcher that tried every way
// of sharing the letters among the stars would take very long to find that out.
TEST(FolderListing, PatternsMatchWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"photo.jpg", "*.jpg", true},
      {"PHOTO.JPG", "*.jpg", true},
      {"photo.jpg.txt", "*.jpg", false},
      // A ".jpg" pattern takes ".jpeg" names too, in any case; nothing else does.
      {"photo.jpeg", "*.jpg", true},
      {"PHOTO.JPEG", "*.jpg", true},
      {"Photo.JpeG", "*.JPG", true},
      {"photo.jpeg", "photo.jpg", true},
      {"photo.jpeg", "p*o.jpg", true},
      {"photo.jpeg", "x*.jpg", false},
      {"photo.jpeg", "*.jpeg", true},
      {"photo.jpg", "*.jpeg", false},
      {"photo.jpe", "*.jpg", false},
      {"photo.jpegg", "*.jpg", false},
      {"photo.jpeg.txt", "*.jpg", false},
      {"photo.jpeg", "*.jp?", false},
      {"photo.jpeg", "*.bmp", false},
      {".jpeg", "*.jpg", true},
      {"a.bmp", "?.bmp", true},
      {"ab.bmp", "?.bmp", false},
      {"noext", "*.*", true},
      {"x.jpg", "*", true},
      // A "*" in the pattern is always a wildcard, even against a name with "*".
      {"*x", "*", true},
      {"a*b.jpg", "a*.jpg", true},
      {"cap0001.bmp", "cap*.BMP", true},
      {"", "*.jpg", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

// Blanks around a pattern are trimmed and empty parts dropped: ";; *.wav ;" has four parts, of
// which one is left.
TEST(FolderListing, SplitsPatternLists) {
  EXPECT_EQ(SplitPatterns("*.jpg;*.bmp;"), (std::vector<std::string>{"*.jpg", "*.bmp"}));
  EXPECT_EQ(SplitPatterns(";; *.wav ;"), (std::vector<std::string>{"*.wav"}));
  EXPECT_TRUE(SplitPatterns("").empty());
  EXPECT_TRUE(MatchesAnyPattern("b.BMP", SplitPatterns("*.jpg;*.bmp")));
  EXPECT_TRUE(MatchesAnyPattern("b.Jpeg", SplitPatterns("*.bmp; *.jpg ;")));
  EXPECT_FALSE(MatchesAnyPattern("b.png", SplitPatterns("*.jpg;*.bmp")));
}

TEST(FolderListing, ListsMatchingFilesSortedAndFoldersWithTheParent) {
  test::TempDir dir;
  for (const char* name : {"b.jpg", "A.JPG", "c.bmp", "notes.txt", ".hidden.jpg", "a.jpg", "E.JPEG",
                           "d.jpeg", "f.jpe", ".hidden.jpeg"})
    Touch(dir / name);
  fs::create_directory(dir / "Zeta");
  fs::create_directory(dir / "alpha");
  fs::create_directory(dir / ".git");
  fs::create_directory(dir / "folder.jpg");  // a folder is never a file
  // A link to a file is listed under its own name. The dangling one also fits "*.jpg" but must
  // stay out of the result.
  fs::create_symlink(dir / "b.jpg", dir / "link.jpg");
  fs::create_symlink(dir / "missing.jpg", dir / "dangling.jpg");

  const FolderListing listing = ListFolder(dir.path().string() + "/", "*.jpg;*.bmp;");
  EXPECT_EQ(listing.error, 0);
  EXPECT_EQ(listing.folder, dir.path().string());
  // The order ignores case: by bytes "E.JPEG" (E is 0x45) would come before "a.jpg" (a is 0x61).
  // Names that differ only in case still get a fixed order, "A.JPG" first.
  EXPECT_EQ(listing.files, (std::vector<std::string>{"A.JPG", "a.jpg", "b.jpg", "c.bmp", "d.jpeg",
                                                     "E.JPEG", "link.jpg"}));
  EXPECT_EQ(listing.subfolders, (std::vector<std::string>{"..", "alpha", "folder.jpg", "Zeta"}));

  EXPECT_EQ(ListFolder(dir.path().string(), "*.bmp").files, (std::vector<std::string>{"c.bmp"}));
  const FolderListing root = ListFolder("/", "*.nothing-here");
  EXPECT_TRUE(root.files.empty());
  // The emptiness test has to come first, since front() on an empty vector is undefined.
  EXPECT_TRUE(root.subfolders.empty() || root.subfolders.front() != "..");  // nothing above "/"
}

TEST(FolderListing, AnUnreadableOrMissingFolderGivesItsError) {
  test::TempDir dir;
  EXPECT_EQ(ListFolder((dir / "gone").string(), "*.jpg").error, ENOENT);
  if (::geteuid() != 0) {  // root reads everything
    fs::create_directory(dir / "locked");
    ::chmod((dir / "locked").c_str(), 0);
    // EXPECT rather than ASSERT, so that a failure here still reaches the chmod that gives the
    // folder its permissions back.
    EXPECT_EQ(ListFolder((dir / "locked").string(), "*.jpg").error, EACCES);
    ::chmod((dir / "locked").c_str(), 0700);
  }
}

TEST(FolderListing, NearestExistingFolderWalksUp) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  const std::string base = dir.path().string();
  struct Case {
    std::string in, out;
  } cases[] = {
      {base + "/a/b", base + "/a/b"},
      {base + "/a/b/", base + "/a/b"},
      {base + "/a/gone/deeper", base + "/a"},
      {base + "/x", base},
      {"/", "/"},
      {"", "/home-of-last-resort"},
      {"relative/path", "/home-of-last-resort"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NearestExistingFolder(c.in, "/home-of-last-resort"), c.out) << c.in;
  // A file exists but is no folder, so the walk goes on to its parent and the fallback "/h" is not
  // used.
  std::ofstream(dir / "a" / "file") << "x";
  EXPECT_EQ(NearestExistingFolder(base + "/a/file", "/h"), base + "/a");
}

// In a mount table a space is written as octal \040, which has to come back as a blank. The result
// is sorted and holds "/home" once although it is mounted twice; the network share stays, while
// "/boot/efi" goes despite being a vfat volume like the camera card.
TEST(FolderListing, DrivesAreRootAndRealVolumes) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "sysfs /sys sysfs rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /tmp tmpfs rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n"
      "/dev/sdb1 /media/me/CAMERA\\040CARD vfat rw 0 0\n"
      "/dev/sdc1 /run/media/me/USB vfat rw 0 0\n"
      "/dev/sda3 /boot/efi vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "overlay /var/lib/docker/x overlay rw 0 0\n"
      "/dev/sda2 /home ext4 rw 0 0\n";
  EXPECT_EQ(DrivesFromMountTable(mounts),
            (std::vector<std::string>{"/", "/home", "/media/me/CAMERA CARD", "/mnt/nfs",
                                      "/run/media/me/USB"}));
  EXPECT_EQ(DrivesFromMountTable(""), (std::vector<std::string>{"/"}));
  const std::vector<std::string> drives = {"/", "/home", "/media/me/CAMERA CARD"};
  EXPECT_EQ(DriveOf("/home/me/Pictures", drives), "/home");
  // "/homework" begins with the letters of "/home" but is not inside it: a drive matches only up
  // to a whole path component.
  EXPECT_EQ(DriveOf("/homework", drives), "/");
  EXPECT_EQ(DriveOf("/media/me/CAMERA CARD/DCIM", drives), "/media/me/CAMERA CARD");
  EXPECT_EQ(ListDrives().front(), "/");
}

TEST(FolderListing, FilesTypeEntriesAndTheirPatterns) {
  EXPECT_EQ(FilterDescriptions("BitMap Files(*.jpg;*.bmp)|*.jpg;*.bmp|JPEG Files(*.jpg)|*.jpg|BMP "
                               "Files(*.bmp)|*.bmp||"),
            (std::vector<std::string>{"BitMap Files(*.jpg;*.bmp)", "JPEG Files(*.jpg)",
                                      "BMP Files(*.bmp)"}));
  EXPECT_EQ(FilterDescriptions("One(*.a)|*.a|"), (std::vector<std::string>{"One(*.a)"}));
  EXPECT_EQ(FilterDescriptions("||Two(*.b)|*.b||"), (std::vector<std::string>{"Two(*.b)"}));
  EXPECT_TRUE(FilterDescriptions("").empty());
  EXPECT_EQ(PatternOfDescription("BitMap Files(*.jpg;*.bmp)"), "*.jpg;*.bmp");
  EXPECT_EQ(PatternOfDescription("WAVE Files(*.wav)"), "*.wav");
  // The sound files the profile's WAVE entry gains are the browser's too.
  EXPECT_EQ(kWaveDescription, app::kWaveFileType);
  EXPECT_EQ(kSoundDescription, app::kSoundFileType);
  EXPECT_EQ(PatternOfDescription(kSoundDescription),
            "*.m4a;*.mp4;*.3gp;*.aac;*.ogg;*.oga;*.opus;*.mp3;*.flac;*.amr;*.awb");
  EXPECT_EQ(PatternOfDescription("No pattern"), "");
  // The closing bracket stands before the opening one, so no bracketed text exists and the pattern
  // is empty.
  EXPECT_EQ(PatternOfDescription("Odd)(*.x"), "");
  // The default list: the three kinds it always had, then today's pictures
  // last, so a stored index keeps its meaning.
  const std::vector<std::string> types =
      FilterDescriptions(app::LoadString(app::strings::kFileTypes));
  // ASSERT stops the test here, because the lines below index up to types[3].
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[2], "BMP Files(*.bmp)");
  const std::vector<std::string> pictures = SplitPatterns(PatternOfDescription(types[3]));
  for (const char* name : {"IMG_0001.HEIC", "a.heif", "shot.png", "b.WebP", "c.jpeg", "d.bmp"})
    EXPECT_TRUE(MatchesAnyPattern(name, pictures)) << name;
  for (const char* name : {"notes.txt", "a.heic.txt", "memo.wav"})
    EXPECT_FALSE(MatchesAnyPattern(name, pictures)) << name;
  EXPECT_EQ(JoinPath("/a/", "b.jpg"), "/a/b.jpg");
  EXPECT_EQ(JoinPath("/a", "b.jpg"), "/a/b.jpg");
  EXPECT_EQ(JoinPath("/", "b.jpg"), "/b.jpg");
}

}  // namespace
}  // namespace conveyor::window
