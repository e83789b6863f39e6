#include "mainwindow/capture/CaptureController.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <utility>

#include "app/Messages.h"
#include "app/Strings.h"
#include "capture/CaptureStore.h"
#include "capture/X11Screen.h"
#include "mainwindow/capture/PortalScreenshot.h"
#include "mainwindow/capture/PortalShortcut.h"

namespace conveyor::mainwindow {

// The file name alone decides success: a capture that got a file is answered with its path even if
// its result has reached the limit. Without a file, a result at the limit replaces the outcome's
// own message, and its detail is left out.
capture::CaptureAnswer AnswerFor(const CaptureOutcome& outcome) {
  using Kind = capture::CaptureAnswer::Kind;
  if (!outcome.fileName.empty()) return {Kind::Captured, outcome.path};
  const bool tooMany = outcome.result >= static_cast<int>(capture::kMaxCaptures);
  std::string text = app::FormatMessageText(
      std::nullopt, tooMany ? app::message::kTooManyCaptures : outcome.message, std::nullopt,
      outcome.code.has_value(), outcome.code.value_or(0));
  if (!tooMany && !outcome.detail.empty()) text += "\n" + outcome.detail;
  return {Kind::Failed, text};
}

CaptureController::CaptureController(capture::DesktopSession session, QObject* parent)
    : QObject(parent), session_(session) {
  // Said with the capture it concerns, which would otherwise replace it.
  connect(this, &CaptureController::notice, this,
          [this](const QString& text) { pendingNotice_ = " " + text.toStdString(); });
  // The desktop's answers about the key, in words for the help line.
  connect(this, &CaptureController::keyBound, this, [this](const QString& trigger) {
    aboutKey_ = QStringLiteral(
                    "Capturing is on: the desktop bound the hot key %1; each press "
                    "stores a capture.")
                    .arg(trigger.isEmpty() ? QString::fromStdString(HotKeyName()) : trigger);
    SayStart();
  });
  connect(this, &CaptureController::keyNotBound, this, [this](const QString& why) {
    aboutKey_ =
        (why.isEmpty() ? QStringLiteral("Capturing is on. This desktop gives no program a hot key")
                       : QStringLiteral("Capturing is on, without a hot key. ") + why) +
        QStringLiteral(": a key bound to ") + KeyCommand() +
        QStringLiteral(" in its keyboard settings captures the screen.");
    SayStart();
  });
  if (session_ != capture::DesktopSession::kWayland) return;
  portal_ = new PortalScreenshot(this);
  shortcut_ = new PortalShortcut(this);
  // Most Wayland desktops have no shortcuts portal yet: the page teaches
  // binding a key until the desktop says it has one.
  hotKeys_ = window::HotKeys::kBoundByUser;
  shortcut_->Probe([this](bool offered) {
    hotKeys_ = offered ? window::HotKeys::kAskedOfDesktop : window::HotKeys::kBoundByUser;
    emit hotKeysKnown(hotKeys_);
  });
  connect(shortcut_, &PortalShortcut::pressed, this, [this] {
    if (active_) emit hotKeyPressed();
  });
  connect(shortcut_, &PortalShortcut::bound, this, &CaptureController::keyBound);
  connect(shortcut_, &PortalShortcut::unavailable, this, [this] { emit keyNotBound({}); });
  connect(shortcut_, &PortalShortcut::failed, this, &CaptureController::keyNotBound);
}

CaptureController::~CaptureController() {
  // A request still waiting for the portal hears that nothing came of it.
  if (request_ >= 0) capture::Answer(request_, {capture::CaptureAnswer::Kind::Off, {}});
  // The notifier goes first because it watches the descriptor that x11_ gave it.
  notifier_.reset();
  x11_.reset();  // lets the hot key go
}

void CaptureController::SetPortalTimeout(std::chrono::milliseconds timeout) {
  if (portal_ != nullptr) portal_->SetTimeout(timeout);
}

QString CaptureController::KeyCommand() {
  // `conveyor` lies beside this program, built and installed alike.
  const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/conveyor");
  return QString::fromStdString(capture::CaptureCommand(QFile::encodeName(program).toStdString()));
}

std::string CaptureController::HotKeyName() const {
  return PortalShortcut::Trigger(hotkey_, modifiers_).toStdString();
}

CaptureController::Started CaptureController::Start(int hotkey, int modifiers) {
  const bool wasActive = active_;
  hotkey_ = hotkey;
  modifiers_ = modifiers;
  const Started how = Begin(hotkey, modifiers);
  if (how == Started::kKeyTaken || how == Started::kNoScreen) {
    if (messages_ != nullptr)
      app::ReportMessage(*messages_, std::nullopt, app::message::kHotKeyTaken, std::nullopt,
                         app::BoxStyle::Ok, false, 0);
    return how;
  }
  if (wasActive) return how;
  if (how == Started::kWithoutHotKey) {
    aboutKey_ = QString::fromStdString("Capturing is on. The desktop is asked for the hot key " +
                                       HotKeyName() + ".");
    SayStart();
  }
  emit started();
  return how;
}

void CaptureController::SayStart() {
  // Both answers come later and in either order; neither replaces the other.
  emit said(noScreenshots_.isEmpty() ? aboutKey_ : noScreenshots_ + QLatin1Char(' ') + aboutKey_);
}

CaptureController::Started CaptureController::Begin(int hotkey, int modifiers) {
  if (active_) return x11_ ? Started::kHotKey : Started::kWithoutHotKey;
  if (session_ == capture::DesktopSession::kWayland) {
    // Nothing to grab: the desktop is asked for the key where it can bind
    // one; otherwise requests (a key the user binds in the desktop's
    // settings to `conveyor --capture`) do the capturing.
    active_ = true;
    noScreenshots_.clear();
    const unsigned start = ++starts_;
    // A desktop that cannot take the screen is said at once, not with
    // each capture's failure.
    portal_->Probe([this, start](const QString& missing) {
      if (start != starts_ || !active_ || missing.isEmpty()) return;
      noScreenshots_ = missing;
      SayStart();
    });
    shortcut_->Bind(hotkey, modifiers, portalParent_);
    return Started::kWithoutHotKey;
  }
  if (session_ != capture::DesktopSession::kX11 ||
      QGuiApplication::platformName() != QLatin1String("xcb"))
    return Started::kNoScreen;
  if (!x11_) {
    x11_ = capture::X11Screen::Connect();
    if (!x11_) return Started::kNoScreen;
    notifier_ = std::make_unique<QSocketNotifier>(x11_->fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      if (x11_ && x11_->TakeHotKeyPresses() > 0 && active_) emit hotKeyPressed();
    });
  }
  if (x11_->GrabHotKey(hotkey, modifiers) != capture::X11Screen::GrabResult::Grabbed)
    return Started::kKeyTaken;
  active_ = true;
  x11_->Prepare();  // the memory the screen is read into, before the first capture
  return Started::kHotKey;
}

