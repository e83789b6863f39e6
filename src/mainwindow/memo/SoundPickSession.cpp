#include "mainwindow/memo/SoundPickSession.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "wayland/XdgForeign.h"

namespace conveyor::mainwindow {

namespace {
constexpr int kPollMilliseconds = 20;

bool IsFolder(const std::string& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}
}  // namespace

std::string SoundPickFolder(const std::string& rowMemo, const std::string& lastPicked,
                            const std::string& windowFolder) {
  // The memo's own folder is where its neighbours are, likely the next one.
  if (!rowMemo.empty()) {
    const std::string memoFolder = std::filesystem::path(rowMemo).parent_path().string();
    if (IsFolder(memoFolder)) return memoFolder;
  }
  if (IsFolder(lastPicked)) return lastPicked;
  if (IsFolder(windowFolder)) return windowFolder;
  return {};
}

SoundPickSession::SoundPickSession(std::filesystem::path program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {
  poll_.setInterval(kPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, &SoundPickSession::Tick);
}

SoundPickSession::~SoundPickSession() = default;

bool SoundPickSession::Start(std::uint32_t owner, const std::string& folder,
                             const picker::PickerTexts& texts, const std::string& foreignParent,
                             const std::vector<std::string>& activation) {
  if (state_ != State::kIdle) return false;
  owner_ = owner;
  foreignParent_ = foreignParent;
  activation_ = activation;
  folder_ = folder;
  texts_ = texts;
  if (!picker::ChildEnded(last_)) {
    state_ = State::kWaitingForLast;
    poll_.start();
    return true;
  }
  last_ = -1;
  state_ = State::kWaiting;
  Ask();
  return true;
}

void SoundPickSession::Ask() {
  exchange_ = std::make_unique<picker::PickerExchange>();
  if (!exchange_->Create(owner_, folder_, texts_)) {
    const std::string why =
        exchange_->notice().empty() ? std::strerror(errno) : exchange_->notice();
    exchange_.reset();
    state_ = State::kIdle;
    emit notAsked(why);
    return;
  }
  if (!exchange_->notice().empty()) {
    static bool said = false;
    if (!std::exchange(said, true)) emit notice(exchange_->notice());
  }
  // From our own private folder only, never from PATH or the current folder.
  // Always set, so that none of ours from elsewhere reaches it.
  const std::string parent = std::string(wayland::kParentWindowVariable) + "=" +
                             (foreignParent_.empty() ? "" : "wayland:" + foreignParent_);
  std::vector<std::string> environment{parent};
  environment.insert(environment.end(), activation_.begin(), activation_.end());
  if (::access(program_.c_str(), X_OK) != 0 || exchange_->Start(program_, environment) != 0) {
    exchange_.reset();
    state_ = State::kIdle;
    emit programMissing();
    return;
  }
  last_ = exchange_->child();
  poll_.start();
}

void SoundPickSession::Tick() {
  if (state_ == State::kIdle) {
    // A SoundPick that answered is reaped as soon as it ends, not left a
    // zombie until the next Select Sound.
    if (picker::ChildEnded(last_)) {
      last_ = -1;
      poll_.stop();
    }
    return;
  }
  if (state_ == State::kWaitingForLast) {
    if (!picker::ChildEnded(last_)) return;
    last_ = -1;
    poll_.stop();
    state_ = State::kWaiting;
    Ask();
    return;
  }
  if (state_ != State::kWaiting || !exchange_) return;
  const picker::PickerExchange::State answer = exchange_->Poll();
  if (answer == picker::PickerExchange::State::Waiting) return;
  if (answer == picker::PickerExchange::State::Ended) last_ = -1;  // reaped
  End();
}

void SoundPickSession::End() {
  const std::optional<std::string> result = exchange_->Result();
  exchange_.reset();
  state_ = State::kIdle;
  // It answered and is ending: watched on until it has, then reaped.
  if (picker::ChildEnded(last_)) {
    last_ = -1;
    poll_.stop();
  }
  if (result)
    emit picked(*result);
  else
    emit cancelled();
}

}  // namespace conveyor::mainwindow
