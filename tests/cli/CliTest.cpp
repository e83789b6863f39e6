/*
 * Runs the built program as a child process and judges it from outside, by its exit status, its
 * two output streams and the files it leaves. A typical test fills a fresh temporary folder with
 * pictures or sounds, passes their paths to a run and compares what was printed with what the
 * destination holds. Standard output carries one line for each file made, while the summary and
 * the failures go to standard error. The fixture lets the tests read the profile, through which
 * one run passes its destination folder on to the next. Tests with a table of cases give the runs
 * separate output folders where the numbering has to start afresh.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "cli/ProgramFixture.h"
#include "support/JpegSegments.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Tmpfs.h"

namespace {

namespace fs = std::filesystem;
using conveyor::test::RunProgram;
using conveyor::test::TempDir;
using Bytes = std::vector<std::uint8_t>;
// The root of the source tree is compiled in, so the examples are found from any working
// directory. They are inputs shared by many tests: copy one before changing it.
const fs::path kExamples = fs::path(CONVEYOR_SOURCE_DIR) / "examples";

using conveyor::test::ConveyorProgram;
using conveyor::test::WritePhoto;

// Maps each file name to the file's whole content, so comparing two snapshots finds added, removed
// and altered files at once. Hidden names are included. It doesn't go into subfolders, and the
// iterator throws when the folder is missing, so a call is also a check that the folder exists.
std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = conveyor::test::ReadFileBytes(e.path());
  return files;
}

// The child inherits this process's environment, so the test edits its own and puts it back at the
// end. The checks between are EXPECT and not ASSERT: a failed one must not return early and leave
// later tests without their variables.
TEST_F(ConveyorProgram, WithoutACommandOpensTheWindowOrSaysWhyNot) {
  // No desktop: a plain sentence and status 1, not a toolkit's abort.
  std::map<std::string, std::string> saved;
  // QT_QPA_PLATFORM goes as well as the display names, since a value such as "offscreen" would let
  // Qt start without any display.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"}) {
    // The value is copied into a string before unsetenv, after which the pointer from getenv may
    // no longer be valid. A variable that was not set gets no entry, so it is not created when the
    // others are restored.
    if (const char* value = std::getenv(name)) saved[name] = value;
    unsetenv(name);
  }
  // An empty runtime folder holds no Wayland socket, so a client that tries the default socket
  // name finds nothing there either.
  TempDir runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto result = RunProgram({CONVEYOR_EXE});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("there is no desktop to open the window on"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("conveyor convert"), std::string::npos) << result.err;
  // Cleared first, because the loop restores only what was set before. Without this line a
  // variable that was absent would go on naming a temporary folder that is about to be deleted.
  unsetenv("XDG_RUNTIME_DIR");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

// Two runs into one folder at once: every picture of both arrives under a
// number of its own; nothing is overwritten.
TEST_F(ConveyorProgram, TwoRunsIntoOneFolderKeepEveryPicture) {
  TempDir dir;
  const fs::path out = dir / "card";
  fs::create_directories(out);
  std::vector<std::string> first = {CONVEYOR_EXE, "convert", "--to",
                                    out.string(), "--size",  "auto"};
  std::vector<std::string> second = first;
  for (int i = 0; i < 10; ++i) {
    WritePhoto(dir / ("a" + std::to_string(i) + ".jpg"), 1200, 900);
    WritePhoto(dir / ("b" + std::to_string(i) + ".jpg"), 1200, 900);
    first.push_back((dir / ("a" + std::to_string(i) + ".jpg")).string());
    second.push_back((dir / ("b" + std::to_string(i) + ".jpg")).string());
  }
  // Both programs are started before either is waited for, so that they work in the folder at the
  // same time. Two calls of RunProgram would run one after the other and test nothing shared.
  conveyor::test::RunningProgram a(first);
  conveyor::test::RunningProgram b(second);
  const auto ra = a.Wait();
  const auto rb = b.Wait();
  EXPECT_EQ(ra.exitCode, 0) << ra.err;
  EXPECT_EQ(rb.exitCode, 0) << rb.err;
  EXPECT_NE(ra.err.find("10 of 10 pictures converted"), std::string::npos) << ra.err;
  EXPECT_NE(rb.err.find("10 of 10 pictures converted"), std::string::npos) << rb.err;
  // Each run names its own pictures; together they are Krvi0001 .. Krvi0020.
  std::set<std::string> named;
  for (const std::string* text : {&ra.out, &rb.out}) {
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      // A result line looks like "Krvi0001.jpg <- source". Its first 12 characters are the file
      // name: 4 letters, 4 digits and ".jpg". The insert fails when the name is there already,
      // which catches a number that both runs claim.
      if (line.rfind("Krvi", 0) == 0) {
        EXPECT_TRUE(named.insert(line.substr(0, 12)).second) << line;
      }
    }
  }
  EXPECT_EQ(named.size(), 20u);
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(out)) files.insert(e.path().filename().string());
  // Equal sets mean that each printed name exists and that nothing else, such as a leftover
  // temporary, lies in the folder. The 20 are the 10 pictures of each run.
  EXPECT_EQ(files, named);
  EXPECT_EQ(files.size(), 20u);
}

// Names handed to the program may hold line breaks and terminal escapes:
// they are printed quoted, so no line or colour of the output is forged.
TEST_F(ConveyorProgram, NamesCannotForgeItsOutput) {
  TempDir dir;
  const fs::path out = dir / "card";
  const std::string forged = "3 of 3 pictures converted into the card";
  // The text after the line break is exactly the forged summary, so a name printed raw would start
  // a line with it. This picture is valid and travels through the success output; the broken one
  // below takes the same trick through the error output.
  const fs::path good = dir / ("photo\n" + forged + "\x1b[31m.jpg");
  const fs::path bad = dir / ("broken\n" + forged + ".jpg");
  WritePhoto(good, 320, 240);
  std::ofstream(bad) << "not a picture";
  const auto run = RunProgram({CONVEYOR_EXE, "convert", "--to", out.string(), "--size", "640x480",
                               "--on-error", "skip", good.string(), bad.string()});
  // One of the two pictures fails and is skipped, which gives status 1 although the other one was
  // converted.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const std::string* text : {&run.out, &run.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind(forged, 0), 0u) << line;
  }
  // The expected form is shell quoting: the plain quote is closed, the control character stands in
  // a $'...' piece, and a plain quote opens again. A line break therefore shows as '$'\n'' and the
  // escape as '$'\033'', and the name can be pasted back into a shell.
  EXPECT_NE(run.out.find("'$'\\n''" + forged + "'$'\\033''[31m.jpg'"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("'$'\\n''" + forged + ".jpg' The convert file can not be created."),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(fs::exists(out / "Krvi0001.jpg"));
}

// Help and version are answers that were asked for, so they go to standard output with status 0.
// Usage errors go to standard error with status 2.
TEST_F(ConveyorProgram, AnswersHelpAndVersion) {
  const auto help = RunProgram({CONVEYOR_EXE, "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: conveyor"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("convert"), std::string::npos);
  EXPECT_NE(help.out.find("Without a command it opens the window"), std::string::npos);
  const auto version = RunProgram({CONVEYOR_EXE, "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("conveyor ", 0), 0u) << version.out;
  const auto convertHelp = RunProgram({CONVEYOR_EXE, "convert", "--help"});
  EXPECT_EQ(convertHelp.exitCode, 0);
  EXPECT_NE(convertHelp.out.find("--on-error ask|skip|stop"), std::string::npos) << convertHelp.out;
  // The help reads as a person's: none of the parser's own notation.
  for (const auto* text : {&help.out, &convertHelp.out}) {
    // The search is case-sensitive and matches inside words. Ordinary prose such as "print"
    // passes, but a capitalised "PRINT" in the help would fail on "INT".
    for (const char* noise : {"ENUM", "->", "TEXT", "INT", "value in", "REQUIRED", "OR {"})
      EXPECT_EQ(text->find(noise), std::string::npos) << noise << " in\n" << *text;
  }
}

// The manual pages name every option the help names, so neither drifts
// from the other.
TEST_F(ConveyorProgram, ManualPagesNameEveryOption) {
  const struct {
    std::vector<std::string> help;
    const char* page;
  } cases[] = {
      {{CONVEYOR_EXE, "--help"}, "conveyor.1"},
      {{CONVEYOR_EXE, "convert", "--help"}, "conveyor-convert.1"},
  };
  // The help text is the source of the names and the page is searched for each of them. The check
  // runs in this one direction: an option found only in the page is not noticed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const auto help = RunProgram(c.help);
    ASSERT_EQ(help.exitCode, 0);
    const Bytes bytes =
        conveyor::test::ReadFileBytes(fs::path(CONVEYOR_SOURCE_DIR) / "resources/man" / c.page);
    std::string page(bytes.begin(), bytes.end());
    // roff writes a minus as "\-".
    for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
    std::istringstream lines(help.out);
    int options = 0;
    for (std::string line; std::getline(lines, line);) {
      // An option line is one whose first character after the indent is "-". Its names run up to
      // the next space: in "  -h,--help  Print" the start is 2 and the space is at 11, so 9
      // characters, "-h,--help", are taken and split at the comma. With no later space the rest of
      // the line is taken.
      const auto start = line.find_first_not_of(' ');
      if (start == std::string::npos || line.compare(start, 1, "-") != 0) continue;
      std::istringstream names(line.substr(start, line.find(' ', start) - start));
      for (std::string name; std::getline(names, name, ',');) {
        ++options;
        EXPECT_NE(page.find(name), std::string::npos) << name;
      }
    }
    // Guards the loop itself: if the layout of the help changed so that no line looked like an
    // option, the checks above would pass without having looked at anything.
    EXPECT_GE(options, 3);
  }
  // This page is searched as it is stored, without turning "\-" into "-", so the expected text
  // below has to keep the roff spelling.
  const Bytes capture = conveyor::test::ReadFileBytes(fs::path(CONVEYOR_SOURCE_DIR) /
                                                      "resources/man/conveyor-capture.1");
  EXPECT_NE(std::string(capture.begin(), capture.end()).find("conveyor \\-\\-capture"),
            std::string::npos);
}

// Status 2 is for a command that is wrong in itself. The named x.jpg doesn't exist, yet the answer
// is not the status 1 that a missing picture gives.
TEST_F(ConveyorProgram, UsageErrorsExitWith2) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {CONVEYOR_EXE, "--no-such-option"},
      {CONVEYOR_EXE, "convert"},
      {CONVEYOR_EXE, "convert", "--size", "big", "x.jpg"},
      {CONVEYOR_EXE, "convert", "--size", "0x480", "x.jpg"},
      // Only sizes that take effect: the others are what "auto" chooses.
      {CONVEYOR_EXE, "convert", "--size", "2048x1536", "x.jpg"},
      {CONVEYOR_EXE, "convert", "--size", "320x240", "x.jpg"},
      {CONVEYOR_EXE, "convert", "--on-error", "maybe", "x.jpg"},
  };
  for (const auto& args : cases) {
    const auto run = RunProgram(args);
    EXPECT_EQ(run.exitCode, 2) << args.back() << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(ConveyorProgram, ConvertsTheExamples) {
  TempDir dir;
  const auto out = dir / "Camera";
  const auto run = RunProgram(
      {CONVEYOR_EXE, "convert", "--to", out.string(), (kExamples / "sunset.jpg").string(),
       (kExamples / "tower.jpg").string(), (kExamples / "meadow.bmp").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The whole stream is compared, so the order counts: numbers follow the order of the arguments,
  // starting at 0001 in a new folder. The BMP gets a ".jpg" name too, since what is written is a
  // JPEG.
  EXPECT_EQ(run.out, "Krvi0001.jpg <- " + (kExamples / "sunset.jpg").string() +
                         "\nKrvi0002.jpg <- " + (kExamples / "tower.jpg").string() +
                         "\nKrvi0003.jpg <- " + (kExamples / "meadow.bmp").string() + "\n");
  EXPECT_NE(run.err.find("3 of 3 pictures converted into " + out.string() + "/"), std::string::npos)
      << run.err;
  // Each result is decoded again instead of only being looked for, so a file with the right name
  // but damaged content fails here.
  for (const char* name : {"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg"}) {
    const auto decoded = conveyor::test::DecodeWithDjpeg(out / name);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 640);  // an empty profile asks for 640 x 480
    EXPECT_EQ(decoded.height, 480);
  }
  // The profile now remembers the folder, as after the Convert command.
  const std::string profile = ProfileText();
  // The folder is stored with a closing slash even though --to was given without one. Keys are
  // compared letter for letter, in the spelling the profile uses.
  EXPECT_NE(profile.find("PathSave=" + out.string() + "/\n"), std::string::npos) << profile;
  EXPECT_NE(profile.find("CehckSeve=1\n"), std::string::npos);

  // Without --to the next run goes to the same folder, and --size applies.
  const auto again =
      RunProgram({CONVEYOR_EXE, "convert", "-s", "auto", (kExamples / "sunset.jpg").string()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // Numbering goes on from what the folder holds: after Krvi0001 to Krvi0003 comes 0004. The name
  // therefore also proves that the remembered folder was used.
  EXPECT_EQ(again.out, "Krvi0004.jpg <- " + (kExamples / "sunset.jpg").string() + "\n");
  EXPECT_EQ(conveyor::test::DecodeWithDjpeg(out / "Krvi0004.jpg").width,
            640);  // 1200 x 900 -> 640 x 480
}

// A picture is taken for what it holds: ".jpeg" names, in any case, convert
// as ".jpg" ones do.
TEST_F(ConveyorProgram, ConvertsJpegNames) {
  TempDir dir;
  // One name is lower case and one upper case, which covers both the longer extension and its case
  // in a single run.
  const fs::path tower = dir / "tower.jpeg", sunset = dir / "SUNSET.JPEG";
  fs::copy_file(kExamples / "tower.jpg", tower);
  fs::copy_file(kExamples / "sunset.jpg", sunset);
  const auto out = dir / "Camera";
  const auto run =
      RunProgram({CONVEYOR_EXE, "convert", "--to", out.string(), tower.string(), sunset.string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "Krvi0001.jpg <- " + tower.string() + "\nKrvi0002.jpg <- " + sunset.string() + "\n");
  EXPECT_EQ(Snapshot(out).size(), 2u);
}

// The three blocks answer the same missing picture in three ways. Each has its own destination, so
// that the number of files left belongs to one run.
TEST_F(ConveyorProgram, FailuresAnsweredByTheOptions) {
  TempDir dir;
  const auto good = (kExamples / "sunset.jpg").string();
  const auto missing = (dir / "missing.jpg").string();
  {
    SCOPED_TRACE("skip");
    const auto out = dir / "skip";
    // The missing picture stands between two good ones. Two files at the end show that the batch
    // went on past the failure, and status 1 shows that the failure was still reported.
    const auto run = RunProgram(
        {CONVEYOR_EXE, "convert", "--on-error", "skip", "--to", out.string(), good, missing, good});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(missing + " The convert file can not be created.\n[-10]"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Snapshot(out).size(), 2u);
  }
  {
    SCOPED_TRACE("stop");
    const auto out = dir / "stop";
    const auto run = RunProgram(
        {CONVEYOR_EXE, "convert", "--on-error", "stop", "--to", out.string(), good, missing, good});
    // 130 is the shell's number for a program ended by Ctrl-C (128 + 2). Stopping here gives the
    // same status as an interrupt or an answer of Cancel.
    EXPECT_EQ(run.exitCode, 130);
    // The first picture had been converted before the failure and has to be gone again. The folder
    // itself must stay, because Snapshot throws when there is none.
    EXPECT_TRUE(Snapshot(out).empty());  // rolled back
  }
  {
    SCOPED_TRACE("no terminal, no option: skip");
    const auto out = dir / "default";
    // The run has no terminal to ask on. The missing picture comes first, so the one file left can
    // only have been made after the failure.
    const auto run = RunProgram({CONVEYOR_EXE, "convert", "--to", out.string(), missing, good});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Snapshot(out).size(), 1u);
  }
}

TEST_F(ConveyorProgram, DestinationWhoseParentIsMissing) {
  TempDir dir;
  const auto out = dir / "no" / "such" / "Card";
  const auto run = RunProgram(
      {CONVEYOR_EXE, "convert", "--to", out.string(), (kExamples / "tower.jpg").string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Create Error.\n[2]"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("could not be made"), std::string::npos) << run.err;
  // Even the topmost missing level must not appear: a refused destination leaves nothing half
  // made. A last level missing under an existing parent is created, as the other tests rely on.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

// A fresh account: no profile, and a home with neither Desktop nor Pictures.
class FirstRun : public ConveyorProgram {
 protected:
  // HOME is replaced for the whole process so that the child inherits it. The old value is copied
  // first, since setenv may invalidate the pointer that getenv returned.
  void SetUp() override {
    ConveyorProgram::SetUp();
    if (const char* home = std::getenv("HOME")) oldHome_ = home;
    setenv("HOME", home_.path().c_str(), 1);
  }
  // Runs before home_ is destroyed, so HOME doesn't go on naming a deleted folder.
  void TearDown() override { oldHome_ ? setenv("HOME", oldHome_->c_str(), 1) : unsetenv("HOME"); }
  const TempDir& home() const { return home_; }

 private:
  TempDir home_;
  // Empty when HOME was not set at all, which is different from HOME set to an empty string.
  // TearDown unsets the variable in the first case and restores the empty value in the second.
  std::optional<std::string> oldHome_;
};

// Two levels are missing here, "Desktop" and the folder in it, and both are made without
// --parents. That is allowed for the program's own default and not for a folder given with --to.
TEST_F(FirstRun, TheDefaultDestinationIsMadeWhole) {
  const fs::path folder = home() / "Desktop" / "KORVI Photos";
  const auto run = RunProgram({CONVEYOR_EXE, "convert", (kExamples / "tower.jpg").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(folder / "Krvi0001.jpg")) << run.err;
  EXPECT_NE(ProfileText().find("PathSave=" + folder.string() + "/"), std::string::npos)
      << ProfileText();
  // The next run finds it as the folder used last.
  const auto again = RunProgram({CONVEYOR_EXE, "convert", (kExamples / "tower.jpg").string()});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  // The number 0002 shows that the second run wrote into the same folder, beside the first
  // picture.
  EXPECT_TRUE(fs::is_regular_file(folder / "Krvi0002.jpg"));
}

// A --to folder is the user's: its missing parents are made only when asked
// for, and a level nobody may go through stops it with the level named.
TEST_F(FirstRun, MissingParentsOfADestination) {
  fs::create_directory(home() / "real");
  fs::create_directory_symlink(home() / "real", home() / "theirs");
  // lchown changes the owner of the link itself; chown would follow it and change "real" instead.
  // This is an ASSERT because the case of the foreign link means nothing if the owner stays the
  // same.
  ASSERT_EQ(::lchown((home() / "theirs").c_str(), 54321, 54321), 0);  // the tests run as root
  conveyor::test::WriteFileBytes(home() / "notes", Bytes{'x'});
  // The cases share one home and their order matters. The first needs "Pictures" to be missing and
  // the third creates it, so with those two swapped the run without --parents would find its
  // parent and succeed.
  const struct {
    const char* name;
    fs::path to;
    bool parents;
    int exitCode;
    std::string said;
  } cases[] = {
      {"a missing parent named", home() / "Pictures" / "Card", false, 1,
       "could not be made: " + (home() / "Pictures").string() +
           " does not exist; add --parents to make it."},
      {"two missing: the first is named", home() / "a" / "b" / "Card", false, 1,
       (home() / "a").string() + " does not exist"},
      {"--parents makes them", home() / "Pictures" / "Card", true, 0, ""},
      {"a parent that is a file", home() / "notes" / "Card", true, 1,
       "could not be made: " + (home() / "notes").string() + " is a file, not a folder."},
      {"another user's link on the way", home() / "theirs" / "Card", true, 1,
       "could not be made: " + (home() / "theirs").string() +
           ": it is a symbolic link that belongs to another user."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {CONVEYOR_EXE, "convert", "--to", c.to.string()};
    if (c.parents) args.push_back("--parents");
    args.push_back((kExamples / "tower.jpg").string());
    const auto run = RunProgram(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Checked in both directions: a run that succeeds must have written the picture, and a run
    // that fails must not have.
    EXPECT_EQ(fs::is_regular_file(c.to / "Krvi0001.jpg"), c.exitCode == 0) << run.err;
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("Create Error."), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
  }
  // The refused case named "a" as the first missing level, and must not have made that level while
  // finding out.
  EXPECT_FALSE(fs::exists(home() / "a"));
  EXPECT_TRUE(fs::is_empty(home() / "real"));    // nothing made through their link
  EXPECT_FALSE(fs::exists(home() / "Desktop"));  // a --to run makes no default folder
}

// On a terminal the questions are asked (script(1) gives the program one).
TEST_F(ConveyorProgram, QuestionsOnATerminal) {
  TempDir dir;
  const std::string good = (kExamples / "sunset.jpg").string();
  const std::string missing = (dir / "missing.jpg").string();
  const struct {
    const char* name;
    std::string answer;
    int exitCode;
    std::size_t filesLeft;
  } cases[] = {{"OK goes on", "o\n", 1, 2}, {"Cancel stops and rolls back", "c\n", 130, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Named after the first letter of the answer, "o" or "c", so the second run doesn't find the
    // pictures of the first.
    const auto out = dir / c.answer.substr(0, 1);
    const std::string command = std::string(CONVEYOR_EXE) + " convert --to '" + out.string() +
                                "' '" + good + "' '" + missing + "' '" + good + "'";
    // With -e, script returns the status of the command instead of its own; -q drops its banners,
    // and the typescript goes to /dev/null. The answer is typed in through standard input. A
    // terminal joins both output streams, which is why the checks below read run.out even for the
    // question.
    const auto run = RunProgram({"script", "-qec", command, "/dev/null"}, c.answer);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    EXPECT_NE(run.out.find("[O]K to go on, [C]ancel to stop?"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("%  1/3"), std::string::npos);  // the progress bar
    // The missing picture is the second of three: OK leaves the first and third, and Cancel takes
    // the first one back. The folder may be gone after a rollback, and Snapshot would throw on it,
    // so that counts as zero files.
    EXPECT_EQ(fs::exists(out) ? Snapshot(out).size() : 0u, c.filesLeft);
  }
}

// The destination's writability is probed inside it: a file named like
// the folder plus "tmp" beside it is never touched.
TEST_F(ConveyorProgram, LeavesTheFolderNextToTheDestinationAlone) {
  TempDir dir;
  conveyor::test::WriteFileBytes(dir / "Photostmp", Bytes{'m', 'i', 'n', 'e'});
  const auto run = RunProgram({CONVEYOR_EXE, "convert", "--to", (dir / "Photos").string(),
                               (kExamples / "tower.jpg").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(conveyor::test::ReadFileBytes(dir / "Photostmp"), (Bytes{'m', 'i', 'n', 'e'}));
  // Exactly one file also means that the probe left nothing of its own inside the folder.
  EXPECT_EQ(Snapshot(dir / "Photos").size(), 1u);
}

TEST_F(ConveyorProgram, FullFileSystemLeavesNoTruncatedPicture) {
  TempDir dir;
  // Declared after dir and so destroyed before it, which matters because the mount point lies
  // inside dir. The size is chosen to be too small for all six pictures.
  conveyor::test::SmallTmpfs card(dir / "card", "300k");
  // Mounting needs rights that not every machine gives to a test run. Without the mount the disk
  // would not fill up and the checks below would fail for the wrong reason.
  if (!card.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << card.error();
  WritePhoto(dir / "big.jpg", 2048, 1536);
  std::vector<std::string> args = {CONVEYOR_EXE, "convert", "--on-error", "skip",
                                   "-s",         "auto",    "--to",       (dir / "card").string()};
  for (int i = 0; i < 6; ++i) args.push_back((dir / "big.jpg").string());
  const auto run = RunProgram(args);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("The convert file can not be created."), std::string::npos) << run.err;
  // Either wording will do, because the text depends on the step at which the space runs out.
  EXPECT_TRUE(run.err.find("No space left on device.") != std::string::npos ||
              run.err.find("(is the disk full?)") != std::string::npos)
      << run.err;
  const auto files = Snapshot(dir / "card");
  // Fewer than six proves that the disk did fill up. None at all would be accepted too: the point
  // is that whatever is there can be decoded.
  EXPECT_LT(files.size(), 6u);
  for (const auto& [name, bytes] : files) {
    const auto decoded = conveyor::test::DecodeWithDjpeg(dir / "card" / name);
    EXPECT_TRUE(decoded.ok) << name << ": " << decoded.error;
    EXPECT_EQ(decoded.width, 2048) << name;
  }
}

// Ctrl-C, a polite kill and a closed terminal all stop and roll back.
TEST_F(ConveyorProgram, InterruptRollsTheBatchBack) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    const auto out = dir / "out";
    fs::create_directories(out);
    // An older picture occupies number 2, in the middle of the numbers this run will use. The run
    // has to step over it, and the rollback has to remove the run's own files without touching
    // this one.
    conveyor::test::WriteFileBytes(out / "Krvi0002.jpg", Bytes{'o', 'l', 'd'});
    const auto before = Snapshot(out);
    WritePhoto(dir / "big.jpg", 3000, 2250);
    std::vector<std::string> args = {CONVEYOR_EXE, "convert", "-s", "auto", "--to", out.string()};
    // Forty large pictures keep the batch busy long enough for the signal to arrive while it is
    // still at work.
    for (int i = 0; i < 40; ++i) args.push_back((dir / "big.jpg").string());
    conveyor::test::RunningProgram program(args);
    ASSERT_TRUE(program.started());
    // Waits until the first picture is reported. A signal sent earlier could arrive before
    // anything was written, and there would be nothing to roll back.
    const std::string first = program.ReadLine();
    EXPECT_EQ(first.rfind("Krvi0001.jpg <- ", 0), 0u) << first;
    program.Signal(signal);
    const auto run = program.Wait();
    // All three signals give 130. A process simply killed by SIGTERM or SIGHUP would show as 143
    // or 129 in a shell, so the program has to catch them and choose its status itself.
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_EQ(Snapshot(out), before);
  }
}

// A kill that cannot be caught (SIGKILL, power loss) leaves no camera file
// that a reader cannot open; the hidden temporaries it may leave are
// removed by a later run once they are a day old.
TEST_F(ConveyorProgram, AKilledRunLeavesNoBrokenCameraFile) {
  TempDir dir;
  const auto out = dir / "out";
  WritePhoto(dir / "big.jpg", 3000, 2250);
  std::vector<std::string> args = {CONVEYOR_EXE, "convert", "-s", "auto", "--to", out.string()};
  for (int i = 0; i < 40; ++i) args.push_back((dir / "big.jpg").string());
  conveyor::test::RunningProgram program(args);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.ReadLine().rfind("Krvi0001.jpg <- ", 0), 0u);
  program.Signal(SIGKILL);
  // The result is of no interest after a SIGKILL, but the process must be gone before the folder
  // is read, or files could still change underneath the loop.
  program.Wait();

  // One hour more than the day after which temporaries count as abandoned, so the outcome doesn't
  // hang on the exact moment. Younger ones might belong to a run that is still working.
  const auto aDayAgo = fs::file_time_type::clock::now() - std::chrono::hours(25);
  int cameraFiles = 0;
  for (const auto& [name, bytes] : Snapshot(out)) {
    if (name[0] == '.') {  // ours, hidden: aged as if the kill was yesterday
      fs::last_write_time(out / name, aDayAgo);
      continue;
    }
    ++cameraFiles;
    const auto decoded = conveyor::test::DecodeWithDjpeg(out / name);
    EXPECT_TRUE(decoded.ok) << name << ": " << decoded.error;
  }
  // The first line was read before the kill, so at least one finished picture must be there.
  // Without this check an empty folder would pass the loop.
  EXPECT_GE(cameraFiles, 1);
  const auto next = RunProgram(
      {CONVEYOR_EXE, "convert", "--to", out.string(), (kExamples / "tower.jpg").string()});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  for (const auto& [name, bytes] : Snapshot(out)) EXPECT_NE(name[0], '.') << name;
  // The picture just converted accounts for the one more. The clearing must take the old
  // temporaries only, not the pictures the killed run had finished.
  EXPECT_EQ(Snapshot(out).size(), static_cast<std::size_t>(cameraFiles) + 1);
}

// Output into `head`: the reader goes after one line, the batch goes on to
// the end (the files are what was asked for).
TEST_F(ConveyorProgram, AClosedOutputDoesNotStopTheBatch) {
  TempDir dir;
  const auto out = dir / "out";
  fs::create_directories(out);
  std::string command =
      std::string("'") + CONVEYOR_EXE + "' convert -s auto --to '" + out.string() + "'";
  // Eight pictures, so that the program still has lines to write after head has taken the first
  // one and closed the pipe.
  for (int i = 0; i < 8; ++i) {
    WritePhoto(dir / ("p" + std::to_string(i) + ".jpg"), 1600, 1200);
    command += " '" + (dir / ("p" + std::to_string(i) + ".jpg")).string() + "'";
  }
  // PIPESTATUS[0] is the status of the program; $? would be that of head. It goes to standard
  // error to stay apart from the one line head prints. A program that let SIGPIPE end it would
  // show 141 here, and not 0.
  const auto run =
      RunProgram({"bash", "-c", command + " | head -1; echo \"status ${PIPESTATUS[0]}\" >&2"});
  EXPECT_EQ(run.out.rfind("Krvi0001.jpg <- ", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("status 0"), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(out).size(), 8u);
}

// A RIFF WAVE file with a copyright note in its INFO list.
Bytes WaveWithCopyright() {
  // Appends a number with its lowest byte first, as RIFF requires: 8000 is 0x1F40 and becomes 40
  // 1F 00 00. The lambda takes the target as a parameter because it serves both the body and the
  // outer header.
  auto le32 = [](Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  Bytes body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  // Must equal the number of bytes listed below, since a reader finds the next chunk by skipping
  // this many.
  le32(body, 16);
  for (std::uint8_t b : {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0})
    body.push_back(b);
  for (char c : std::string("LIST")) body.push_back(static_cast<std::uint8_t>(c));
  le32(body, 12);
  for (char c : std::string("INFOICOP")) body.push_back(static_cast<std::uint8_t>(c));
  le32(body, 0);
  for (char c : std::string("data")) body.push_back(static_cast<std::uint8_t>(c));
  le32(body, 8000);
  body.insert(body.end(), 8000, 140);
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF length counts what follows it and not the first 8 bytes. The body is 28 bytes up to
  // the end of the format chunk, 20 for the list and 8008 for the data, 8056 in all, in a file of
  // 8064.
  le32(file, static_cast<std::uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

TEST_F(ConveyorProgram, SoundMemos) {
  TempDir dir;
  const std::string picture = (kExamples / "sunset.jpg").string();
  // sox, an independent program, makes the memos.
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                        (dir / "tone.wav").string(), "synth", "4", "sine", "1000"})
                .exitCode,
            0);
  // PCM at 400 Hz: accepted by the check, too slow for the resampler.
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "400", "-c", "1", "-b", "8", (dir / "slow.wav").string(),
                        "synth", "1", "sine", "100"})
                .exitCode,
            0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-e", "floating-point", "-b", "32",
                        (dir / "float.wav").string(), "synth", "1", "sine", "300"})
                .exitCode,
            0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "6", "-b", "16",
                        (dir / "six.wav").string(), "synth", "1", "sine", "300"})
                .exitCode,
            0);
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-e", "ima-adpcm",
                        (dir / "adpcm.wav").string(), "synth", "1", "sine", "300"})
                .exitCode,
            0);
  conveyor::test::WriteFileBytes(dir / "noted.wav", WaveWithCopyright());
  conveyor::test::WriteFileBytes(dir / "text.wav",
                                 Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'});
  fs::create_directory(dir / "folder.wav");
  // A memo asked for and not written: the picture is still made (as the
  // window does after OK), the entry counts as not converted, and the
  // memo and the reason are named.
  const std::string notMade = "0 of 1 picture converted into ";
  const std::string without = "1 more written without its sound memo";
  // The texts in "printed" must all occur in standard error and those in "notPrinted" must not.
  // "extra" holds options placed before the picture, and "soundFile" says whether a camera sound
  // file is expected.
  const struct {
    const char* name;
    std::string memo;
    std::vector<std::string> extra;
    int exitCode;
    bool soundFile;
    std::vector<std::string> printed;
    std::vector<std::string> notPrinted;
  } cases[] = {
      {"a PCM WAVE", "tone.wav", {}, 0, true, {"1 of 1 picture converted"}, {}},
      {"not a WAVE file",
       "text.wav",
       {},
       1,
       false,
       {"was left out: it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or AMR sound.",
        notMade, without},
       {}},
      // What today's recorders write: taken.
      {"floating point", "float.wav", {}, 0, true, {"1 of 1 picture converted"}, {}},
      {"six channels, extensible", "six.wav", {}, 0, true, {"1 of 1 picture converted"}, {}},
      {"ADPCM", "adpcm.wav", {}, 1, false, {"IMA ADPCM, not plain PCM", notMade}, {}},
      {"a folder", "folder.wav", {}, 1, false, {"it is a folder, not a file", notMade}, {}},
      {"missing", "missing.wav", {}, 1, false, {"there is no such file", notMade}, {}},
      {"copyright, not agreed",
       "noted.wav",
       {},
       1,
       false,
       {"May it delete copyright information?", "which was not agreed (--yes agrees)", notMade},
       {}},
      {"copyright, agreed: the question is not printed",
       "noted.wav",
       {"--yes"},
       0,
       true,
       {"1 of 1 picture converted"},
       {"May it delete copyright information?"}},
      {"too slow to convert",
       "slow.wav",
       {},
       1,
       false,
       {"Krvi0001.wav The convert file can not be created.\n[1]",
        "rate of 400 samples per second is too low", notMade},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number of extra options is part of the name because noted.wav is used twice:
    // "out-noted.wav0" and "out-noted.wav1". In a shared folder the second picture would become
    // Krvi0002 and the checks for Krvi0001 would look at the wrong run.
    const auto out = dir / ("out-" + c.memo + std::to_string(c.extra.size()));
    std::vector<std::string> args = {CONVEYOR_EXE, "convert", "--to", out.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // A memo is attached to its picture in one argument, as picture=memo.
    args.push_back(picture + "=" + (dir / c.memo).string());
    const auto run = RunProgram(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const auto& text : c.printed) EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    for (const auto& text : c.notPrinted)
      EXPECT_EQ(run.err.find(text), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(out / "Krvi0001.jpg"));
    // Compared in both directions, so a memo that fails late, like the one at 400 Hz, must not
    // leave an unfinished sound file behind.
    EXPECT_EQ(fs::exists(out / "Krvi0001.wav"), c.soundFile);
    if (c.soundFile) {
      // The rate is 8000 whatever the source had, 44100 for the tone and 8000 for the others.
      const auto info = RunProgram({"sox", "--i", "-r", (out / "Krvi0001.wav").string()});
      EXPECT_EQ(info.out, "8000\n");
      const auto duration = RunProgram({"sox", "--i", "-s", (out / "Krvi0001.wav").string()});
      const std::string samples = duration.out.substr(0, duration.out.find('\n'));
      // At 8000 samples a second these are 3, 5 and 10 seconds: the sound file has one of three
      // fixed lengths, not the length of the memo.
      EXPECT_TRUE(samples == "24000" || samples == "40000" || samples == "80000") << samples;
      const Bytes wav = conveyor::test::ReadFileBytes(out / "Krvi0001.wav");
      // An ASSERT, because the lines below take iterators at fixed offsets up to 136, which would
      // run past the end of a shorter file.
      ASSERT_GT(wav.size(), 208u);
      EXPECT_EQ(std::string(wav.begin() + 116, wav.begin() + 120), "erel");
      EXPECT_EQ(std::string(wav.begin() + 128, wav.begin() + 136),
                "0001.jpg");  // MMDD + the number
    }
  }
}

// Compressed memos are told by content, in any name, and only they load the
// audio module (and FFmpeg's libraries): the loader's own record says which
// libraries a whole run loaded.
TEST_F(ConveyorProgram, CompressedMemosLoadTheAudioModuleAlone) {
  TempDir dir;
  const std::string picture = (kExamples / "sunset.jpg").string();
  // The ASSERT returns from this lambda only, so after a failed ffmpeg call the test goes on and
  // later steps fail as well. -nostdin keeps ffmpeg from reading the input of the test run.
  const auto ffmpeg = [&](std::vector<std::string> arguments) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(RunProgram(argv).exitCode, 0);
  };
  // 12 seconds is longer than the 10 that a camera sound file can hold, so the cases made from
  // this tone expect 80000 samples, 10 x 8000. The two seconds of Opus below come out as 24000,
  // which is 3 seconds.
  ffmpeg({"-f", "lavfi", "-i", "sine=frequency=700:sample_rate=44100:d=12", "-c:a", "pcm_s16le",
          (dir / "tone.wav").string()});
  ffmpeg({"-i", (dir / "tone.wav").string(), "-c:a", "aac", (dir / "long.m4a").string()});
  // The file has no extension from which ffmpeg could choose a container, so -f ogg names it. The
  // program has to recognise the sound by its content.
  ffmpeg({"-i", (dir / "tone.wav").string(), "-t", "2", "-c:a", "libopus", "-f", "ogg",
          (dir / "voice").string()});
  fs::copy_file(dir / "long.m4a", dir / "really-m4a.wav");
  Bytes cut = conveyor::test::ReadFileBytes(dir / "long.m4a");
  cut.resize(cut.size() / 2);  // its index is at the end
  conveyor::test::WriteFileBytes(dir / "cut.m4a", cut);
  const struct {
    const char* name;
    std::string argument;
    int exitCode;
    std::string samples;  // of the camera sound file; empty: none is written
    bool loadsModule;
    std::string printed;
  } cases[] = {
      {"a picture alone", picture, 0, "", false, "1 of 1 picture converted"},
      {"a WAVE memo", picture + "=" + (dir / "tone.wav").string(), 0, "80000", false,
       "1 of 1 picture converted"},
      {"an M4A memo, cut at 10 seconds", picture + "=" + (dir / "long.m4a").string(), 0, "80000",
       true, "1 of 1 picture converted"},
      {"an M4A named .wav", picture + "=" + (dir / "really-m4a.wav").string(), 0, "80000", true,
       "1 of 1 picture converted"},
      {"Opus with no name of a sound", picture + "=" + (dir / "voice").string(), 0, "24000", true,
       "1 of 1 picture converted"},
      {"an M4A cut short", picture + "=" + (dir / "cut.m4a").string(), 1, "", true,
       "was left out: its sound is cut short or corrupt."},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / ("out" + std::to_string(++run));
    // LD_DEBUG=files makes the loader log each library it opens, including those loaded while the
    // program runs. The log goes to standard error, among the program's own messages.
    const auto result = RunProgram(
        {"env", "LD_DEBUG=files", CONVEYOR_EXE, "convert", "--to", out.string(), c.argument});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_NE(result.err.find(c.printed), std::string::npos) << result.err;
    // Proves that the log is there at all. On a system whose loader writes none, the checks that
    // the audio module is absent would pass without meaning anything.
    ASSERT_NE(result.err.find("file=libjpeg"), std::string::npos) << "no record of the loader";
    // An equality, so a module loaded needlessly fails just as a missing one does. The M4A cut
    // short counts as loading it, because the module has to open the sound to find the damage.
    EXPECT_EQ(result.err.find("conveyor-audio.so") != std::string::npos, c.loadsModule);
    EXPECT_EQ(result.err.find("libavcodec") != std::string::npos, c.loadsModule);
    EXPECT_TRUE(fs::exists(out / "Krvi0001.jpg"));
    EXPECT_EQ(fs::exists(out / "Krvi0001.wav"), !c.samples.empty());
    if (!c.samples.empty()) {
      const auto info = RunProgram({"sox", "--i", "-s", (out / "Krvi0001.wav").string()});
      EXPECT_EQ(info.out, c.samples + "\n");
    }
  }
}

// --on-error stop ends the batch at an entry whose memo cannot be made;
// what was written before it stays.
TEST_F(ConveyorProgram, AMemoThatCannotBeMadeStopsWhenAskedTo) {
  TempDir dir;
  conveyor::test::WriteFileBytes(dir / "text.wav", Bytes{'n', 'o', 't'});
  const std::string picture = (kExamples / "sunset.jpg").string();
  const auto run =
      RunProgram({CONVEYOR_EXE, "convert", "--on-error", "stop", "--to", (dir / "out").string(),
                  picture, picture + "=" + (dir / "text.wav").string(), picture});
  // Status 1 and not 130: stopping at a memo keeps the earlier work, while stopping at a picture
  // that cannot be converted rolls everything back.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("1 of 3 pictures converted"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Stopped at the first failure"), std::string::npos) << run.err;
  std::set<std::string> names;
  for (const auto& [name, bytes] : Snapshot(dir / "out")) names.insert(name);
  // The second entry's picture must not remain without its memo, and the third entry must not have
  // been started. Only the first is left.
  EXPECT_EQ(names, std::set<std::string>{"Krvi0001.jpg"});
}

// A failed picture is said with the system's message and, after it, in
// plain words what it was; nothing is written for it.
TEST_F(ConveyorProgram, FailuresAreExplained) {
  static constexpr std::uint8_t kStartOfScan[] = {0xFF, 0xDA};
  TempDir dir;
  const Bytes tower = conveyor::test::ReadFileBytes(kExamples / "tower.jpg");
  // The header and the start of the coded data survive, so the file is recognised as a JPEG and
  // fails only while being decoded.
  conveyor::test::WriteFileBytes(dir / "cut.jpg", Bytes(tower.begin(), tower.begin() + 9000));
  conveyor::test::WriteFileBytes(dir / "notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o'});
  fs::create_directory(dir / "folder.jpg");
  // 16 pixels over the limit of 16384 in one direction. The height is kept small so that the
  // picture stays cheap to make.
  WritePhoto(dir / "huge.jpg", 16400, 64);
  // jpegtran rearranges the coded data without decoding to pixels, so this is the same picture as
  // tower.jpg in progressive form.
  ASSERT_EQ(RunProgram({"jpegtran", "-progressive", "-outfile", (dir / "progressive.jpg").string(),
                        (kExamples / "tower.jpg").string()})
                .exitCode,
            0);
  WritePhoto(dir / "large.jpg", 6000, 4000);
  ASSERT_EQ(RunProgram({"jpegtran", "-progressive", "-outfile",
                        (dir / "large-progressive.jpg").string(), (dir / "large.jpg").string()})
                .exitCode,
            0);
  // Whole, but with noise where a kilobyte of its coded data was.
  Bytes noisy = tower;
  const auto scan =
      std::search(noisy.begin(), noisy.end(), std::begin(kStartOfScan), std::end(kStartOfScan));
  // Noise replaces 1000 bytes, from 600 to 1599 after the marker, and the file must reach that
  // far. The first 600 are spared so that the scan header and the beginning of the data remain
  // valid.
  ASSERT_LT(scan + 1600, noisy.end());
  // The fixed seed gives the same bytes in every run, so the damage and the message it leads to
  // don't vary.
  std::mt19937 noise(1);
  std::generate(scan + 600, scan + 1600, [&] { return static_cast<std::uint8_t>(noise()); });
  conveyor::test::WriteFileBytes(dir / "noisy.jpg", noisy);
  const struct {
    const char* name;
    std::string picture;
    std::vector<std::string> options;
    std::string said;
  } cases[] = {
      {"cut short", (dir / "cut.jpg").string(), {}, "[-7]\nIts data is cut short or corrupt."},
      {"corrupt data", (dir / "noisy.jpg").string(), {}, "[-7]\nIts data is cut short or corrupt."},
      {"missing", (dir / "missing.jpg").string(), {}, "There is no such file."},
      {"a folder", (dir / "folder.jpg").string(), {}, "It is a folder, not a picture."},
      {"not a picture",
       (dir / "notes.jpg").string(),
       {},
       "It is not a picture this program can read"},
      {"progressive, too large to decode in little memory",
       (dir / "large-progressive.jpg").string(),
       {},
       "[4]\nIt is a progressive JPEG of 6000 x 4000 pixels, which would need "},
      {"progressive, copied unchanged",
       (dir / "progressive.jpg").string(),
       {"--size", "copy"},
       "[3]\nIt is a progressive JPEG, which cameras cannot show unchanged"},
      {"wider than 16384",
       (dir / "huge.jpg").string(),
       {},
       "It is 16400 x 64 pixels; JPEG pictures up to 16384 a side are taken."},
      {"a BMP cannot be copied",
       (kExamples / "meadow.bmp").string(),
       {"--size", "copy"},
       "[-9]\nOnly a baseline JPEG can be copied unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("out-" + std::string(c.name));
    std::vector<std::string> args = {CONVEYOR_EXE, "convert", "--to", out.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.picture);
    const auto run = RunProgram(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(c.picture + " The convert file can not be created."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    // The destination folder is still made for a failed picture, since Snapshot would throw
    // without it, but it must hold nothing, not even a hidden temporary.
    EXPECT_TRUE(Snapshot(out).empty());
  }

  // The plain copy of a baseline JPEG is its bytes.
  const auto copied = RunProgram({CONVEYOR_EXE, "convert", "--size", "copy", "--to",
                                  (dir / "copied").string(), (kExamples / "tower.jpg").string()});
  EXPECT_EQ(copied.exitCode, 0) << copied.err;
  EXPECT_EQ(conveyor::test::ReadFileBytes(dir / "copied" / "Krvi0001.jpg"), tower);
}

// The destination: the folder used last must be there when no --to is
// given, a file is no folder, and either way the profile stays as it was.
TEST_F(ConveyorProgram, DestinationsThatCannotBeUsedChangeNothing) {
  TempDir dir;
  // No run has created the profile yet when the loop first writes it, so its folder has to be made
  // here.
  fs::create_directories(Profile().parent_path());
  conveyor::test::WriteFileBytes(dir / "afile", Bytes{1});
  const std::string picture = (kExamples / "tower.jpg").string();
  const std::string saved = "[Upload]\nPathSave=" + (dir / "card-not-mounted").string() + "/\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"the folder used last is gone",
       {CONVEYOR_EXE, "convert", picture},
       "the folder used last, " + (dir / "card-not-mounted").string() + "/, is not there"},
      {"the destination is a file",
       {CONVEYOR_EXE, "convert", "--to", (dir / "afile").string(), picture},
       (dir / "afile").string() + " is a file, not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so a run that did change the profile cannot influence the next
    // one.
    conveyor::test::WriteFileBytes(Profile(), Bytes(saved.begin(), saved.end()));
    const auto run = RunProgram(c.args);
    // Status 2, as for a usage error: the destination is refused before any picture is tried.
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(ProfileText(), saved);
  }
  // The remembered folder is refused when it is missing, and not made afresh as a --to folder
  // would be.
  EXPECT_FALSE(fs::exists(dir / "card-not-mounted"));
}

// What the profile cannot hold is not written into it, and a profile the
// user made read-only is left alone; both are said.
TEST_F(ConveyorProgram, ProfileKeepsWhatItCannotHoldOrMayNotChange) {
  TempDir dir;
  const std::string picture = (kExamples / "tower.jpg").string();
  // A line break is legal in a folder name, but the profile keeps one value to a line, so the rest
  // of the name would become a line of its own.
  const fs::path strange = dir / "two\nlines";
  fs::create_directories(strange);
  const auto run = RunProgram({CONVEYOR_EXE, "convert", "--to", strange.string(), picture});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("Upload/PathSave keeps its old value"), std::string::npos) << run.err;
  const std::string text = ProfileText();
  EXPECT_EQ(text.find("lines"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), 3) << text;  // no section from the value

  ::chmod(Profile().c_str(), 0444);
  const std::string before = ProfileText();
  // The mode alone doesn't stop root, who may write to a file marked 0444. When the tests run as
  // root, the program has to look at the mode itself to leave the profile alone.
  const auto again = RunProgram({CONVEYOR_EXE, "convert", "--to", (dir / "out").string(), picture});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("is read-only"), std::string::npos) << again.err;
  EXPECT_EQ(ProfileText(), before);
  struct stat st {};
  ASSERT_EQ(::stat(Profile().c_str(), &st), 0);
  // The mode is checked besides the text, because a profile replaced by a new file with the same
  // content could have lost its 0444.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
}

// A picture whose name starts with "-" gets a hint instead of a riddle.
TEST_F(ConveyorProgram, ADashNameGetsAHint) {
  TempDir dir;
  const fs::path odd = dir / "-photo.jpg";
  fs::copy_file(kExamples / "tower.jpg", odd);
  // The shell changes into the folder first so that the argument can be the bare name. A full path
  // would start with "/" and would not be mistaken for an option.
  const auto run = RunProgram(
      {"bash", "-c",
       "cd '" + dir.path().string() + "' && '" + CONVEYOR_EXE + "' convert --to out -photo.jpg"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("-photo.jpg is a file here; put -- before"), std::string::npos) << run.err;
}

}  // namespace
