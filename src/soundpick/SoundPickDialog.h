#pragma once

#include <QFileDialog>
#include <QString>

#include <optional>
#include <string>

#include "playback/SoundPlayer.h"
#include "playback/SoundRecorder.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace conveyor::soundpick {

// SoundPick's own strings.
QString PickString(int number);

struct DialogTexts {
  QString ok, cancel, play, stop;  // empty: the dialog's own
};

// Why Open refuses the file, as the command line words it for a memo it
// would not convert ("its samples are A-law, not plain PCM"); nothing when
// the file can become a memo, by the same rule as the conversion's.
std::optional<std::string> OpenRefusal(const QString& path);
// The sentence said under the system's message when Open refuses `path`.
QString RefusalSentence(const QString& path, const std::string& reason);

// SoundPick's own settings: SoundPick.ini in its folder of the user's
// config (QStandardPaths::AppConfigLocation).
QString SettingsFile();
// The folder a sound was last picked from; empty when none was.
QString RememberedFolder();
void RememberFolder(const QString& folder);
// Where the dialog opens: the caller's folder when it is one, else the
// remembered one while it is still there; empty leaves it to the dialog.
QString OpeningFolder(const QString& callerFolder);

// The open dialog for sound files (WAVE, and the compressed kinds memos are
// made from) with a Play button beside the file name
// field (a name or a path may be typed there; Enter opens it as Open does):
// the button follows the selection, plays the chosen file
// (everything else disabled meanwhile, the button then stops it), and OK
// refuses a file that cannot become a memo, saying why. Record beside Play
// records the sound server's default input at 8000 Hz mono for up to ten
// seconds (or until it is pressed again), showing the level and the
// seconds left, saves it as the lowest free memoNNNN.wav of the folder
// shown, selects it and plays it back; without a server or an input it is
// disabled and the words say why. It opens on OpeningFolder(folder),
// remembers the folder of the file accepted, and fits the detail view's
// columns to their contents as each folder is read.
class SoundPickDialog : public QFileDialog {
  Q_OBJECT
 public:
  SoundPickDialog(const QString& folder, const DialogTexts& texts, QWidget* parent = nullptr);
  ~SoundPickDialog() override;

  // The selected file as a full path, ".wav" added when its name lacks it
  // and no file has the name as it is; empty when none is selected.
  QString FindSelectedWaveFile() const;
  QPushButton* playButton() const { return play_; }
  QPushButton* recordButton() const { return record_; }
  // The recording's level and its seconds left, or why nothing can be recorded.
  QProgressBar* levelBar() const { return level_; }
  QLabel* recordingLabel() const { return recordingText_; }
  // The file Open accepted; empty until it did.
  const QString& chosen() const { return chosen_; }
  bool idle() const { return idle_; }

  void accept() override;
  // While recording, Escape or closing ends the recording (which is then
  // saved) instead of the dialog: nothing recorded is lost.
  void reject() override;

 protected:
  // Raised and activated once shown: a window manager may otherwise map a
  // window of a process the user never clicked inactive, and keys typed
  // into it would go nowhere.
  void showEvent(QShowEvent* event) override;

 signals:
  void playbackEnded();
  // A recording has ended; it was saved and selected (or said why not).
  void recordingSaved(const QString& path);
  // The check of the sound server's input is done: Record follows it.
  void inputChecked();
  void recordingProgress(double seconds, int level);
  void recordingEnded();

 private:
  void FollowSelection();
  // The name field's text as a full path against the folder shown.
  QString TypedPath() const;
  void FitColumns();
  void OnPlay();
  void OnPlaybackEnded();
  void SetPickerControls(bool enabled);
  void OnRecord();
  void OnRecordingProgress(double seconds, int level);
  void OnRecordingEnded();
  // The words under the level: the seconds left, or why Record is off.
  void SayRecording(const QString& text);

  DialogTexts texts_;
  QPushButton* play_ = nullptr;
  QLineEdit* name_ = nullptr;
  QString chosen_;
  bool idle_ = true;
  QPushButton* record_ = nullptr;
  QProgressBar* level_ = nullptr;
  QLabel* recordingText_ = nullptr;
  bool recording_ = false;
  bool canRecord_ = false;  // the server answered with an input
  playback::SoundPlayer player_;
  playback::SoundRecorder recorder_;
};

}  // namespace conveyor::soundpick
