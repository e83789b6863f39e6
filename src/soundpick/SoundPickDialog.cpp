#include "soundpick/SoundPickDialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>

#include "sound/RecordedMemo.h"
#include "sound/SoundMemo.h"

namespace conveyor::soundpick {

// Number 1 is the title Tell gives its boxes, 2 and 3 are messages; other numbers give a null
// string.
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
  // A key that was never written reads as an invalid QVariant, which toString turns into an empty
  // string.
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
  // The WAVE entry as it always was; memos are also made from the
  // compressed kinds beside it (told by content, so a name only lists them).
  setNameFilters({QStringLiteral("Wave Files (*.wav)"),
                  QStringLiteral("Sound Files (*.m4a *.mp4 *.3gp *.aac *.ogg *.oga *.opus "
                                 "*.mp3 *.flac *.amr *.awb)")});
  setDefaultSuffix(QStringLiteral("wav"));
  if (const QString opening = OpeningFolder(folder); !opening.isEmpty()) setDirectory(opening);
  // The title says what is chosen: the dialog stands alone in task lists.
  setWindowTitle(QStringLiteral("Choose a sound memo"));
  if (!texts.ok.isEmpty()) setLabelText(QFileDialog::Accept, texts.ok);
  if (!texts.cancel.isEmpty()) setLabelText(QFileDialog::Reject, texts.cancel);

  // A name or a path may be typed as well as chosen in the list; Play sits
  // at the end of the name's row.
  auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  auto* label = findChild<QLabel*>(QStringLiteral("fileNameLabel"));
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (name == nullptr || label == nullptr || grid == nullptr) {
    QTimer::singleShot(0, this, &QDialog::reject);  // a dialog without its parts ends as cancelled
    return;
  }
  name_ = name;
  label->show();
  name->show();
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(grid->indexOf(name), &row, &column, &rows, &columns);
  // The name field gives up the room its row has right of it to Play.
  grid->removeWidget(name);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(name, 1);
  play_ = new QPushButton(texts.play.isEmpty() ? QStringLiteral("Play Sound") : texts.play, this);
  play_->setObjectName(QStringLiteral("playButton"));
  play_->setEnabled(false);
  nameRow->addWidget(play_);
  record_ = new QPushButton(QStringLiteral("Record"), this);
  record_->setObjectName(QStringLiteral("recordButton"));
  record_->setEnabled(false);  // until the server is found to have an input
  nameRow->addWidget(record_);
  grid->addLayout(nameRow, row, column, rows, columns);
  // Under the name's row: the recording's level and the seconds left, or
  // why nothing can be recorded.
  auto* recordingRow = new QHBoxLayout;
  level_ = new QProgressBar(this);
  level_->setObjectName(QStringLiteral("recordingLevel"));
  level_->setRange(0, 100);
  level_->setValue(0);
  level_->setTextVisible(false);
  level_->setMaximumWidth(160);
  level_->setAccessibleName(QStringLiteral("Recording level"));
  recordingText_ = new QLabel(QStringLiteral("Looking for a sound input..."), this);
  recordingText_->setObjectName(QStringLiteral("recordingText"));
  recordingText_->setWordWrap(true);
  recordingRow->addWidget(level_);
  recordingRow->addWidget(recordingText_, 1);
  grid->addLayout(recordingRow, grid->rowCount(), column, 1, columns);
  connect(record_, &QPushButton::clicked, this, &SoundPickDialog::OnRecord);
  connect(this, &SoundPickDialog::recordingProgress, this, &SoundPickDialog::OnRecordingProgress,
          Qt::QueuedConnection);
  connect(this, &SoundPickDialog::recordingEnded, this, &SoundPickDialog::OnRecordingEnded,
          Qt::QueuedConnection);
  // Asking the server may take a moment (3 s at most): the dialog opens
  // meanwhile.
  auto* check = new QFutureWatcher<std::string>(this);
  connect(check, &QFutureWatcher<std::string>::finished, this, [this, check] {
    const std::string problem = check->result();
    canRecord_ = problem.empty();
    if (!recording_) record_->setEnabled(idle_ && canRecord_);
    SayRecording(canRecord_ ? QStringLiteral("Record makes a memo of up to %1 seconds.")
                                  .arg(sound::kCameraMemoSeconds)
                            : QString::fromStdString(problem) +
                                  QStringLiteral(" Nothing can be recorded."));
    check->deleteLater();
    emit inputChecked();
  });
  check->setFuture(QtConcurrent::run(&playback::SoundRecorder::InputProblem));
  const auto follow = [this] { QTimer::singleShot(0, this, &SoundPickDialog::FollowSelection); };
  connect(this, &QFileDialog::currentChanged, this, follow);
  connect(this, &QFileDialog::directoryEntered, this, follow);
  connect(name, &QLineEdit::textChanged, this, follow);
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

void SoundPickDialog::showEvent(QShowEvent* event) {
  QFileDialog::showEvent(event);
  // After the platform has mapped the window.
  QTimer::singleShot(0, this, [this] {
    raise();
    activateWindow();
  });
}

void SoundPickDialog::FollowSelection() {
  if (!idle_ || play_ == nullptr) return;
  const QString path = FindSelectedWaveFile();
  play_->setEnabled(!path.isEmpty() && QFileInfo(path).isFile());
}

QString SoundPickDialog::TypedPath() const {
  if (name_ == nullptr) return {};
  const QString typed = name_->text().trimmed();
  if (typed.isEmpty()) return {};
  const QString expanded = typed == QStringLiteral("~") || typed.startsWith(QStringLiteral("~/"))
                               ? QDir::homePath() + typed.mid(1)
                               : typed;
  return QDir::cleanPath(directory().absoluteFilePath(expanded));
}

void SoundPickDialog::FitColumns() {
  auto* details = findChild<QTreeView*>(QStringLiteral("treeView"));
  if (details == nullptr) return;
  for (int column = 0; column < details->header()->count(); ++column)
    details->resizeColumnToContents(column);
}

QString SoundPickDialog::FindSelectedWaveFile() const {
  if (play_ == nullptr) return {};
  // What is typed is what Open takes, as the list's choice puts its name
  // there too; a typed name is read against the folder shown.
  QString path = TypedPath();
  if (path.isEmpty()) {
    const QStringList names = selectedFiles();
    if (names.isEmpty()) return {};
    path = names.first();
  }
  if (QFileInfo(path).isDir()) return {};
  // A file of that name is taken as it is (a compressed sound's name need
  // not end in .wav); else the name is a WAVE's without its ending.
  if (!path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive) && !QFileInfo(path).isFile())
    path += QStringLiteral(".wav");
  return path;
}

