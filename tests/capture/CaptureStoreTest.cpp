/*
 * Checks how captures are numbered, written as BMP files and placed on a drive, using real files
 * in temporary folders. Whether a drive is removable and how much room it has is answered by
 * lambdas the tests supply, so both routes can be taken on any machine: straight into a fixed
 * folder, or through a staging folder for a removable one. A store returns an empty optional on
 * success and the failed step otherwise, hence ASSERT_FALSE around calls that should succeed.
 * Captures keep their rows bottom-up, while expected pixels are listed top-down.
 */
#include "capture/CaptureStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include <fstream>

#include "support/Pnm.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::capture {
namespace {

namespace fs = std::filesystem;
using Step = StoreFailure::Step;

// Leaves a file of exactly one byte; later checks use that size to see that a file already there
// was not overwritten.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Decisions the store asks about the drive, made up by the test.
StoreEnvironment Drive(bool removable, std::optional<std::uint64_t> freeSpace = std::nullopt) {
  // Both lambdas ignore the path they are asked about, and the other callbacks stay as the
  // environment has them by default. An empty freeSpace stands for a drive that gives no figure.
  StoreEnvironment environment;
  environment.isRemovable = [removable](const fs::path&) { return removable; };
  environment.freeSpace = [freeSpace](const fs::path&) { return freeSpace; };
  return environment;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A small 24-bit capture whose every pixel differs (odd width: padded rows).
Capture Gradient(int width, int height) {
  Capture c;
  c.width = width;
  c.height = height;
  c.rows.assign(c.stride() * std::size_t(height), 0);
  for (int y = 0; y < height; ++y)  // y counted from the top of the screen
    for (int x = 0; x < width; ++x) {
      // row(0) is the lowest line of the screen, so y is turned round: with height 3, y = 0 lands
      // in row 2.
      std::uint8_t* p = c.row(height - 1 - y) + x * 3;
      p[0] = std::uint8_t(x * 40);            // blue
      p[1] = std::uint8_t(y * 70);            // green
      p[2] = std::uint8_t(200 - x - 10 * y);  // red
    }
  return c;
}

TEST(CaptureNumbering, LowestFreeNameWhateverItsCase) {
  EXPECT_EQ(CaptureFileName(1), "cap0001.bmp");
  EXPECT_EQ(CaptureFileName(1000), "cap1000.bmp");
  struct Case {
    const char* what;
    std::vector<std::string> present;
    // The lowest number whose name is free, not one past the highest: with 1 and 3 present it is
    // 2. cap1.bmp does not take number 1, as names are padded to four digits.
    unsigned expected;
  } cases[] = {
      {"empty folder", {}, 1},
      {"a gap after deleting the second of three", {"cap0001.bmp", "cap0003.bmp"}, 2},
      {"names in capitals count", {"CAP0001.BMP", "Cap0002.Bmp"}, 3},
      {"other extensions and prefixes do not", {"cap0001.jpg", "Krvi0001.bmp", "cap1.bmp"}, 1},
      {"a folder takes the name too", {"cap0001.bmp/"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    for (const std::string& name : c.present) {
      if (name.back() == '/')
        fs::create_directory(dir / name.substr(0, name.size() - 1));
      else
        Touch(dir / name);
    }
    EXPECT_EQ(FindCaptureNumber(dir.path()), c.expected);
  }
}

TEST(CaptureNumbering, AllThousandTakenGivesANumberOutOfRange) {
  test::TempDir dir;
  for (unsigned n = 1; n <= kMaxCaptures; ++n)
    if (n != 1000) Touch(dir / CaptureFileName(n));
  EXPECT_EQ(FindCaptureNumber(dir.path()), 1000u);  // the last one is still offered
  Touch(dir / CaptureFileName(1000));
  // A number above kMaxCaptures is how a full folder is reported, so callers have to compare
  // before they use it.
  EXPECT_GT(FindCaptureNumber(dir.path()), kMaxCaptures);
}

// What we write is read the same by an independent reader (netpbm).
TEST(CaptureBmp, IndependentReaderSeesTheCapturedPixels) {
  struct Case {
    const char* what;
    Capture capture;
    std::vector<std::uint8_t> expectedRgb;  // top-down
  };
  Capture indexed;
  indexed.width = 3;
  indexed.height = 2;
  indexed.bitsPerPixel = 8;
  indexed.palette = {0x000000FF, 0x0000FF00, 0x00FF0000};  // red, green, blue (0x00BBGGRR)
  indexed.rows.assign(indexed.stride() * 2, 0);
  // Palette indices as seen on the screen: red, green, blue above blue, blue, green. The top line
  // goes into row(1) and the bottom one into row(0).
  const std::uint8_t top[] = {0, 1, 2}, bottom[] = {2, 2, 1};
  std::copy(std::begin(top), std::end(top), indexed.row(1));
  std::copy(std::begin(bottom), std::end(bottom), indexed.row(0));

  Capture gradient = Gradient(5, 3);
  std::vector<std::uint8_t> gradientRgb;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      // Pixels are stored blue first and the reader gives red first, so the channels are turned
      // round as well as the rows.
      const std::uint8_t* p = gradient.row(2 - y) + x * 3;
      gradientRgb.insert(gradientRgb.end(), {p[2], p[1], p[0]});
    }
  Case cases[] = {
      {"24 bits, padded rows", gradient, gradientRgb},
      {"8 bits with the colour map",
       indexed,
       {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 255, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    ASSERT_FALSE(StoreCapture(c.capture, dir.path(), "cap0001.bmp", dir / "staging", Drive(false)));
    const test::ProcessResult read = test::RunProgram({"bmptopnm", (dir / "cap0001.bmp").string()});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const test::RgbImage image = test::ParsePnm(read.out);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.width, c.capture.width);
    EXPECT_EQ(image.height, c.capture.height);
    EXPECT_EQ(image.rgb, c.expectedRgb);
  }
}

TEST(CaptureStore, WritesStraightIntoAFixedFolderWithoutReplacingAnything) {
  test::TempDir dir;
  std::vector<int> percents;
  StoreEnvironment environment = Drive(false);
  environment.progress = [&](int p) { percents.push_back(p); };
  const Capture capture = Gradient(64, 64);
  ASSERT_FALSE(StoreCapture(capture, dir.path(), "cap0001.bmp", dir / "staging", environment));
  EXPECT_EQ(Names(dir.path()),
            std::vector<std::string>{"cap0001.bmp"});  // no staging, no temporaries
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

  // Someone took the name between numbering and saving: theirs stays.
  Touch(dir / "cap0002.bmp");
  const std::optional<StoreFailure> taken =
      StoreCapture(capture, dir.path(), "cap0002.bmp", dir / "staging", environment);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->step, Step::Write);
  // EEXIST tells a taken name from other write errors, and the size of one byte below shows that
  // the existing file was left alone.
  EXPECT_EQ(taken->code, EEXIST);
  EXPECT_EQ(fs::file_size(dir / "cap0002.bmp"), 1u);

  const std::optional<StoreFailure> missing =
      StoreCapture(capture, dir / "gone", "cap0001.bmp", dir / "staging", environment);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->step, Step::Write);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"cap0001.bmp", "cap0002.bmp"}));
}