void CaptureController::Stop() {
  if (x11_) x11_->ReleaseHotKey();
  if (shortcut_ != nullptr) shortcut_->Release();
  // active_ is already false when stopped is emitted, and a Stop while the mode is off emits
  // nothing. A capture waiting for the portal is not cancelled; its callback still ends in Finish.
  if (std::exchange(active_, false)) emit stopped();
}

void CaptureController::Capture(int request, int area, Writer write, Report report) {
  // Presses that come while a capture runs are dropped, as is one that
  // arrives after Stop; a request then still hears why.
  if (capturing_ || !active_ || (!x11_ && portal_ == nullptr)) {
    // The hot key passes -1 and has nobody to answer. For a request, Off takes precedence: after
    // Stop it hears Off even if a capture is still running.
    if (request >= 0)
      capture::Answer(
          request,
          {active_ ? capture::CaptureAnswer::Kind::Busy : capture::CaptureAnswer::Kind::Off, {}});
    return;
  }
  capturing_ = true;
  request_ = request;
  write_ = std::move(write);
  report_ = std::move(report);
  if (x11_) {
    const std::optional<capture::Rect> rect = x11_->AreaRectangle(area);
    // No rectangle for the area becomes an error number like a failed grab, so the writer gets
    // both in the same form.
    std::expected<capture::Capture, int> pixels =
        rect ? x11_->Grab(*rect) : std::unexpected(int{capture::kCaptureEmptyArea});
    Finish(pixels ? Grabbed(std::move(*pixels)) : std::unexpected(GrabFailure{pixels.error(), {}}));
    return;
  }
  // The flag is touched only when `area` is not 0, so captures of the whole screen do not use up
  // the one notice. The constructor's handler keeps its text for Tell to append.
  if (area != 0 && !std::exchange(saidWholeScreen_, true))
    emit notice(QStringLiteral(
        "On Wayland the desktop gives the whole screen only: the captures are of the whole "
        "screen, not of the active window."));
  portal_->Request(portalParent_, [this](std::expected<capture::Capture, std::string> picture) {
    // A portal failure carries words and no number, the reverse of an X11 failure above.
    Finish(picture ? Grabbed(std::move(*picture))
                   : std::unexpected(GrabFailure{std::nullopt, picture.error()}));
  });
}

void CaptureController::Finish(Grabbed grabbed) {
  const CaptureOutcome outcome = write_(std::move(grabbed));
  if (x11_) x11_->TakeHotKeyPresses();  // pressed during this capture: not captures of their own
  // Answered before the report, which may keep a message open for as long as the user likes.
  if (request_ >= 0) capture::Answer(request_, AnswerFor(outcome));
  // Cleared so that the destructor does not answer the same request again.
  request_ = -1;
  write_ = nullptr;
  // Still capturing while the report's message is open: a press then is
  // not a capture of its own.
  if (Report report = std::exchange(report_, nullptr))
    report(outcome);
  else
    Tell(outcome);
  capturing_ = false;
}

void CaptureController::Tell(const CaptureOutcome& outcome) {
  if (outcome.message != 0 && messages_ != nullptr) {
    app::Message message;
    message.number = outcome.message;
    message.caption = app::LoadString(app::strings::kProductName);
    message.text = app::FormatMessageText(std::nullopt, outcome.message, std::nullopt,
                                          outcome.code.has_value(), outcome.code.value_or(0));
    message.code = outcome.code;
    message.detail = outcome.detail;
    messages_->Show(message);
  }
  // A negative result ends capture mode whether or not there was a message to show.
  bool ends = outcome.result < 0;
  if (!ends) {
    // Counted even when no number was free: the window shows the folder.
    emit captured(QString::fromStdString(outcome.fileName),
                  outcome.fileName.empty()
                      ? QString()
                      : QString::fromStdString("Captured the screen into " + outcome.path + "." +
                                               std::exchange(pendingNotice_, {})));
    // Reaching the limit ends the mode too, but only after captured has gone out, so the window
    // hears of the capture before stopped.
    if (outcome.result >= static_cast<int>(capture::kMaxCaptures)) {
      if (messages_ != nullptr)
        app::ReportMessage(*messages_, std::nullopt, app::message::kTooManyCaptures, std::nullopt,
                           app::BoxStyle::Ok, false, 0);
      ends = true;
    }
  }
  if (ends) Stop();
}

}  // namespace conveyor::mainwindow
