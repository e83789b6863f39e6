/*
 * Carries one-line requests between a second process and the running window over a Unix socket. On
 * the window's side Listen makes the socket, AcceptPeer or Accept takes a connection, ReadRequest
 * sorts its line and Answer replies and closes. On the asking side RequestCapture sends its line
 * and waits for a reply, while RequestShow sends and leaves. A line break ends each message, so
 * neither side may let one into its text.
 */
#include "capture/CaptureRequest.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/InstanceGuard.h"

namespace conveyor::capture {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRequest = "capture\n";
constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowWithToken = "show ";
constexpr std::size_t kLongestToken = 255;
constexpr std::size_t kLongestLine = 4096;

std::optional<sockaddr_un> Address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero as well: Linux gives sun_path 108 bytes, so 107
  // characters fit and 108 do not. A longer path is refused, since a cut one would name another
  // socket.
  if (path.native().size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// One line (without its end) read within `timeout`, or nothing.
std::optional<std::string> ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  // One deadline for the whole line: a peer that sends a byte now and then cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    // Tested before the next read, so the line holds at most 4096 + 512 bytes however much the
    // peer sends.
    if (line.size() > kLongestLine) return std::nullopt;
  }
}

void SendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // send may take just a part, hence the loop. MSG_NOSIGNAL turns a peer that has gone into an
    // error; without it SIGPIPE would end the process.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

constexpr struct {
  CaptureAnswer::Kind kind;
  std::string_view word;
} kAnswers[] = {{CaptureAnswer::Kind::Captured, "captured"},
                {CaptureAnswer::Kind::Off, "off"},
                {CaptureAnswer::Kind::Busy, "busy"},
                {CaptureAnswer::Kind::Failed, "failed"}};

}  // namespace

fs::path CaptureSocketPath() {
  const fs::path folder = app::PrivateRuntimeFolder();
  return folder.empty() ? fs::path() : folder / "conveyor-capture.socket";
}

std::optional<CaptureListener> CaptureListener::Listen(const fs::path& path) {
  const std::optional<sockaddr_un> address = Address(path);
  if (!address) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::nullopt;
  // Only one window per user runs (it holds the instance lock), so a socket
  // left at the path is a stale one of ours. Nobody else may connect: the
  // mode is set before the name appears.
  struct stat st {};
  // Removes nothing but a socket of this user. Any other file at the path stays, and bind then
  // fails because the name is taken.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid())
    ::unlink(path.c_str());
  ::fchmod(fd, 0600);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return CaptureListener(fd, path);
}

CaptureListener::CaptureListener(CaptureListener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // The moved-from listener must own nothing, or its destructor would close the descriptor and
  // remove the socket under the new owner.
  other.fd_ = -1;
}

CaptureListener::~CaptureListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

int CaptureListener::AcceptPeer() const {
  // Linux does not pass the listener's flags on to the connection, so both are asked for again.
  const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != ::getuid()) {
    ::close(connection);
    return -1;
  }
  return connection;
}

