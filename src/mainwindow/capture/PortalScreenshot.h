#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "capture/CaptureStore.h"

namespace conveyor::mainwindow {

// The picture file a screenshot portal handed back, read into a capture of
// 24 bits. Only a regular file of this user's is read, and not through a
// link: the portal runs as the user, but the folder it writes to may be
// shared with others.
std::expected<capture::Capture, std::string> ReadPortalPicture(const std::string& path);

// The whole screen through the desktop portal's Screenshot interface, the
// way a Wayland session lets a program see it: one request at a time,
// without a dialog where the portal allows, answered within a time limit.
class PortalRequest;

class PortalScreenshot : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(std::expected<capture::Capture, std::string> picture)>;

  explicit PortalScreenshot(QObject* parent = nullptr);
  ~PortalScreenshot() override;

  // Asks for the screen; `done` hears the picture or why there is none
  // (the portal's answer in words), always later, from the event loop.
  // `parentWindow` is the portal's window identifier ("x11:…"), or empty.
  // False while a request is still open.
  bool Request(const QString& parentWindow, Done done);
  bool pending() const { return request_ != nullptr; }
  // Whether the desktop has a screenshot service at all: `done` hears,
  // later, an empty text, or the sentence that says there is none.
  void Probe(std::function<void(const QString& missing)> done);
  // The sentence for a desktop without one: what to install.
  static QString NoService(const QString& errorName);
  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

 private:
  PortalRequest* request_ = nullptr;
  std::chrono::milliseconds timeout_{5000};
};

}  // namespace conveyor::mainwindow
