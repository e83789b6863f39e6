// What the program promises a user who shares folders with others and is
// handed hostile inputs, tried through the real program.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/ProgramFixture.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using conveyor::test::RunProgram;
using conveyor::test::TempDir;
using Bytes = std::vector<std::uint8_t>;
constexpr uid_t kOtherUser = 54321;  // the tests run as root: any unused id will do

using conveyor::test::WritePhoto;

// The tests of the program's promises: a profile folder made in advance
// (a link or a FIFO is put where the profile goes).
class Safety : public conveyor::test::ConveyorProgram {
 protected:
  void SetUp() override {
    ConveyorProgram::SetUp();
    fs::create_directories(config_ / "config");
  }
};

void WriteMemo(const fs::path& path) {
  const auto run = RunProgram({"sox", "-n", "-r", "22050", "-b", "16", "-c", "1", path.string(),
                               "synth", "1", "sine", "440"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
}

struct Measured {
  conveyor::test::ProcessResult run;
  long peakKiB = -1;
};

// The program under GNU time (its peak resident memory) and a time limit
// (timeout's 124 when it had to be stopped).
Measured RunMeasured(const std::vector<std::string>& args, const fs::path& folder) {
  const fs::path report = folder / "time.txt";
  std::vector<std::string> argv = {"timeout", "-s", "KILL", "20",           "/usr/bin/time",
                                   "-f",      "%M", "-o",   report.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  Measured m;
  m.run = RunProgram(argv);
  // The figure is the last line (a failing command gets a line before it).
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
      m.peakKiB = std::stol(line);
  return m;
}

// A FIFO nobody writes to, a huge sparse file behind a valid head: each
// ends at once with a plain sentence, and memory stays small.
TEST_F(Safety, HostileInputsEndPromptlyAndSayWhy) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
  WritePhoto(dir / "head.jpg", 640, 480);
  // A valid JPEG head, then 4 GB of nothing (sparse: costs no disk).
  fs::copy_file(dir / "head.jpg", dir / "sparse.jpg");
  fs::resize_file(dir / "sparse.jpg", std::uintmax_t{4} << 30);
  {
    // The same JPEG cut after its headers, then 4 GB of zeros.
    const auto bytes = conveyor::test::ReadFileBytes(dir / "head.jpg");
    conveyor::test::WriteFileBytes(
        dir / "zeros.jpg", std::span(bytes.data(), std::min<std::size_t>(bytes.size(), 700)));
    fs::resize_file(dir / "zeros.jpg", std::uintmax_t{4} << 30);
  }
  // A bitmap header announcing 4096 x 4096 in a 4 GB file.
  {
    Bytes bmp(54, 0);
    const auto le32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i)
        bmp[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    le32(10, 54), le32(14, 40), le32(18, 4096), le32(22, 4096);
    bmp[26] = 1, bmp[28] = 24;
    conveyor::test::WriteFileBytes(dir / "sparse.bmp", bmp);
    fs::resize_file(dir / "sparse.bmp", std::uintmax_t{4} << 30);
  }
  WriteMemo(dir / "memo.wav");
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    int exitCode;
    const char* said;  // empty: converted
  } cases[] = {
      {"a FIFO as a picture", {(dir / "fifo.jpg").string()}, 1, "not a regular file"},
      {"a FIFO as a memo",
       {(dir / "head.jpg").string() + "=" + (dir / "fifo.wav").string()},
       1,
       "not a plain file"},
      {"4 GB after a whole JPEG", {(dir / "sparse.jpg").string()}, 0, ""},
      {"4 GB of zeros after a JPEG's headers",
       {(dir / "zeros.jpg").string()},
       1,
       "cut short or corrupt"},
      {"4 GB behind a 4096 x 4096 bitmap header", {(dir / "sparse.bmp").string()}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / ("out-" + std::to_string(&c - cases));
    std::vector<std::string> args = {CONVEYOR_EXE, "convert",    "--on-error", "skip",
                                     "--to",       out.string(), "--size",     "640x480"};
    args.insert(args.end(), c.entries.begin(), c.entries.end());
    const auto start = std::chrono::steady_clock::now();
    const Measured m = RunMeasured(args, dir.path());
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(m.run.exitCode, c.exitCode) << m.run.err;
    EXPECT_LT(seconds, 15.0) << "it should end at once, not be stopped by the time limit";
    if (*c.said != '\0') {
      EXPECT_NE(m.run.err.find(c.said), std::string::npos) << m.run.err;
    }
    ASSERT_GT(m.peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory is not the program's
    EXPECT_LT(m.peakKiB, 128 * 1024) << "peak memory in KiB";
#endif
  }
  // A FIFO as the profile is not waited on either, and is left as it is.
  fs::remove(Profile());
  ASSERT_EQ(::mkfifo(Profile().c_str(), 0600), 0);
  const Measured m = RunMeasured({CONVEYOR_EXE, "convert", "--to", (dir / "out-profile").string(),
                                  (dir / "head.jpg").string()},
                                 dir.path());
  EXPECT_EQ(m.run.exitCode, 0) << m.run.err;
  EXPECT_NE(m.run.err.find("not a regular file"), std::string::npos) << m.run.err;
  EXPECT_TRUE(fs::is_fifo(Profile()));
}

// Tiny files that claim huge pictures or costly decoding, made by their
// script: each ends with a picture or a sentence within what one picture
// may hold, and (in the sanitizers' build) with no report.
TEST_F(Safety, CraftedPicturesEndWithAPictureOrASentence) {
  TempDir dir;
  const auto made =
      RunProgram({"python3", CONVEYOR_SOURCE_DIR "/tests/data/crafted/make_crafted.py",
                  (dir / "set").string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const struct {
    const char* file;
    const char* said;  // empty: converted
  } cases[] = {
      {"interlaced-1bit-8192.png", ""},
      {"interlaced-16bit-8192.png", ""},
      {"interlaced-rgb-8192.png", "PNG of 8192 x 8192 pixels that would need"},
      {"animated-canvas-8192.webp", ""},
      {"lossless-8192.webp", "WebP of 8192 x 8192 pixels that would need"},
      {"lossless-2048.webp", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path out = dir / (std::string("out-") + c.file);
    const Measured m = RunMeasured(
        {CONVEYOR_EXE, "convert", "--to", out.string(), (dir / "set" / c.file).string()},
        dir.path());
    const bool converted = *c.said == '\0';
    EXPECT_EQ(m.run.exitCode, converted ? 0 : 1) << m.run.err;
    EXPECT_EQ(fs::exists(out / "Krvi0001.jpg"), converted);
    if (!converted) {
      EXPECT_NE(m.run.err.find(c.said), std::string::npos) << m.run.err;
    }
    EXPECT_EQ(m.run.err.find("Sanitizer"), std::string::npos) << m.run.err;
    EXPECT_EQ(m.run.err.find("runtime error"), std::string::npos) << m.run.err;
    ASSERT_GT(m.peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(m.peakKiB, 160 * 1024) << "peak memory in KiB";
#endif
  }
}

// Every file written gets 0666 less the user's umask: a private umask is
// kept for memos and copies too.
TEST_F(Safety, TheUmaskDecidesEveryMode) {
  TempDir dir;
  WritePhoto(dir / "photo.jpg", 320, 240);
  fs::permissions(dir / "photo.jpg", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);  // 0755
  WriteMemo(dir / "memo.wav");
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
    for (const char* size : {"640x480", "copy"}) {
      SCOPED_TRACE(std::to_string(mask) + " " + size);
      const fs::path out = dir / ("out-" + std::to_string(mask) + size);
      const mode_t previous = ::umask(mask);
      const auto run =
          RunProgram({CONVEYOR_EXE, "convert", "--to", out.string(), "--size", size,
                      (dir / "photo.jpg").string() + "=" + (dir / "memo.wav").string()});
      ::umask(previous);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      for (const char* name : {"Krvi0001.jpg", "Krvi0001.wav"}) {
        struct stat st {};
        ASSERT_EQ(::stat((out / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << name;
      }
    }
  }
}

// A profile that is a link is written through to its target when the link
// and its target are the user's own, and left alone (and said) when either
// is someone else's: another member of a shared config folder may plant a
// link to the user's own dotfile.
TEST_F(Safety, LinkedProfiles) {
  TempDir dir;
  WritePhoto(dir / "photo.jpg", 320, 240);
  const struct {
    const char* name;
    bool theirLink, theirTarget;
    const char* said;  // null: written through
  } cases[] = {
      {"own link to own file", false, false, nullptr},
      {"own link to another user's file", false, true, "which belongs to another user"},
      {"another user's link to own file", true, false,
       "is a symbolic link that belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / (std::string(c.name) + ".ini");
    std::ofstream(target) << "[General]\nDebugMode=0\n";
    if (c.theirTarget) {
      ASSERT_EQ(::chown(target.c_str(), kOtherUser, kOtherUser), 0);
    }
    fs::remove(Profile());
    fs::create_symlink(target, Profile());
    if (c.theirLink) {
      ASSERT_EQ(::lchown(Profile().c_str(), kOtherUser, kOtherUser), 0);
    }
    const auto run = RunProgram(
        {CONVEYOR_EXE, "convert", "--to", (dir / "out").string(), (dir / "photo.jpg").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(Profile()));
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.said != nullptr) {
      EXPECT_EQ(text, "[General]\nDebugMode=0\n");
      EXPECT_NE(run.err.find("settings were not saved"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    } else {
      EXPECT_NE(text.find("PathSave=" + (dir / "out").string()), std::string::npos) << text;
      EXPECT_EQ(run.err.find("not saved"), std::string::npos) << run.err;
    }
  }
}

// Another member of a shared group folder (setgid, no sticky bit) watches
// it and replaces every file being written (a hidden name) with a link to
// the user's own file. Whatever it does, the user's file never changes, every camera
// file is a regular file, and the runs say they succeeded.
TEST_F(Safety, AGroupMemberCannotRedirectWrites) {
  TempDir dir;
  const fs::path shared = dir / "shared", victim = dir / "home" / ".bashrc";
  fs::create_directories(dir / "home");
  std::ofstream(victim) << "export PATH\n";
  fs::create_directory(shared);
  ASSERT_EQ(::chown(shared.c_str(), 0, kOtherUser), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WritePhoto(dir / "a.jpg", 800, 600);
  WriteMemo(dir / "memo.wav");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The other user: no way back to root.
    const gid_t group = kOtherUser;
    if (::setgroups(1, &group) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(2);
    const int watch = ::inotify_init1(0);
    const int dirFd = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY);
    if (watch < 0 || dirFd < 0 ||
        ::inotify_add_watch(watch, shared.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
      ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && event->name[0] != '\0') {
          const std::string name = event->name;
          if (name[0] == '.') {
            // A file being written: put a link in its place before it
            // is reopened or named.
            ::unlinkat(dirFd, name.c_str(), 0);
            (void)!::symlinkat(victim.c_str(), dirFd, name.c_str());
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the swapper did not start";
  ::close(ready[0]);

  const std::string before = "export PATH\n";
  int succeeded = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto run = RunProgram(
        {CONVEYOR_EXE, "convert", "--on-error", "skip", "--to", shared.string(),
         (dir / "a.jpg").string() + "=" + (dir / "memo.wav").string(), (dir / "a.jpg").string()});
    if (run.exitCode == 0) ++succeeded;
    std::ifstream in(victim);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(now, before) << "attempt " << attempt << "\n" << run.err;
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);
  EXPECT_EQ(succeeded, 8);
  // Every camera file is a regular file of ours, whole.
  int pictures = 0, sounds = 0;
  for (const auto& e : fs::directory_iterator(shared)) {
    SCOPED_TRACE(e.path());
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(e.path())));
    const auto bytes = conveyor::test::ReadFileBytes(e.path());
    ASSERT_GE(bytes.size(), 4u);
    if (e.path().extension() == ".jpg") {
      ++pictures;
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    } else {
      ++sounds;
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    }
  }
  EXPECT_EQ(pictures, 16);
  EXPECT_EQ(sounds, 8);
}

}  // namespace
