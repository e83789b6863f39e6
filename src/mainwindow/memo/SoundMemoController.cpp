/*
 * Runs the Sound box for the Selected Files List, from a button press to a changed or played row.
 * Select Sound keeps the row in row_, starts the session and returns; a path, a cancel or a
 * failure to start comes back as a signal and ends in Picked, which closes the wait and hands an
 * accepted path to Attach. Play Sound is a toggle on the player, whose ended signal turns the
 * button back. Session and player are children of this object, so Qt deletes them with it.
 */
#include "mainwindow/memo/SoundMemoController.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/Settings.h"
#include "app/gui/QtMessageSink.h"
#include "app/gui/Texts.h"
#include "convert/DcfSoundMemoWriter.h"
#include "mainwindow/browser/SourceBrowser.h"
#include "mainwindow/memo/MemoPlayer.h"
#include "mainwindow/memo/SoundMemoPanel.h"
#include "mainwindow/memo/SoundPickSession.h"
#include "mainwindow/selection/SelectedFilesPanel.h"
#include "sound/SoundMemo.h"
#include "wayland/Activation.h"
#include "wayland/XdgForeign.h"

namespace conveyor::mainwindow {

SoundMemoController::SoundMemoController(QWidget* window, app::QtMessageSink& messages,
                                         SoundMemoPanel* panel, SelectedFilesPanel* selection,
                                         SourceBrowser* browser)
    : QObject(window),
      window_(window),
      messages_(messages),
      panel_(panel),
      selection_(selection),
      browser_(browser),
      soundPick_(
          new SoundPickSession(app::CurrentEnvironment().helperFolder / "soundpick", this)),
      player_(new MemoPlayer(this)) {
  connect(panel_, &SoundMemoPanel::selectClicked, this, &SoundMemoController::Select);
  connect(panel_, &SoundMemoPanel::playClicked, this, &SoundMemoController::Play);
  connect(panel_, &SoundMemoPanel::deleteClicked, this, [this] {
    selection_->DetachSelectedSounds();
    panel_->DisableAll();
  });
  // These two keep which list had the focus last, not which has it now, so the answer still holds
  // once the focus moves on to a button. The flag starts as true: Play does nothing until the
  // Selected Files List has been focused.
  connect(browser_, &SourceBrowser::namesFocused, this, [this] { namesFocused_ = true; });
  connect(selection_, &SelectedFilesPanel::focused, this, [this] { namesFocused_ = false; });
  connect(player_, &MemoPlayer::ended, panel_, [this] { panel_->SetPlaying(false); });

  connect(soundPick_, &SoundPickSession::picked, this,
          [this](const std::string& path) { Picked(path); });
  connect(soundPick_, &SoundPickSession::cancelled, this, [this] { Picked(std::nullopt); });
  // The box holds this slot until it is closed, so Picked, and with it pickEnded, comes only
  // afterwards.
  connect(soundPick_, &SoundPickSession::notAsked, this, [this](const std::string& why) {
    QMessageBox::warning(
        window_, QString(),
        QStringLiteral("SoundPick could not be asked: ") + QString::fromStdString(why));
    Picked(std::nullopt);
  });
  connect(soundPick_, &SoundPickSession::programMissing, this, [this] {
    app::ReportMessage(messages_, std::nullopt, app::message::kFileMissing, std::nullopt,
                       app::BoxStyle::Ok, false, 0);
    Picked(std::nullopt);
  });
  // Not an end of the session, so Picked is not called: the signal comes in the middle of asking,
  // which goes on once this box is closed.
  connect(soundPick_, &SoundPickSession::notice, this, [this](const std::string& text) {
    QMessageBox::information(window_, QString(), QString::fromStdString(text));
  });
}

// Defined here, where ExportedWindow is a complete type; the header only declares it, and the
// unique_ptr could not delete it there.
SoundMemoController::~SoundMemoController() = default;

void SoundMemoController::Select() {
  const std::vector<int> rows = selection_->selectedRows();
  if (rows.size() != 1 || soundPick_->running()) return;
  // Set before Start, as exported_ is: a failure there is signalled from inside the call, so
  // Picked can have run before Start returns.
  row_ = rows[0];
  emit pickStarted();
  // winId() is an X11 window number only under xcb; elsewhere 0 says that there is no X11 owner.
  const auto owner = QGuiApplication::platformName() == QStringLiteral("xcb")
                         ? static_cast<std::uint32_t>(window_->winId())
                         : 0u;
  // On Wayland the dialog is placed over the window through a handle the
  // compositor gives, valid while SoundPick runs.
  exported_ = wayland::ExportedWindow::Export(window_->windowHandle());
  soundPick_->Start(owner, FolderFor(row_),
                    {app::LoadText(518).toStdString(), app::LoadText(519).toStdString(),
                     app::LoadText(516).toStdString(), app::LoadText(517).toStdString()},
                    exported_ ? exported_->handle() : std::string(),
                    // Tied to the key or click that asked, so the dialog
                    // opens active wherever focus stealing is prevented.
                    wayland::ActivationEnvironment(window_->windowHandle(), "SoundPick"));
}

std::string SoundMemoController::FolderFor(int row) const {
  const window::SelectedFiles& files = selection_->files();
  // A row outside the list counts as one without a memo, so FolderFor(-1) falls back on the last
  // picked folder, then on the browser's.
  const std::string memo =
      row >= 0 && row < files.size() ? files.row(row).soundPath : std::string();
  return SoundPickFolder(memo, soundFolder_, browser_->folder());
}

void SoundMemoController::Picked(const std::optional<std::string>& picked) {
  // Copied first, so that a change of row_ under the signals below cannot send the memo to another
  // row.
  const int row = row_;
  exported_.reset();
  emit pickEnded();
  selection_->Show({row}, row);
  // With nothing picked, or a memo turned down, the row keeps what it had and soundFolder_ stays
  // as it was.
  if (!picked || !convert::AcceptSoundMemo(*picked, messages_)) return;
  soundFolder_ = std::filesystem::path(*picked).parent_path().string();
  emit soundFolderChanged(soundFolder_);
  Attach(row, *picked);
}

void SoundMemoController::Attach(int row, const std::string& soundPath) {
  // The row was noted when SoundPick was asked, so it is checked against the list as it is now;
  // one past the end gets nothing.
  if (row < 0 || row >= selection_->files().size()) return;
  selection_->AttachSound(row, soundPath);
  emit attached();
  // Said now, not found out at the camera.
  if (const auto seconds = sound::RecordingSeconds(soundPath);
      seconds && *seconds > sound::kCameraMemoSeconds + 0.05) {
    // The margin of 0.05 above fits the single decimal printed here: with a limit of whole
    // seconds, a memo 0.04 seconds over it would print as the limit itself, so it draws no notice.
    // A length that cannot be read draws none either.
    char length[32];
    std::snprintf(length, sizeof length, "%.1f", *seconds);
    emit notice("The memo " + std::filesystem::path(soundPath).filename().string() + " lasts " +
                length + " seconds; the camera keeps its first " +
                std::to_string(sound::kCameraMemoSeconds) + " seconds.");
  }
}

void SoundMemoController::Play() {
  const std::vector<int> rows = selection_->selectedRows();
  if (rows.empty() || namesFocused_) return;
  const int row = selection_->currentRow();
  const window::SelectedFiles& files = selection_->files();
  // The caret can stand on a row outside the selection; Play then does nothing, rather than play a
  // memo of a row that is not selected.
  if (row < 0 || row >= files.size() || std::find(rows.begin(), rows.end(), row) == rows.end() ||
      files.path(row).empty())
    return;
  // A second press stops the sound. The button is turned back at once, without waiting for the
  // player's queued ended signal.
  if (player_->playing()) {
    player_->Stop();
    panel_->SetPlaying(false);
    return;
  }
  if (!player_->Play(files.row(row).soundPath)) {
    // The system's message, and beneath it why, as a conversion's box says.
    app::Message message = app::MakeMessage(std::nullopt, app::message::kSoundPlayError,
                                            std::nullopt, app::BoxStyle::Ok, true, 0);
    message.detail = player_->problem();
    messages_.Show(message);
    return;
  }
  panel_->SetPlaying(true);
  selection_->RepaintRows();
}

}  // namespace conveyor::mainwindow
