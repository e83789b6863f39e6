#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/CaptureRequest.h"
#include "capture/DesktopSession.h"
#include "mainwindow/capture/CaptureToFile.h"
#include "window/ControlRules.h"

class QSocketNotifier;

namespace conveyor::app {
class MessageSink;
}

namespace conveyor::capture {
class X11Screen;
}

namespace conveyor::mainwindow {

class PortalScreenshot;
class PortalShortcut;

// What a `conveyor --capture` request hears about a capture: the file made,
// or the message the window shows for it.
capture::CaptureAnswer AnswerFor(const CaptureOutcome& outcome);

// Capture mode: makes one capture at a time for the hot key or for a
// `conveyor --capture` request, and answers the request before the window
// shows anything. On X11 it owns the screen and grabs the hot key; on
// Wayland the desktop's screenshot portal takes the picture (the whole
// screen) and no key is ours to grab. The pixels are stored by the writer
// the window gives (it has the progress widgets).
class CaptureController : public QObject {
  Q_OBJECT
 public:
  using Writer = std::function<CaptureOutcome(Grabbed grabbed)>;
  using Report = std::function<void(const CaptureOutcome& outcome)>;

  explicit CaptureController(capture::DesktopSession session = capture::CurrentSession(),
                             QObject* parent = nullptr);
  ~CaptureController() override;

  enum class Started {
    kHotKey,         // the hot key is grabbed (X11)
    kWithoutHotKey,  // capture mode is on; requests capture, the key is asked of the
                     // desktop (Wayland: keyBound or keyNotBound follows)
    kKeyTaken,       // another program holds the key (X11)
    kNoScreen,       // no desktop to capture
  };
  // Turns capture mode on (started follows). With a message sink, a key
  // that cannot be had is reported (603) and the desktop's answers about
  // the key are said.
  Started Start(int hotkey, int modifiers);
  // Lets the key go; capture mode ends (stopped follows).
  void Stop();
  // Where the controller reports what came of a capture (none: not reported).
  void SetMessages(app::MessageSink* messages) { messages_ = messages; }
  bool active() const { return active_; }
  capture::DesktopSession session() const { return session_; }
  // How the desktop gives the hot key; on Wayland found out soon after
  // construction (hotKeysKnown follows), until then bound by the user.
  window::HotKeys hotKeys() const { return hotKeys_; }
  // The command a key bound in the desktop's settings runs to capture.
  static QString KeyCommand();
  // The window the portal may place its own dialogs over ("x11:…"), if any.
  void SetPortalParent(const QString& parentWindow) { portalParent_ = parentWindow; }
  // How long the portal may take to answer.
  void SetPortalTimeout(std::chrono::milliseconds timeout);

  // One capture of `area` (0 the screen, 1 the active window, 2 its client
  // area; the portal gives the whole screen only) for the hot key
  // (`request` -1) or a request: `write` stores it, the request hears the
  // outcome, then `report` tells the user. One capture at a time: a press
  // meanwhile is dropped, a request hears "busy"; while capture mode is
  // off a request hears "off". Without `report` the controller tells the
  // user itself: the failure's message, captured for a file made, and
  // capture mode ends after a failure or when the numbers ran out.
  void Capture(int request, int area, Writer write, Report report = {});

 signals:
  void hotKeyPressed();
  void started();
  void stopped();
  // A capture was stored as `fileName`; `sentence` says where, for the help line.
  void captured(const QString& fileName, const QString& sentence);
  // A sentence for the help line about the hot key.
  void said(const QString& sentence);
  // A sentence for the help line, said once.
  void notice(const QString& text);
  // Wayland: the desktop's shortcuts portal bound the key (`trigger` in the
  // desktop's words), or did not (`why`; empty when the desktop has none).
  void keyBound(const QString& trigger);
  void keyNotBound(const QString& why);
  void hotKeysKnown(window::HotKeys hotKeys);

 private:
  Started Begin(int hotkey, int modifiers);
  // Says what Start found: no screenshot service (if so), then the key.
  void SayStart();
  void Finish(Grabbed grabbed);
  void Tell(const CaptureOutcome& outcome);
  std::string HotKeyName() const;

  capture::DesktopSession session_;
  std::unique_ptr<capture::X11Screen> x11_;  // connected at the first Start
  std::unique_ptr<QSocketNotifier> notifier_;
  PortalScreenshot* portal_ = nullptr;
  PortalShortcut* shortcut_ = nullptr;
  QString portalParent_;
  app::MessageSink* messages_ = nullptr;
  window::HotKeys hotKeys_ = window::HotKeys::kGrabbed;
  int hotkey_ = 0;
  int modifiers_ = 0;
  std::string pendingNotice_;  // said with the next capture, which would replace it
  QString noScreenshots_;      // the desktop has no screenshot service: why, in words
  QString aboutKey_;           // the last sentence on the key
  unsigned starts_ = 0;        // answers to an earlier Start are ignored
  bool active_ = false;
  bool capturing_ = false;
  bool saidWholeScreen_ = false;
  // The capture under way.
  int request_ = -1;
  Writer write_;
  Report report_;
};

}  // namespace conveyor::mainwindow
