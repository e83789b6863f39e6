#pragma once

#include <QObject>
#include <QTimer>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picker/PickerShare.h"

namespace conveyor::mainwindow {

// Where SoundPick opens for a row: the folder of the row's memo, else the
// folder a memo was last picked from, else the window's folder; a folder
// that is no longer there (or empty text) is passed over. Empty when none
// of them is a folder.
std::string SoundPickFolder(const std::string& rowMemo, const std::string& lastPicked,
                            const std::string& windowFolder);

// One Select Sound: starts SoundPick through the shared record, watches it
// with a timer (the window keeps turning, nothing waits) and says how it
// ended by signal. A SoundPick that has answered is watched on until it
// ends and is reaped then, so none lingers as a zombie; one of the last
// session that is still ending is waited for first, the same way.
class SoundPickSession : public QObject {
  Q_OBJECT
 public:
  SoundPickSession(std::filesystem::path program, QObject* parent = nullptr);
  ~SoundPickSession() override;

  // Asks SoundPick to choose a WAVE file from `folder`, its dialog owned by
  // the X11 window `owner` (0: none) or the Wayland window exported as
  // `foreignParent` (empty: none); `activation` is what its dialog needs
  // to open active ("NAME=value", wayland::ActivationEnvironment). False
  // when a session runs already.
  bool Start(std::uint32_t owner, const std::string& folder, const picker::PickerTexts& texts,
             const std::string& foreignParent = {},
             const std::vector<std::string>& activation = {});
  bool running() const { return state_ != State::kIdle; }

 signals:
  void picked(const std::string& path);
  void cancelled();
  // The shared record could not be made; `why` says why.
  void notAsked(const std::string& why);
  // SoundPick is not where it belongs or would not start.
  void programMissing();
  // Another user held a standard name; said once per process.
  void notice(const std::string& text);

 private:
  enum class State { kIdle, kWaitingForLast, kWaiting };
  void Tick();
  void Ask();
  void End();

  std::filesystem::path program_;
  QTimer poll_;
  State state_ = State::kIdle;
  std::unique_ptr<picker::PickerExchange> exchange_;
  pid_t last_ = -1;  // a SoundPick started, until it is reaped
  std::uint32_t owner_ = 0;
  std::string foreignParent_;
  std::vector<std::string> activation_;
  std::string folder_;
  picker::PickerTexts texts_;
};

}  // namespace conveyor::mainwindow