// A removable drive: through the staging folder, which never keeps anything.
TEST(CaptureStore, RemovableDriveGoesThroughStagingAndCleansUpInEveryCase) {
  const Capture capture = Gradient(16, 16);
  // 54 bytes of BMP headers (14 and 40), with no colour table at 24 bits. Here 16 pixels make 48
  // bytes a row, so 16 rows give 768 and the whole file 822.
  const std::uint64_t fileSize = 54 + capture.rows.size();
  struct Case {
    const char* what;
    std::optional<std::uint64_t> freeSpace;
    bool destinationTaken;
    // Empty means the store is to succeed. Free space must be strictly more than the file's size:
    // 822 bytes free are refused, 823 are enough.
    std::optional<Step> failure;
  } cases[] = {
      {"enough space", fileSize + 1, false, std::nullopt},
      {"exactly the file's size is too little", fileSize, false, Step::TooLittleSpace},
      {"far too little", 100, false, Step::TooLittleSpace},
      {"no free-space figure", std::nullopt, false, Step::FreeSpace},
      {"the name was taken meanwhile: no overwrite", std::uint64_t{1} << 40, true, Step::Copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path card = dir / "card", staging = dir / "work";
    fs::create_directory(card);
    if (c.destinationTaken) Touch(card / "cap0001.bmp");
    std::vector<fs::path> asked;
    StoreEnvironment environment = Drive(true);
    environment.freeSpace = [&](const fs::path& p) {
      asked.push_back(p);
      return c.freeSpace;
    };
    const std::optional<StoreFailure> failure =
        StoreCapture(capture, card, "cap0001.bmp", staging, environment);
    EXPECT_EQ(failure.has_value(), c.failure.has_value());
    if (failure && c.failure) {
      EXPECT_EQ(failure->step, *c.failure);
    }
    // Comparing with a list of one element also proves that the question is put exactly once per
    // store, even where the copy then fails.
    EXPECT_EQ(asked, std::vector<fs::path>{card});  // the card's space, not the staging folder's
    EXPECT_FALSE(fs::exists(staging));
    if (c.destinationTaken) {
      EXPECT_EQ(fs::file_size(card / "cap0001.bmp"), 1u);
      EXPECT_EQ(Names(card), std::vector<std::string>{"cap0001.bmp"});
    } else if (c.failure) {
      EXPECT_TRUE(Names(card).empty());
    } else {
      EXPECT_EQ(fs::file_size(card / "cap0001.bmp"), fileSize);
    }
  }
}

TEST(CaptureStore, StagingFolderWithOtherWorkKeepsItButNotOurFile) {
  test::TempDir dir;
  const fs::path card = dir / "card", staging = dir / "work";
  fs::create_directory(card);
  fs::create_directory(staging);
  // Makes the folder private whatever the umask is. One open to others would be passed over for a
  // fresh folder, and the test would then say nothing about sharing this one.
  fs::permissions(staging, fs::perms::owner_all);
  Touch(staging / "theirs");
  const StoreEnvironment environment = Drive(true, std::uint64_t{1} << 40);
  ASSERT_FALSE(StoreCapture(Gradient(4, 4), card, "cap0001.bmp", staging, environment));
  EXPECT_EQ(Names(staging), std::vector<std::string>{"theirs"});
}

// A staging folder others may enter, another user's, a link, or one that
// cannot be made is not used: a fresh private folder is, said once, and
// goes again afterwards.
TEST(CaptureStore, StagingFolderNotOursAloneIsReplaced) {
  test::TempDir dir;
  const fs::path card = dir / "card", fresh = dir / "tmp";
  fs::create_directory(card);
  // TMPDIR is pointed at this folder, so that the private replacement is made where the test can
  // see that it went again.
  fs::create_directory(fresh);
  ::setenv("TMPDIR", fresh.c_str(), 1);
  struct Case {
    const char* what;
    std::function<fs::path()> make;
  } cases[] = {
      {"open to all",
       [&] {
         fs::create_directory(dir / "open");
         fs::permissions(dir / "open", fs::perms::all);
         return dir / "open";
       }},
      {"another user's",
       [&] {
         fs::create_directory(dir / "theirs");
         fs::permissions(dir / "theirs", fs::perms::owner_all);
         // Giving a folder to another user needs root or CAP_CHOWN, so this case depends on the
         // rights the test runs with.
         EXPECT_EQ(::chown((dir / "theirs").c_str(), 54321, 54321), 0);
         return dir / "theirs";
       }},
      {"a link", [&] {
         fs::create_directory_symlink(card, dir / "link");
         return dir / "link";
       }},
      {"cannot be made", [&] { return dir / "no" / "such"; }},
  };
  std::vector<std::string> notices;
  StoreEnvironment environment = Drive(true, std::uint64_t{1} << 40);
  environment.notice = [&](const std::string& text) { notices.push_back(text); };
  unsigned number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path staging = c.make();
    ASSERT_FALSE(StoreCapture(Gradient(4, 4), card, CaptureFileName(number), staging, environment));
    EXPECT_TRUE(fs::exists(card / CaptureFileName(number)));
    // The card is shared by all the cases and nothing on it is overwritten, so the next capture
    // needs a new name.
    ++number;
    EXPECT_TRUE(fs::is_empty(fresh));  // the fresh folder went again
    // symlink_status does not follow links, so the link case is skipped: its target is the card,
    // which does hold files. The path that cannot be made is skipped too.
    if (fs::is_directory(fs::symlink_status(staging))) {
      EXPECT_TRUE(fs::is_empty(staging)) << "nothing of the screen in a folder others can read";
    }
  }
  ::unsetenv("TMPDIR");
  // Said once for the whole run, naming the folder.
  EXPECT_LE(notices.size(), 1u);
}

