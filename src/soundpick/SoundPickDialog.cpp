#include "soundpick/SoundPickDialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "sound/SoundMemo.h"

namespace conveyor::soundpick {

QString PickString(int number) {
  switch (number) {
    case 1:
      return QStringLiteral("KORVI Image Conveyor");
    case 2:
      return QStringLiteral("An error occured while attempting to play this sound file.");
    case 3:
      return QStringLiteral("This sound file format is not supported.");
    default:
      return {};
  }
}

std::optional<std::string> OpenRefusal(const QString& path) {
  // The conversion's own check: what the command line converts, Open takes.
  return sound::MemoProblem(std::filesystem::path(path.toStdString()));
}

QString RefusalSentence(const QString& path, const std::string& reason) {
  return QStringLiteral("The sound file %1 cannot become a memo: %2.")
      .arg(path, QString::fromStdString(reason));
}

QString SettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
         QStringLiteral("/SoundPick.ini");
}

namespace {
constexpr auto kLastFolderKey = QLatin1String("Folders/LastPicked");

bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }
}  // namespace

QString RememberedFolder() {
  return QSettings(SettingsFile(), QSettings::IniFormat).value(kLastFolderKey).toString();
}

void RememberFolder(const QString& folder) {
  QSettings settings(SettingsFile(), QSettings::IniFormat);
  settings.setValue(kLastFolderKey, folder);
}

QString OpeningFolder(const QString& callerFolder) {
  // Conveyor says where the user stands; what SoundPick remembers is for
  // when it says nothing, or names a folder that has gone since.
  if (IsFolder(callerFolder)) return callerFolder;
  const QString remembered = RememberedFolder();
  return IsFolder(remembered) ? remembered : QString();
}

namespace {
// The system's message, and beneath it why.
void Tell(int number, const QString& why) {
  QMessageBox box(QMessageBox::NoIcon, PickString(1), PickString(number), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  if (!why.isEmpty()) box.setInformativeText(why);
  box.exec();
}
}  // namespace

SoundPickDialog::SoundPickDialog(const QString& folder, const DialogTexts& texts, QWidget* parent)
    : QFileDialog(parent), texts_(texts) {
  setOption(QFileDialog::DontUseNativeDialog);
  setFileMode(QFileDialog::ExistingFile);
  setAcceptMode(QFileDialog::AcceptOpen);
  setNameFilter(QStringLiteral("Wave Files (*.wav)"));
  setDefaultSuffix(QStringLiteral("wav"));
  if (const QString opening = OpeningFolder(folder); !opening.isEmpty()) setDirectory(opening);
  if (!texts.ok.isEmpty()) {
    setLabelText(QFileDialog::Accept, texts.ok);
    setWindowTitle(texts.ok);
  }
  if (!texts.cancel.isEmpty()) setLabelText(QFileDialog::Reject, texts.cancel);

  // The file name is chosen in the list; where it would be typed goes the
  // Play button.
  auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* label = findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (name == nullptr || label == nullptr || grid == nullptr) {
    QTimer::singleShot(0, this, &QDialog::reject);  // a dialog without its parts ends as cancelled
    return;
  }
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(name), &row, &column, &rows, &columns);
  label->hide();
  name->hide();
  play_ = new QPushButton(texts.play.isEmpty() ? QStringLiteral("Play Sound") : texts.play, this);
  play_->setObjectName(QStringLiteral("playButton"));
  play_->setEnabled(false);
  grid->addWidget(play_, row, column, rows, columns, Qt::AlignRight);
  // The button follows the selection (the hidden name field no longer does:
  // the dialog fills it only while it is shown).
  const auto follow = [this] { QTimer::singleShot(0, this, &SoundPickDialog::FollowSelection); };
  connect(this, &QFileDialog::currentChanged, this, follow);
  connect(this, &QFileDialog::directoryEntered, this, follow);
  connect(play_, &QPushButton::clicked, this, &SoundPickDialog::OnPlay);
  // The detail view starts with widths guessed from sample texts, which cut
  // long names and dates; each folder read (again on each visit) sets them
  // to fit, and the user may still drag them.
  if (auto* model = findChild<QFileSystemModel*>())
    connect(model, &QFileSystemModel::directoryLoaded, this, &SoundPickDialog::FitColumns);
  connect(this, &SoundPickDialog::playbackEnded, this, &SoundPickDialog::OnPlaybackEnded,
          Qt::QueuedConnection);
}

SoundPickDialog::~SoundPickDialog() = default;  // the player stops any sound

void SoundPickDialog::FollowSelection() {
  if (!idle_ || play_ == nullptr) return;
  const QStringList names = selectedFiles();
  play_->setEnabled(!names.isEmpty() && QFileInfo(names.first()).isFile());
}

void SoundPickDialog::FitColumns() {
  auto* details = findChild<QTreeView*>(QStringLiteral("treeView"));
  if (details == nullptr) return;
  for (int column = 0; column < details->header()->count(); ++column)
    details->resizeColumnToContents(column);
}

QString SoundPickDialog::FindSelectedWaveFile() const {
  if (play_ == nullptr) return {};
  const QStringList names = selectedFiles();
  if (names.isEmpty()) return {};
  QString path = names.first();
  if (!path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive)) path += QStringLiteral(".wav");
  return path;
}

void SoundPickDialog::SetPickerControls(bool enabled) {
  for (auto* view : findChildren<QAbstractItemView*>()) view->setEnabled(enabled);
  for (auto* tool : findChildren<QToolButton*>()) tool->setEnabled(enabled);
  for (auto* combo : findChildren<QComboBox*>()) combo->setEnabled(enabled);
  if (auto* buttons = findChild<QDialogButtonBox*>())
    for (QAbstractButton* b : buttons->buttons()) b->setEnabled(enabled);
  play_->setEnabled(enabled);
  play_->setText(enabled ? (texts_.play.isEmpty() ? QStringLiteral("Play Sound") : texts_.play)
                         : (texts_.stop.isEmpty() ? QStringLiteral("Stop") : texts_.stop));
  idle_ = enabled;
}

void SoundPickDialog::OnPlay() {
  if (!idle_) {
    player_.StopSound();
    return;
  }
  const QString path = FindSelectedWaveFile();
  if (path.isEmpty()) return;
  SetPickerControls(false);
  const int result = player_.Play(path.toStdString(), [this] { emit playbackEnded(); });
  if (result == playback::kPlaying) {
    play_->setEnabled(true);  // it stops the sound now
    return;
  }
  SetPickerControls(true);
  Tell(result == playback::kNotPcm ? 3 : 2, QString::fromStdString(player_.Problem()));
}

void SoundPickDialog::OnPlaybackEnded() {
  SetPickerControls(true);
  FollowSelection();
  if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"))) list->setFocus();
}

void SoundPickDialog::accept() {
  if (!idle_) return;
  const QString path = FindSelectedWaveFile();
  if (path.isEmpty()) return;
  if (const std::optional<std::string> refusal = OpenRefusal(path)) {
    Tell(3, RefusalSentence(path, *refusal));
    return;
  }
  RememberFolder(QFileInfo(path).absolutePath());
  QFileDialog::accept();
}

}  // namespace conveyor::soundpick
