#include "mainwindow/memo/MemoPlayer.h"

#include <stdlib.h>
#include <unistd.h>

#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/InstanceGuard.h"
#include "playback/SoundPlayer.h"
#include "sound/SoundMemo.h"

namespace conveyor::mainwindow {

MemoPlayer::MemoPlayer(QObject* parent)
    : QObject(parent), player_(std::make_unique<playback::SoundPlayer>()) {}

MemoPlayer::~MemoPlayer() {
  player_.reset();  // stops a sound; its completion is not awaited any more
  for (const auto& [serial, path] : files_) ::unlink(path.c_str());
}

bool MemoPlayer::Play(const std::string& memo) {
  // The memo as the camera will play it, in a file of our own (never a
  // fixed name in a shared folder); a failed conversion plays nothing.
  problem_.clear();
  const std::filesystem::path folder = app::PrivateRuntimeFolder();
  std::string temp = (folder / "memo-XXXXXX.wav").string();
  const int fd = folder.empty() ? -1 : ::mkstemps(temp.data(), 4);
  if (fd < 0) {
    const int error = folder.empty() ? ENOENT : errno;
    problem_ = "No file to play it from could be made in the private folder " + folder.string() +
               " (" + std::strerror(error) + ").";
    return false;
  }
  ::close(fd);
  const int serial = ++serial_;
  files_[serial] = temp;
  int result = sound::ConvertSoundMemo(temp, memo, sound::kCameraMemoSeconds);
  if (result != 0) {
    problem_ = "The sound memo " + memo + " cannot be played: " +
               sound::MemoProblem(memo).value_or(result == 2 ? "the sound to play could not be written"
                                                             : "it could not be converted") +
               ".";
  } else {
    result = player_->Play(temp, [this, serial] {
      QMetaObject::invokeMethod(
          this, [this, serial] { OnEnded(serial); }, Qt::QueuedConnection);
    });
    if (result != 0) problem_ = player_->Problem();
  }
  if (result != 0) {
    ::unlink(temp.c_str());
    files_.erase(serial);
    return false;
  }
  playing_ = true;
  return true;
}

void MemoPlayer::Stop() {
  player_->StopSound();
  playing_ = false;
}

void MemoPlayer::OnEnded(int serial) {
  const auto it = files_.find(serial);
  if (it != files_.end()) {
    ::unlink(it->second.c_str());
    files_.erase(it);
  }
  if (serial != serial_) return;  // an earlier sound, replaced meanwhile
  playing_ = false;
  emit ended();
}

}  // namespace conveyor::mainwindow