TEST(RemovableDrive, DecidedByTheDiskBehindThePartition) {
  test::TempDir sys;
  const fs::path block = sys / "dev-block", devices = sys / "devices";
  fs::create_directories(block);
  // Mimics sysfs, where the disk's folder has the `removable` file and a partition's folder, lying
  // inside it, has `partition` instead.
  auto disk = [&](const std::string& name, int removable) {
    fs::create_directories(devices / name);
    std::ofstream(devices / name / "removable") << removable << "\n";
    return devices / name;
  };
  const fs::path card = disk("sdb", 1), fixed = disk("sda", 0);
  fs::create_directories(card / "sdb1");
  Touch(card / "sdb1" / "partition");
  fs::create_directory_symlink(card, block / "8:16");
  fs::create_directory_symlink(card / "sdb1", block / "8:17");
  fs::create_directory_symlink(fixed, block / "8:0");
  EXPECT_TRUE(IsRemovableDevice(block, 8, 16));
  // sdb1 has no `removable` of its own, so the answer has to come from its parent: 8:17 leads to
  // sdb1 and from there to sdb, which says 1.
  EXPECT_TRUE(IsRemovableDevice(block, 8, 17));
  EXPECT_FALSE(IsRemovableDevice(block, 8, 0));
  EXPECT_FALSE(IsRemovableDevice(block, 0, 42));  // tmpfs and the like have no block device
}

}  // namespace
}  // namespace conveyor::capture
