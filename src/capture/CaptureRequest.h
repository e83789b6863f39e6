#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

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
  // The next request waiting (non-blocking): a connected socket whose peer
  // is this user and that asked to capture, or -1 (nothing waiting, another
  // user, or no request within a short time). The caller answers it.
  int Accept() const;

 private:
  CaptureListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Sends the answer and closes the request.
void Answer(int request, const CaptureAnswer& answer);

// The asking end: the window's answer, or nothing with `error` set (no
// window runs, or it did not answer within `timeout`).
std::optional<CaptureAnswer> RequestCapture(const std::filesystem::path& path,
                                            std::chrono::milliseconds timeout, std::string& error);

}  // namespace conveyor::capture
