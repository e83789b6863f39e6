/*
 * Checks the numbering of picture names and the making and removing of their folders against real
 * directories in a fresh TempDir. The number search runs over a table of existing files and
 * folders, and the name format is compared as plain strings. The folder tests pass a Recorder as
 * the message sink, which lets them tell a silent success from a failure that reports one message
 * with its system error number.
 */
#include "convert/Numbering.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace conveyor::convert {
namespace {

namespace fs = std::filesystem;

class Recorder : public app::MessageSink {
 public:
  std::vector<app::Message> shown;
  int Show(const app::Message& m) override {
    shown.push_back(m);
    return app::kIdOk;
  }
};

// The content does not matter to these tests, only that a file of that name exists.
void Touch(const fs::path& p) { test::WriteFileBytes(p, std::vector<std::uint8_t>{1}); }

TEST(FindFreeNumber, LowestFreeNumber) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::string ext2;
    std::string prefix;
    // The prefix counts only up to this length: "capture" cut to 3 is "cap", so cap0001.bmp takes
    // number 1 and 2 is expected.
    std::size_t prefixLength;
    // The lowest number that neither extension has taken. In the gaps row a jpg holds 1, a wav
    // holds 2 and a jpg holds 4, which leaves 3.
    unsigned expected;
  } cases[] = {
      {"empty folder", {}, {}, "wav", "Krvi", 4, 1},
      {"pairs and gaps", {"Krvi0001.jpg", "Krvi0002.wav", "Krvi0004.jpg"}, {}, "wav", "Krvi", 4, 3},
      {"a folder takes its name", {}, {"Krvi0001.jpg"}, "wav", "Krvi", 4, 2},
      {"names compare without case", {"KRVI0001.JPG", "krvi0002.Wav"}, {}, "wav", "Krvi", 4, 3},
      {"other files do not count",
       {"Krvi001.jpg", "Krvi0001.jpeg", "xKrvi0001.jpg"},
       {},
       "wav",
       "Krvi",
       4,
       1},
      {"one extension", {"cap0001.bmp", "cap0001.wav"}, {}, "", "cap", 3, 2},
      {"one extension, only the other one", {"cap0001.wav"}, {}, "", "cap", 3, 1},
      {"prefix cut to its length", {"cap0001.bmp"}, {}, "", "capture", 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& f : c.files) Touch(dir / f);
    for (const auto& f : c.folders) fs::create_directory(dir / f);
    // The table has no column for the first extension: the Krvi rows use jpg, the cap and capture
    // rows bmp.
    const std::string ext1 = c.prefix == "Krvi" ? "jpg" : "bmp";
    EXPECT_EQ(FindFreeNumber(dir.path(), c.prefix, ext1, c.ext2, c.prefixLength, 1), c.expected);
  }
}

TEST(FindFreeNumber, StartAndUnreadableFolder) {
  test::TempDir dir;
  Touch(dir / "Krvi0005.jpg");
  // The search begins at the start number: 1 to 4 are free but passed over, 5 is taken, so 6 comes
  // back.
  EXPECT_EQ(FindFreeNumber(dir.path(), "Krvi", "jpg", "wav", 4, 5), 6u);
  // A folder that cannot be listed gives the start number back unchanged.
  EXPECT_EQ(FindFreeNumber(dir / "missing", "Krvi", "jpg", "wav", 4, 7), 7u);
  const auto cwd = fs::current_path();
  // Only the side effect counts here: the search must leave the working directory of the process
  // alone.
  FindFreeNumber(dir.path(), "Krvi", "jpg", "wav", 4, 1);
  EXPECT_EQ(fs::current_path(), cwd);
}

TEST(DcfName, Formats) {
  EXPECT_EQ(DcfName("Krvi", 4, 7, "jpg"), "Krvi0007.jpg");
  EXPECT_EQ(DcfName("Krvi", 4, 1000, "wav"), "Krvi1000.wav");
  // Four digits are a minimum width, so 12345 keeps all five.
  EXPECT_EQ(DcfName("Krvi", 4, 12345, "jpg"), "Krvi12345.jpg");
}

TEST(EnsureFolder, CreatesOneLevel) {
  test::TempDir dir;
  Recorder messages;
  EXPECT_TRUE(EnsureFolder((dir / "Photos").string() + "/", messages));  // trailing separator
  EXPECT_TRUE(fs::is_directory(dir / "Photos"));
  EXPECT_TRUE(EnsureFolder(dir / "Photos", messages));  // exists already
  EXPECT_TRUE(EnsureFolder("/", messages));             // a root
  EXPECT_TRUE(messages.shown.empty());

  // Without the whole flag only the last level may be made. The missing parent gives ENOENT, the 2
  // in the brackets.
  EXPECT_FALSE(EnsureFolder(dir / "a" / "b", messages));  // parent missing
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].number, app::message::kCreateError);
  EXPECT_EQ(messages.shown[0].text, "Create Error.\n[2]");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// Whole: every missing level is made; why one could not be is kept with
// the level, and reported with its system number.
TEST(EnsureFolder, WholeMakesEveryLevelAndKeepsWhy) {
  test::TempDir dir;
  Recorder messages;
  files::FolderNotMade notMade;
  EXPECT_TRUE(EnsureFolder(dir / "Desktop" / "KORVI Photos", messages, true, &notMade));
  EXPECT_TRUE(fs::is_directory(dir / "Desktop" / "KORVI Photos"));
  EXPECT_TRUE(messages.shown.empty());

  // The level kept is the first one missing, Pictures, not the Card that was asked for.
  EXPECT_FALSE(EnsureFolder(dir / "Pictures" / "Card", messages, false, &notMade));
  EXPECT_EQ(notMade.error, ENOENT);
  EXPECT_EQ(notMade.level, dir / "Pictures");
  Touch(dir / "file");
  // Even whole cannot pass through a regular file: the level is that file, and ENOTDIR is the 20
  // in the message below.
  EXPECT_FALSE(EnsureFolder(dir / "file" / "Card", messages, true, &notMade));
  EXPECT_EQ(notMade.error, ENOTDIR);
  EXPECT_EQ(notMade.level, dir / "file");
  ASSERT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(messages.shown[1].text, "Create Error.\n[20]");
}

TEST(RemoveFolder, EmptyOnly) {
  test::TempDir dir;
  Recorder messages;
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "full");
  Touch(dir / "full" / "x");
  EXPECT_TRUE(RemoveFolder((dir / "empty").string() + "/", messages));
  EXPECT_FALSE(fs::exists(dir / "empty"));
  EXPECT_FALSE(RemoveFolder(dir / "full", messages));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].number, app::message::kTempFolderNotDeleted);
  EXPECT_NE(messages.shown[0].text.find("\n[39]"), std::string::npos);  // ENOTEMPTY
}

}  // namespace
}  // namespace conveyor::convert