void SoundPickDialog::SetPickerControls(bool enabled) {
  for (auto* view : findChildren<QAbstractItemView*>()) view->setEnabled(enabled);
  for (auto* tool : findChildren<QToolButton*>()) tool->setEnabled(enabled);
  for (auto* combo : findChildren<QComboBox*>()) combo->setEnabled(enabled);
  if (auto* buttons = findChild<QDialogButtonBox*>())
    for (QAbstractButton* b : buttons->buttons()) b->setEnabled(enabled);
  play_->setEnabled(enabled);
  record_->setEnabled(enabled && canRecord_);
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
  // This order matters: FollowSelection returns at once while idle_ is false, and it corrects the
  // button, which SetPickerControls enables whatever is selected.
  SetPickerControls(true);
  FollowSelection();
  if (auto* list = findChild<QAbstractItemView*>(QStringLiteral("listView"))) list->setFocus();
}

void SoundPickDialog::SayRecording(const QString& text) {
  recordingText_->setText(text);
  recordingText_->setAccessibleName(text);
}

void SoundPickDialog::OnRecord() {
  if (recording_) {
    recorder_.Stop();
    return;
  }
  if (!idle_ || !canRecord_) return;
  SetPickerControls(false);
  play_->setEnabled(false);  // and it keeps its own text: Record is the stop now
  play_->setText(texts_.play.isEmpty() ? QStringLiteral("Play Sound") : texts_.play);
  const bool started = recorder_.Start(
      sound::kCameraMemoSeconds,
      [this](double seconds, int level) { emit recordingProgress(seconds, level); },
      [this] { emit recordingEnded(); });
  if (!started) {
    SetPickerControls(true);
    FollowSelection();
    Tell(2, QString::fromStdString(recorder_.Problem()));
    SayRecording(QString::fromStdString(recorder_.Problem()));
    return;
  }
  recording_ = true;
  record_->setText(texts_.stop.isEmpty() ? QStringLiteral("Stop") : texts_.stop);
  record_->setEnabled(true);  // it stops the recording now
  OnRecordingProgress(0, 0);
}

void SoundPickDialog::OnRecordingProgress(double seconds, int level) {
  if (!recording_) return;
  level_->setValue(level);
  const double left = std::max(0.0, sound::kCameraMemoSeconds - seconds);
  SayRecording(QStringLiteral("Recording: %1 seconds left.").arg(left, 0, 'f', 1));
}

void SoundPickDialog::OnRecordingEnded() {
  recording_ = false;
  record_->setText(QStringLiteral("Record"));
  level_->setValue(0);
  SetPickerControls(true);
  const std::vector<std::uint8_t> samples = recorder_.Samples();
  if (samples.empty()) {
    SayRecording(QStringLiteral("Nothing was recorded."));
    FollowSelection();
    emit recordingSaved(QString());
    return;
  }
  const QString folder = directory().absolutePath();
  const auto saved = sound::SaveRecording(folder.toStdString(), samples);
  if (!saved) {
    const QString why = QStringLiteral("The recording could not be saved in %1: %2.")
                            .arg(folder, QString::fromLocal8Bit(std::strerror(saved.error())));
    SayRecording(why);
    Tell(2, why);
    FollowSelection();
    emit recordingSaved(QString());
    return;
  }
  const QString path = QString::fromStdString(saved->string());
  SayRecording(QStringLiteral("Recorded %1 seconds as %2.")
                   .arg(static_cast<double>(samples.size()) / sound::kMemoRate, 0, 'f', 1)
                   .arg(QFileInfo(path).fileName()));
  // Selected, as a click in the list would, then heard.
  selectFile(path);
  if (name_ != nullptr) name_->setText(QFileInfo(path).fileName());
  emit recordingSaved(path);
  FollowSelection();
  if (play_->isEnabled()) OnPlay();
}

void SoundPickDialog::reject() {
  if (recording_) {
    recorder_.Stop();
    return;
  }
  QFileDialog::reject();
}

void SoundPickDialog::accept() {
  if (!idle_ || recording_) return;
  // A folder typed is opened, as the list opens one.
  if (const QString typed = TypedPath(); !typed.isEmpty() && QFileInfo(typed).isDir()) {
    setDirectory(typed);
    name_->clear();
    return;
  }
  const QString path = FindSelectedWaveFile();
  if (path.isEmpty()) return;
  if (const std::optional<std::string> refusal = OpenRefusal(path)) {
    Tell(3, RefusalSentence(path, *refusal));
    return;
  }
  RememberFolder(QFileInfo(path).absolutePath());
  chosen_ = path;
  QDialog::accept();
}

}  // namespace conveyor::soundpick
