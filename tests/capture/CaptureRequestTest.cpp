/*
 * Exercises the exchange over a local socket by which one program asks a running window for a
 * capture, or asks it to show itself. The first tests run both ends: a helper thread accepts one
 * connection and answers or stays silent, while the test's own thread asks and waits. The later
 * ones drive one end by hand, so that partial, broken and foreign input can be sent. A listener
 * has to exist before anything connects to its path, and to outlive the threads serving it.
 */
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
#include <vector>

#include "support/TempDir.h"

namespace conveyor::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves one request with `answer` (or keeps silent) on its own thread.
std::jthread ServeOne(const CaptureListener& listener, std::optional<CaptureAnswer> answer) {
  // The listener is held by reference and the answer by value, so the listener has to outlive this
  // thread. The jthread joins when destroyed, and the five-second poll keeps that join from
  // hanging when nobody connects. A failed ASSERT in here leaves just the lambda, not the test.
  return std::jthread([&listener, answer] {
    pollfd p{listener.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    const int request = listener.Accept();
    ASSERT_GE(request, 0);
    if (answer) {
      Answer(request, *answer);
    } else {
      // Longer than the 100ms the asking side allows in the silent test, so the connection is
      // still open when it gives up. Closing sooner would test a hang-up and not a timeout.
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
    // Joined at the end of each round, so one thread at a time accepts on the shared listener.
    std::jthread server = ServeOne(*listener, sent);
    std::string error;
    const std::optional<CaptureAnswer> got = RequestCapture(dir / "capture.socket", 5s, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->kind, sent.kind);
    std::string oneLine = sent.text;
    // The answer travels as one line, so a newline in its text arrives as a space: "Capture
    // error.\n[-9]" is received as "Capture error. [-9]".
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
  // bind creates the file and closing the descriptor does not remove it, which leaves a path
  // nobody listens on. A plain second bind to it would fail with EADDRINUSE.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  std::optional<CaptureListener> listener = CaptureListener::Listen(path);
  ASSERT_TRUE(listener);

  // Anything but the request line is dropped without an answer.
  const int other = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel queues the connection and these bytes before anyone accepts, so one thread can play
  // both sides.
  ASSERT_EQ(::send(other, "shutdown\n", 9, 0), 9);
  pollfd p{listener->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(listener->Accept(), -1);
  char byte;
  EXPECT_EQ(::recv(other, &byte, 1, 0), 0);  // closed, nothing said
  ::close(other);
}

// A connection's line read as its bytes come, never waiting for more.
TEST(CaptureRequest, RequestsAreReadAsTheirBytesCome) {
  const std::string tooLong(5000, 'x');
  const struct {
    const char* name;
    std::vector<std::string> parts;  // sent one by one, read after each
    // One result per part sent, plus one after the close, or a single read when there are no
    // parts.
    std::vector<RequestRead> reads;
    bool closeAfter;
  } cases[] = {
      {"nothing said yet", {}, {RequestRead::kMore}, false},
      {"the request in one piece", {"capture\n"}, {RequestRead::kCapture}, false},
      {"the request in pieces",
       {"cap", "ture", "\n"},
       {RequestRead::kMore, RequestRead::kMore, RequestRead::kCapture},
       false},
      {"another line", {"shutdown\n"}, {RequestRead::kRefused}, false},
      {"show", {"show\n"}, {RequestRead::kShow}, false},
      {"show with a token", {"show ab-12_x:y\n"}, {RequestRead::kShow}, false},
      {"show with an empty token", {"show \n"}, {RequestRead::kRefused}, false},
      {"show with two words", {"show a b\n"}, {RequestRead::kRefused}, false},
      {"show with a control character", {"show a\tb\n"}, {RequestRead::kRefused}, false},
      {"show with a token too long",
       {"show " + std::string(256, 't') + "\n"},
       {RequestRead::kRefused},
       false},
      {"the request and more", {"capture now\n"}, {RequestRead::kRefused}, false},
      {"no end of line, ever", {tooLong}, {RequestRead::kRefused}, false},
      {"closed half way", {"capt"}, {RequestRead::kMore, RequestRead::kRefused}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    // Non-blocking ends let a read that finds no bytes come back at once, which is reported as
    // kMore.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    std::string received;
    std::size_t read = 0;
    const auto check = [&] {
      ASSERT_LT(read, c.reads.size());
      const auto start = std::chrono::steady_clock::now();
      // `received` keeps the bytes of earlier calls: it grows from "cap" to "capture" to
      // "capture\n", and just the last is a whole line.
      EXPECT_EQ(ReadRequest(pair[0], received), c.reads[read++]);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);  // never waits
    };
    if (c.parts.empty()) check();
    for (const std::string& part : c.parts) {
      ASSERT_EQ(::send(pair[1], part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
      check();
    }
    if (c.closeAfter) {
      ::close(pair[1]);
      // Marks this end as closed, so that the cleanup below does not close the same descriptor
      // number twice.
      pair[1] = -1;
      check();
    }
    EXPECT_EQ(read, c.reads.size());
    ::close(pair[0]);
    if (pair[1] >= 0) ::close(pair[1]);
  }
}

// A second start hands its activation token over the same socket; only a
// token that is one travels.
TEST(CaptureRequest, AShowRequestCarriesTheLaunchersToken) {
  test::TempDir dir;
  const fs::path path = dir / "capture.socket";
  std::optional<CaptureListener> listener = CaptureListener::Listen(path);
  ASSERT_TRUE(listener);
  const struct {
    std::string token;
    // What ShowToken gives at the far end. A token that breaks the rules is left out, yet the show
    // request still goes through: 255 characters are carried, 256 arrive as an empty token.
    std::string carried;
  } cases[] = {
      {"sway-startup-4f2a_1", "sway-startup-4f2a_1"},
      {"", ""},
      {"two words", ""},
      {"line\nbreak", ""},
      {std::string(255, 'k'), std::string(255, 'k')},
      {std::string(256, 'k'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    ASSERT_TRUE(RequestShow(path, c.token));
    const int connection = listener->AcceptPeer();
    ASSERT_GE(connection, 0);
    std::string received;
    RequestRead read = RequestRead::kMore;
    // The bytes may not be there at the first read, so kMore is retried for about a second (100
    // times 10ms) before the test fails.
    for (int i = 0; i < 100 && read == RequestRead::kMore; ++i) {
      read = ReadRequest(connection, received);
      if (read == RequestRead::kMore) std::this_thread::sleep_for(10ms);
    }
    ::close(connection);
    EXPECT_EQ(read, RequestRead::kShow);
    EXPECT_EQ(ShowToken(received), c.carried);
  }
}

}  // namespace
}  // namespace conveyor::capture
