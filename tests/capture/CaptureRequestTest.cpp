#include "capture/CaptureRequest.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "support/TempDir.h"

namespace conveyor::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves one request with `answer` (or keeps silent) on its own thread.
std::jthread ServeOne(const CaptureListener& listener, std::optional<CaptureAnswer> answer) {
  return std::jthread([&listener, answer] {
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const int request = listener.Accept();
    ASSERT_GE(request, 0);
    if (answer) {
      Answer(request, *answer);
    } else {
      std::this_thread::sleep_for(400ms);
      ::close(request);
    }
  });
}

TEST(CaptureRequest, EachAnswerReachesTheAskingProgram) {
  using Kind = CaptureAnswer::Kind;
  const CaptureAnswer answers[] = {{Kind::Captured, "/home/me/Shots/cap0001.bmp"},
                                   {Kind::Off, ""},
                                   {Kind::Busy, ""},
                                   {Kind::Failed, "Capture error.\n[-9]"}};
  test::TempDir dir;
  std::optional<CaptureListener> listener = CaptureListener::Listen(dir / "capture.socket");
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "capture.socket").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const CaptureAnswer& sent : answers) {
    SCOPED_TRACE(sent.text);
    std::jthread server = ServeOne(*listener, sent);
    std::string error;
    const std::optional<CaptureAnswer> got = RequestCapture(dir / "capture.socket", 5s, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->kind, sent.kind);
    std::string oneLine = sent.text;
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    EXPECT_EQ(got->text, oneLine);
  }
}

TEST(CaptureRequest, NoWindowOrNoAnswerIsSaidPlainly) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(RequestCapture(dir / "capture.socket", 1s, error));
  EXPECT_EQ(error, "the window is not running");

  {
    // A socket left behind by a window that ended is not running either.
    std::optional<CaptureListener> gone = CaptureListener::Listen(dir / "capture.socket");
    ASSERT_TRUE(gone);
  }
  EXPECT_FALSE(fs::exists(dir / "capture.socket"));

  std::optional<CaptureListener> silent = CaptureListener::Listen(dir / "capture.socket");
  ASSERT_TRUE(silent);
  std::jthread server = ServeOne(*silent, std::nullopt);
  EXPECT_FALSE(RequestCapture(dir / "capture.socket", 100ms, error));
  EXPECT_EQ(error, "the window did not answer");
}

TEST(CaptureRequest, ListenerReplacesAStaleSocketAndIgnoresOtherTalk) {
  test::TempDir dir;
  const fs::path path = dir / "capture.socket";
  // A stale socket (its owner gone without removing it).
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  std::optional<CaptureListener> listener = CaptureListener::Listen(path);
  ASSERT_TRUE(listener);

  // Anything but the request line is dropped without an answer.
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(other, "shutdown\n", 9, 0), 9);
  pollfd p{listener->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(listener->Accept(), -1);
  char byte;
  EXPECT_EQ(::recv(other, &byte, 1, 0), 0);  // closed, nothing said
  ::close(other);
}

}  // namespace
}  // namespace conveyor::capture
