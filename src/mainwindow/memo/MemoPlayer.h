#pragma once

#include <QObject>

#include <map>
#include <memory>
#include <string>

namespace conveyor::playback {
class SoundPlayer;
}

namespace conveyor::mainwindow {

// Play Sound: a memo played as the camera will play it (converted into a
// private temporary file per playback, removed when its sound has ended).
class MemoPlayer : public QObject {
  Q_OBJECT
 public:
  explicit MemoPlayer(QObject* parent = nullptr);
  // Stops a sound still playing and removes every file of ours.
  ~MemoPlayer() override;

  // Plays `memo`, replacing a sound that plays; false when it cannot be
  // converted or played (nothing plays then, and problem() says why).
  bool Play(const std::string& memo);
  void Stop();
  bool playing() const { return playing_; }
  // Why the last Play that failed did, as a sentence; empty after one that
  // started.
  const std::string& problem() const { return problem_; }

 signals:
  // The sound last started has ended (played out, or stopped).
  void ended();

 private:
  void OnEnded(int serial);

  std::unique_ptr<playback::SoundPlayer> player_;
  std::map<int, std::string> files_;  // by playback, until its sound has ended
  std::string problem_;
  int serial_ = 0;
  bool playing_ = false;
};

}  // namespace conveyor::mainwindow
