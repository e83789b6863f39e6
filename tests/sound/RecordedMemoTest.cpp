// A recording is saved under the lowest free memoNNNN.wav of the folder,
// never over a file, and two saves at once take two names.
#include "sound/RecordedMemo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "sound/WaveReader.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace conveyor::sound {
namespace {

namespace fs = std::filesystem;

TEST(RecordedMemo, TakesTheLowestFreeNameAndNeverReplacesAFile) {
  // 128 is the midpoint of unsigned 8-bit sound, so this is silence; 8000 samples at 8000 Hz last
  // the one second sox is asked about below.
  const std::vector<std::uint8_t> samples(8000, 128);
  const struct {
    const char* name;
    // A "link:" prefix asks for a symbolic link of the name after it instead of a plain file.
    std::vector<std::string> there;  // files already in the folder
    // The lowest free number, not one past the highest: with 0002 and 0003 taken, 0001 is still
    // expected. Names differing in case or zero padding leave it free, which needs a
    // case-sensitive file system.
    std::string expected;
  } cases[] = {
      {"an empty folder", {}, "memo0001.wav"},
      {"the first taken", {"memo0001.wav"}, "memo0002.wav"},
      {"a gap", {"memo0002.wav", "memo0003.wav"}, "memo0001.wav"},
      {"other names do not count", {"memo1.wav", "Memo0001.wav", "memo0001.WAV"}, "memo0001.wav"},
      {"a link in the way is a name taken", {"link:memo0001.wav"}, "memo0002.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Never created, so a link to it dangles: fs::exists() on that link is false though its name
    // is taken, and a save that wrote through the link would make this file appear.
    const fs::path elsewhere = dir / "elsewhere";
    for (const std::string& name : c.there) {
      if (name.starts_with("link:"))
        fs::create_symlink(elsewhere, dir / name.substr(5));
      else
        std::ofstream(dir / name) << "someone's";
    }
    const auto saved = SaveRecording(dir.path(), samples);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->filename(), c.expected);
    EXPECT_FALSE(fs::exists(elsewhere));
    for (const std::string& name : c.there)
      if (!name.starts_with("link:")) {
        std::ifstream in(dir / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's");
      }
    // sox reads it as a memo: 8000 Hz, 8 bits, one channel, a second long.
    const auto info = test::RunProgram({"sox", "--i", saved->string()});
    EXPECT_NE(info.out.find("Sample Rate    : 8000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Channels       : 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Precision      : 8-bit"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("8000 samples"), std::string::npos) << info.out;
  }
}

TEST(RecordedMemo, SavesAtOnceTakeNamesOfTheirOwn) {
  test::TempDir dir;
  constexpr int kSaves = 8;
  std::vector<std::thread> savers;
  // Sized before the threads start, so each writes only its own element and no lock is needed. A
  // failed save leaves its name empty.
  std::vector<std::string> names(kSaves);
  for (int i = 0; i < kSaves; ++i)
    savers.emplace_back([&, i] {
      // Lengths run from 800 to 807, so a file's size tells whose recording it holds.
      const std::vector<std::uint8_t> samples(800 + static_cast<std::size_t>(i), 128);
      const auto saved = SaveRecording(dir.path(), samples);
      if (saved) names[static_cast<std::size_t>(i)] = saved->filename().string();
    });
  for (auto& t : savers) t.join();
  const std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kSaves));
  // A single failed save would still give eight distinct names, one of them empty; asking for 0001
  // to 0008 by name catches that.
  for (int i = 1; i <= kSaves; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "memo%04d.wav", i);
    EXPECT_TRUE(distinct.count(name)) << name;
  }
  // Each file is the recording saved under its name, whole.
  for (int i = 0; i < kSaves; ++i) {
    const auto bytes = ReadWholeFile(dir / names[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(bytes.has_value());
    // A 44-byte header, then the samples with no pad byte after an odd count: i = 1 gives 845.
    EXPECT_EQ(bytes->size(), 44u + 800u + static_cast<std::size_t>(i));
  }
}

TEST(RecordedMemo, AFolderThatCannotBeUsedIsAnError) {
  test::TempDir dir;
  const auto missing = SaveRecording(dir / "missing", std::vector<std::uint8_t>(10, 128));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), ENOENT);
  // Root is not held back by permission bits, so the save would not be refused.
  if (::geteuid() != 0) {
    fs::create_directory(dir / "locked");
    // The folder can be listed and entered, but no file can be created in it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const auto locked = SaveRecording(dir / "locked", std::vector<std::uint8_t>(10, 128));
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), EACCES);
  }
}

}  // namespace
}  // namespace conveyor::sound
