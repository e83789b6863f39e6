// The capture socket's request reader over arbitrary bytes, sent through a
// socket pair in pieces of the sizes the first byte picks: whatever the
// pieces, the answer is the one the whole first line deserves.
#include <sys/socket.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/CaptureRequest.h"

namespace {

using conveyor::capture::RequestRead;

RequestRead Expected(std::string_view stream) {
  const std::size_t end = stream.find('\n');
  if (end == std::string_view::npos) return RequestRead::kRefused;  // closed before a line
  const std::string_view line = stream.substr(0, end + 1);
  if (line == "capture\n") return RequestRead::kCapture;
  if (line == "show\n") return RequestRead::kShow;
  // "show <token>\n": 1 to 255 printable ASCII characters without blanks.
  if (line.starts_with("show ")) {
    const std::string_view token = line.substr(5, line.size() - 6);
    bool plain = !token.empty() && token.size() <= 255;
    for (const char c : token) plain = plain && c > ' ' && c <= '~';
    if (plain) return RequestRead::kShow;
  }
  return RequestRead::kRefused;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pieces = data[0];
  ++data, --size;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;

  std::string received;
  RequestRead read = conveyor::capture::ReadRequest(pair[0], received);
  if (read != RequestRead::kMore) __builtin_trap();  // nothing sent yet
  std::size_t sent = 0;
  for (unsigned turn = 0; read == RequestRead::kMore && sent < size; ++turn) {
    // Piece sizes cycle through the low and high nibble of the first byte.
    const std::size_t piece = 1 + ((turn % 2 == 0 ? pieces : pieces >> 4) & 0x0F) * 37;
    const std::size_t n = std::min(piece, size - sent);
    if (!SendAll(pair[1], data + sent, n)) break;
    sent += n;
    read = conveyor::capture::ReadRequest(pair[0], received);
  }
  if (read == RequestRead::kMore) {
    ::shutdown(pair[1], SHUT_WR);
    read = conveyor::capture::ReadRequest(pair[0], received);
  }
  ::close(pair[0]);
  ::close(pair[1]);

  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  if (received.size() > sent || stream.substr(0, received.size()) != received) __builtin_trap();
  if (read == RequestRead::kMore || read != Expected(stream)) __builtin_trap();
  // A show line's token is the line's own, as sent.
  if (read == RequestRead::kShow) {
    const std::string token = conveyor::capture::ShowToken(received);
    const std::string_view line = stream.substr(0, stream.find('\n'));
    if (line == "show" ? !token.empty() : line.substr(5) != token) __builtin_trap();
  }
  return 0;
}
