/*
 * Tests the shared-memory exchange between a window and the child process it starts to pick a
 * sound. Most cases follow one path: Create fills the record, Start launches the helper,
 * WaitForChild polls until the state leaves Waiting, and Result gives the chosen path or nothing.
 * The helper takes its behaviour from the PICKER_HELPER environment variable, so each test sets
 * that before Start. Other cases read the raw record, call the child's side directly, or plant
 * shared objects under the expected names beforehand to see which are used, kept or removed.
 */
#include "picker/PickerShare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace conveyor::picker {
namespace {

using namespace std::chrono_literals;

// Opens the object by name rather than through the exchange, so the test sees the bytes another
// process would. A failed open is recorded and zeros are returned, since EXPECT does not stop the
// caller.
ShareBytes ReadShared() {
  ShareBytes bytes{};
  const int fd = ::shm_open(ShareName().c_str(), O_RDONLY, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) {
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  return bytes;
}

// Sleeps 10 ms after each of up to 500 polls, so a stuck child costs about five seconds. Waiting
// is then returned, which fails the caller's comparison instead of hanging the run.
PickerExchange::State WaitForChild(PickerExchange& exchange) {
  for (int i = 0; i < 500; ++i) {
    const auto state = exchange.Poll();
    if (state != PickerExchange::State::Waiting) return state;
    std::this_thread::sleep_for(10ms);
  }
  return PickerExchange::State::Waiting;
}

TEST(PickerShare, RecordLaidOutByteForByte) {
  PickerExchange exchange;
  const std::string longText(40, 'x');
  std::string accented;
  for (int i = 0; i < 20; ++i) accented += "\xC3\xA9";  // é, two bytes each
  ASSERT_TRUE(exchange.Create(0x01020304, "/home/me/Sounds", {"Open", longText, accented, "Stop"}));
  const ShareBytes r = ReadShared();
  // The first number is stored lowest byte first: 0x01020304 reads back as 4, 3, 2, 1.
  EXPECT_EQ((std::vector<std::uint8_t>(r.begin(), r.begin() + 8)),
            (std::vector<std::uint8_t>{4, 3, 2, 1, 1, 0, 0, 0}));
  EXPECT_EQ(r[offset::kPath], 0);
  EXPECT_EQ(LoadText(r, offset::kFolder, kPathField), "/home/me/Sounds");
  EXPECT_EQ(LoadNumber(r, offset::kResult), 0u);
  EXPECT_EQ(LoadText(r, offset::kOkText, kTextField), "Open");
  EXPECT_EQ(LoadText(r, offset::kCancelText, kTextField), std::string(31, 'x'));  // cut to fit
  // Twenty two-byte characters make 40 bytes. A cut at 31, as for the plain text above, would
  // split the sixteenth character, so 15 whole ones remain, 30 bytes.
  EXPECT_EQ(LoadText(r, offset::kPlayText, kTextField),
            accented.substr(0, 30));  // whole characters
  EXPECT_EQ(LoadText(r, offset::kStopText, kTextField), "Stop");
  // The byte after the four letters must be zero, as it ends the text.
  EXPECT_EQ(r[offset::kStopText + 4], 0);
}

TEST(PickerShare, ExchangeWithTheChild) {
  const struct {
    const char* mode;
    PickerExchange::State state;
    bool chosen;
  } cases[] = {
      {"choose", PickerExchange::State::Signalled, true},
      {"cancel", PickerExchange::State::Signalled, false},
      {"silent", PickerExchange::State::Ended, false},  // ended without a signal: a cancel
  };
  // "cancel" serves the record but leaves its result number at 0, so the signal arrives with no
  // value; "silent" exits before serving at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ::setenv("PICKER_HELPER", c.mode, 1);
    PickerExchange exchange;
    ASSERT_TRUE(exchange.Create(7, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
    // The bare PICKER_HELPER is a macro holding the helper's path; the quoted one above is the
    // variable that the helper inherits.
    ASSERT_EQ(exchange.Start(PICKER_HELPER), 0);
    EXPECT_EQ(WaitForChild(exchange), c.state);
    const auto result = exchange.Result();
    EXPECT_EQ(result.has_value(), c.chosen);
    if (c.chosen) {
      EXPECT_EQ(*result, "/music/chosen.wav");
    }
  }
}

// What the window hands SoundPick beside the record (its window's handle on
// Wayland) replaces a variable of the same name it has itself.
TEST(PickerShare, TheChildGetsTheGivenEnvironment) {
  ::setenv("PICKER_HELPER", "echo", 1);
  ::setenv("PICKER_GIVEN", "inherited", 1);
  // The second pair shows that an empty value still replaces the inherited one. The helper would
  // answer "(unset)" for a missing variable, and a missing result would read "(none)", so neither
  // can pass for "".
  for (const auto& [given, seen] :
       {std::pair{"PICKER_GIVEN=wayland:4f2a", "wayland:4f2a"}, std::pair{"PICKER_GIVEN=", ""}}) {
    PickerExchange exchange;
    ASSERT_TRUE(exchange.Create(7, "/music", {}));
    ASSERT_EQ(exchange.Start(PICKER_HELPER, {given}), 0);
    ASSERT_EQ(WaitForChild(exchange), PickerExchange::State::Signalled);
    EXPECT_EQ(exchange.Result().value_or("(none)"), seen);
  }
  ::unsetenv("PICKER_GIVEN");
}

TEST(PickerShare, AChildKilledOrMissing) {
  ::setenv("PICKER_HELPER", "hang", 1);
  PickerExchange exchange;
  ASSERT_TRUE(exchange.Create(7, "/music", {}));
  ASSERT_EQ(exchange.Start(PICKER_HELPER), 0);
  // The helper is paused and will not signal, so this also shows that Poll returns without waiting
  // for the child.
  EXPECT_EQ(exchange.Poll(), PickerExchange::State::Waiting);
  ::kill(exchange.child(), SIGKILL);
  EXPECT_EQ(WaitForChild(exchange), PickerExchange::State::Ended);
  EXPECT_FALSE(exchange.Result());

  PickerExchange missing;
  ASSERT_TRUE(missing.Create(7, "/music", {}));
  // A program that cannot be run is reported by Start itself as an errno value, not later through
  // Poll.
  EXPECT_EQ(missing.Start("/nonexistent/soundpick"), ENOENT);
}

TEST(PickerShare, TheChildRefusesARecordOthersCouldWrite) {
  // Nothing to open: nothing is served.
  ::shm_unlink(ShareName().c_str());
  EXPECT_FALSE(ServePickerShare([](ShareBytes&) { ADD_FAILURE() << "served"; }));
  {
    PickerExchange exchange;
    ASSERT_TRUE(exchange.Create(7, "/music", {}));
    const int fd = ::shm_open(ShareName().c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);  // as if someone widened it
    ::close(fd);
    // The exchange is still in scope, so there is a record to find this time, and its widened mode
    // is the ground for refusal. The callback fails the test if it runs at all.
    EXPECT_FALSE(ServePickerShare([](ShareBytes&) { ADD_FAILURE() << "served"; }));
  }
}

// Another user who made our objects first (the names are well known)
// neither turns Select Sound into a cancel nor sees the exchange: private
// names are used, said once, and SoundPick finds them.
TEST(PickerShare, SquattedNamesAreReplacedByPrivateOnes) {
  constexpr uid_t kUser = 54322, kSquatter = 54321;
  // Spelled out for kUser, because this process runs under another user id. Giving objects to
  // other users, here and below, needs root.
  const std::string share = "/KORVI salmon_ikura_mapping-" + std::to_string(kUser);
  const std::string signal = "/KORVI salmon_ikura_signal-" + std::to_string(kUser);
  const int fd = ::shm_open(share.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, kSquatter, kSquatter), 0);
  ::close(fd);
  sem_t* sem = ::sem_open(signal.c_str(), O_CREAT, 0666, 0);
  ASSERT_NE(sem, SEM_FAILED);
  ::sem_close(sem);
  // On Linux a named semaphore is a file in /dev/shm with "sem." before its name. sem_open gives
  // no descriptor to fchown, so the owner is changed by path.
  ASSERT_EQ(::chown(("/dev/shm/sem." + signal.substr(1)).c_str(), kSquatter, kSquatter), 0);

  // The helper where the other user may run it: the build folder may be in
  // a home or temporary folder that only its owner can enter.
  test::TempDir reachable;
  ::chmod(reachable.path().c_str(), 0755);
  const std::filesystem::path helper = reachable / "picker_serve_helper";
  std::filesystem::copy_file(PICKER_HELPER, helper);
  ::chmod(helper.c_str(), 0755);

  // Only the child gives up its identity; the parent keeps the rights it needs to inspect and
  // unlink the other user's objects.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once the user id is no longer root, the process may not change its
    // group. From here failures are told by exit code, as an assertion in the child would not
    // reach the parent's results.
    if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) ::_exit(2);
    ::setenv("PICKER_HELPER", "choose", 1);
    PickerExchange exchange;
    if (!exchange.Create(7, "/music", {"Open", "Cancel", "Play Sound", "Stop"})) ::_exit(3);
    if (exchange.notice().find(share) == std::string::npos ||
        exchange.notice().find(signal) == std::string::npos)
      ::_exit(4);
    if (exchange.Start(helper) != 0) ::_exit(5);
    if (WaitForChild(exchange) != PickerExchange::State::Signalled) ::_exit(6);
    const auto result = exchange.Result();
    ::_exit(result && *result == "/music/chosen.wav" ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed, counted from 2";
  // The squatter's objects are as they were, and saw nothing.
  struct stat st {};
  const int squatted = ::shm_open(share.c_str(), O_RDONLY, 0);
  ASSERT_GE(squatted, 0);
  ASSERT_EQ(::fstat(squatted, &st), 0);
  EXPECT_EQ(st.st_uid, kSquatter);
  // shm_open creates an empty object, so a size still 0 means nobody sized it for a record.
  EXPECT_EQ(st.st_size, 0);
  ::close(squatted);
  ::shm_unlink(share.c_str());
  ::sem_unlink(signal.c_str());
}

// Private objects of a window that was killed stay in /dev/shm: a later
// start removes those of ours whose process is gone, and leaves those of a
// process still running and names of another form.
TEST(PickerShare, PrivateNamesOfAProcessGoneAreRemoved) {
  const std::string share = "/KORVI salmon_ikura_mapping-" + std::to_string(::getuid());
  const std::string signal = "/KORVI salmon_ikura_signal-" + std::to_string(::getuid());
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  // Reaping matters: until then the exited child is a zombie and its process id still counts as in
  // use.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
  // The last two rows are the names of another form: one has an "x" before the process id, the
  // other lacks the ending after it.
  const struct {
    std::string name;
    bool semaphore;
    bool removed;
  } cases[] = {
      {share + "-" + dead + "-abcdefghij", false, true},
      {signal + "-" + dead + "-abcdefghij", true, true},
      {share + "-" + live + "-abcdefghij", false, false},
      {signal + "-" + live + "-abcdefghij", true, false},
      {share + "-x" + dead + "-abcdefghij", false, false},
      {share + "-" + dead, false, false},
  };
  const auto file = [](const auto& c) {
    return "/dev/shm/" + std::string(c.semaphore ? "sem." : "") + c.name.substr(1);
  };
  for (const auto& c : cases) {
    if (c.semaphore) {
      sem_t* sem = ::sem_open(c.name.c_str(), O_CREAT, 0600, 0);
      ASSERT_NE(sem, SEM_FAILED) << c.name;
      ::sem_close(sem);
    } else {
      const int fd = ::shm_open(c.name.c_str(), O_RDWR | O_CREAT, 0600);
      ASSERT_GE(fd, 0) << c.name;
      ::close(fd);
    }
  }
  {
    PickerExchange exchange;
    ASSERT_TRUE(exchange.Create(7, "/music", {"Open", "Cancel", "Play Sound", "Stop"}));
  }
  // Unlinks every name, even those expected to be gone, so a failed expectation leaves nothing
  // behind; the error for a missing one is ignored.
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(file(c)), !c.removed) << c.name;
    if (c.semaphore)
      ::sem_unlink(c.name.c_str());
    else
      ::shm_unlink(c.name.c_str());
  }
}

}  // namespace
}  // namespace conveyor::picker
