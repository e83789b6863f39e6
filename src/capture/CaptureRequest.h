#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// `conveyor --capture`: another process asks the running window to capture
// one picture as its hot key would. The two speak one line each over a Unix
// socket in the user's private runtime folder; the socket is 0600 and the
// window answers only peers of the same user.
namespace conveyor::capture {

// "conveyor-capture.socket" in the private runtime folder; empty without one.
std::filesystem::path CaptureSocketPath();

// What the window answers.
struct CaptureAnswer {
  enum class Kind { Captured, Off, Busy, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // the file made, or why not
};

// The window's end: a listening socket, removed again when destroyed.
class CaptureListener {
 public:
  // Replaces a stale socket of ours at `path`; nothing when it cannot listen.
  static std::optional<CaptureListener> Listen(const std::filesystem::path& path);
  CaptureListener(CaptureListener&& other) noexcept;
  CaptureListener& operator=(CaptureListener&&) = delete;
  CaptureListener(const CaptureListener&) = delete;
  ~CaptureListener();

  int fd() const { return fd_; }
  // The next connection waiting, never blocking: a non-blocking socket whose
  // peer is this user, or -1 (nothing waiting, or another user's, closed).
  // Its request is read with ReadRequest as its bytes come.
  int AcceptPeer() const;
  // The next request, waiting up to kRequestWait for its line: a connected
  // socket that asked to capture, or -1. The caller answers it.
  int Accept() const;

 private:
  CaptureListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// How long a connection may take to say its line.
inline constexpr std::chrono::milliseconds kRequestWait{1000};

// What a connection has said so far.
enum class RequestRead {
  kMore,     // nothing whole yet: wait for more bytes (or the deadline)
  kCapture,  // asked to capture: answer it
  kShow,     // a second start asks the window to come to the front (with the
             // launcher's activation token, ShowToken): close it
  kRefused,  // not a request (another line, too long, closed): close it
};
// Reads what `connection` holds now, never blocking, onto `received`.
RequestRead ReadRequest(int connection, std::string& received);

// Sends the answer and closes the request.
void Answer(int request, const CaptureAnswer& answer);

// The asking end: the window's answer, or nothing with `error` set (no
// window runs, or it did not answer within `timeout`).
std::optional<CaptureAnswer> RequestCapture(const std::filesystem::path& path,
                                            std::chrono::milliseconds timeout, std::string& error);

// A second start of the window: asks the running one to come to the front,
// handing it the token the desktop gave this start (Wayland's
// XDG_ACTIVATION_TOKEN; a compositor raises a window only with one), when
// it is one. False when no window listens.
bool RequestShow(const std::filesystem::path& path, std::string_view token = {});

// Whether `token` can travel in a show line: 1 to 255 printable ASCII
// characters without blanks (what the activation protocol hands out).
bool IsActivationToken(std::string_view token);
// The token of a show line ReadRequest read into `received`; empty without.
std::string ShowToken(std::string_view received);

}  // namespace conveyor::capture