int CaptureListener::Accept() const {
  const int connection = AcceptPeer();
  if (connection < 0) return -1;
  std::string received;
  // The second covers the whole request. While it lasts, the window's thread that called Accept is
  // blocked; a caller that must not wait uses AcceptPeer and ReadRequest.
  const auto deadline = std::chrono::steady_clock::now() + kRequestWait;
  for (;;) {
    switch (ReadRequest(connection, received)) {
      case RequestRead::kCapture:
        return connection;
      case RequestRead::kShow:
      case RequestRead::kRefused:
        ::close(connection);
        return -1;
      case RequestRead::kMore:
        break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{connection, POLLIN, 0};
    if (left.count() <= 0 ||
        (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)) {
      ::close(connection);
      return -1;
    }
  }
}

// Bytes read are gone from the socket, so the caller keeps one `received` for each connection and
// passes it again after kMore. "capt" gives kMore, and "ure\n" in the next call completes
// kCapture. The connection stays open in every case; closing it is the caller's part.
RequestRead ReadRequest(int connection, std::string& received) {
  for (;;) {
    char buffer[512];
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return RequestRead::kMore;
    if (n <= 0) return RequestRead::kRefused;  // closed before a whole line
    received.append(buffer, static_cast<std::size_t>(n));
    if (const std::size_t end = received.find('\n'); end != std::string::npos) {
      // The line is compared with its break, and what follows it is ignored. "show \n" is refused:
      // it is not the bare request, and its token is empty.
      const std::string_view line = std::string_view(received).substr(0, end + 1);
      if (line == kRequest) return RequestRead::kCapture;
      if (line == kShowRequest || !ShowToken(line).empty()) return RequestRead::kShow;
      return RequestRead::kRefused;
    }
    if (received.size() > kLongestLine) return RequestRead::kRefused;
  }
}

void Answer(int request, const CaptureAnswer& answer) {
  std::string line;
  for (const auto& a : kAnswers)
    if (a.kind == answer.kind) line = std::string(a.word);
  // The word ends at the first blank, so the text may hold blanks itself: "captured my file.bmp"
  // is read back as "captured" and "my file.bmp".
  if (!answer.text.empty()) line += " " + answer.text;
  // One line: a line break inside the text would end it early.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  SendAll(request, line + "\n");
  ::close(request);
}

std::optional<CaptureAnswer> RequestCapture(const fs::path& path, std::chrono::milliseconds timeout,
                                            std::string& error) {
  const std::optional<sockaddr_un> address = path.empty() ? std::nullopt : Address(path);
  if (!address) {
    error = "no private runtime folder to find it in";
    return std::nullopt;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::optional<CaptureAnswer> answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    error = errno == ENOENT || errno == ECONNREFUSED ? "the window is not running"
                                                     : std::strerror(errno);
  } else {
    SendAll(fd, kRequest);
    // `timeout` covers this wait for the answer. A failed send is not reported by SendAll; it
    // shows here, as no line arrives.
    if (const std::optional<std::string> line = ReadLine(fd, timeout); !line) {
      error = "the window did not answer";
    } else {
      const std::string_view text = *line;
      const std::string_view word = text.substr(0, text.find(' '));
      // The text starts one past the word. For a bare "off" that would be 4 in a line of 3
      // characters, where substr throws; std::min holds it at 3 and the text is empty.
      for (const auto& a : kAnswers)
        if (a.word == word)
          answer = CaptureAnswer{a.kind,
                                 std::string(text.substr(std::min(text.size(), word.size() + 1)))};
      if (!answer) error = "the window gave an answer this program does not know";
    }
  }
  ::close(fd);
  return answer;
}

bool IsActivationToken(std::string_view token) {
  if (token.empty() || token.size() > kLongestToken) return false;
  // Refuses blanks, control characters and bytes outside ASCII, whether char is signed or not. A
  // line break could otherwise end the show line early.
  for (const char c : token)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string ShowToken(std::string_view received) {
  const std::size_t end = received.find('\n');
  if (end == std::string_view::npos || !received.starts_with(kShowWithToken)) return {};
  // For "show abc\n" the break is at 8 and the prefix has 5 characters, which leaves 3: "abc". The
  // prefix holds no break, so the difference cannot go below zero.
  const std::string_view token =
      received.substr(kShowWithToken.size(), end - kShowWithToken.size());
  return IsActivationToken(token) ? std::string(token) : std::string();
}

// True means that the connection was made, not that the window acted on it. A token that does not
// pass is dropped, and the plain request is sent instead.
bool RequestShow(const fs::path& path, std::string_view token) {
  const std::optional<sockaddr_un> address = path.empty() ? std::nullopt : Address(path);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
  if (connected)
    SendAll(fd, IsActivationToken(token) ? std::string(kShowWithToken) + std::string(token) + "\n"
                                         : std::string(kShowRequest));
  ::close(fd);
  return connected;
}

}  // namespace conveyor::capture
