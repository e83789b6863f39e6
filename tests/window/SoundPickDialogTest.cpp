// SoundPick's dialog: what Open takes (what the command line converts,
// no more and no less) and how it says no, where it opens (the caller's
// folder, else the one a sound was last picked from), what it remembers,
// and a detail view whose columns show their contents whole. XDG_CONFIG_HOME points into a private
// folder for the whole run, so the remembered folder is the test's own.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../sound/WaveFixture.h"
#include "sound/WaveReader.h"
#include "soundpick/SoundPickDialog.h"
#include "support/DeadSocket.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
namespace pick = conveyor::soundpick;

namespace {

// A private pulseaudio started with `modules` (its socket added), named by
// PULSE_SERVER while it lives.
class PrivateServer {
 public:
  explicit PrivateServer(const std::string& modules) {
    const fs::path script = fs::path(dir_.path().toStdString()) / "default.pa";
    socket_ = fs::path(dir_.path().toStdString()) / "native";
    std::ofstream(script) << modules
                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                          << socket_.string() << "\n";
    server_ = std::make_unique<conveyor::test::RunningProgram>(std::vector<std::string>{
        "env", "HOME=" + dir_.path().toStdString(), "XDG_RUNTIME_DIR=" + dir_.path().toStdString(),
        "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--log-level=0", "-F",
        script.string()});
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) QTest::qWait(10);
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + socket_.string()));
  }
  ~PrivateServer() {
    server_.reset();
    qunsetenv("PULSE_SERVER");
  }
  bool up() const { return fs::exists(socket_); }

 private:
  QTemporaryDir dir_;
  fs::path socket_;
  std::unique_ptr<conveyor::test::RunningProgram> server_;
};

void Write(const fs::path& path, const conveyor::test::Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

class SoundPickDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir root_;
  fs::path sounds_, pictures_, other_;

  // Picks `file` in a dialog opened on its folder, as OK does; a refusal's
  // box is answered, its text and the reason beneath kept in `said`.
  // Whether the dialog took it.
  bool Pick(const fs::path& file, QStringList* said = nullptr) {
    pick::SoundPickDialog dialog(Q(file.parent_path()), {});
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return false;
    // Chosen in the list, as a click there does: the list has the focus, and
    // the dialog puts the name in the name field.
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
      if (view->isVisible() && (view->objectName() == QStringLiteral("listView") ||
                                view->objectName() == QStringLiteral("treeView")))
        view->setFocus();
    dialog.selectFile(Q(file));
    QTimer refusal;
    connect(&refusal, &QTimer::timeout, [said] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (said != nullptr) *said << box->windowTitle() << box->text() << box->informativeText();
        box->accept();
      }
    });
    refusal.start(20);
    dialog.accept();
    return dialog.result() == QDialog::Accepted;
  }

 private slots:
  void initTestCase() {
    QVERIFY(root_.isValid());
    const fs::path root = root_.path().toStdString();
    sounds_ = root / "Sounds";
    pictures_ = root / "Pictures";
    other_ = root / "Other";
    for (const auto& folder : {sounds_, pictures_, other_}) fs::create_directories(folder);
    Write(sounds_ / "chime.wav", conveyor::test::Pcm(8000, 1, 8, {128, 200, 56, 128}));
    Write(sounds_ / "adpcm.wav",
          conveyor::test::Riff(
              {conveyor::test::Fmt(2, 1, 8000, 4), conveyor::test::Chunk("data", {0, 0, 0, 0})}));
    Write(other_ / "bell.wav", conveyor::test::Pcm(8000, 1, 8, {128, 140}));
    const auto made = conveyor::test::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-f",
                                                  "lavfi", "-i", "sine=d=0.5", "-c:a", "libopus",
                                                  (sounds_ / "voice.opus").string()});
    QVERIFY2(made.exitCode == 0, made.err.c_str());
  }

  void settingsAreSoundPicksOwn() {
    QCOMPARE(pick::SettingsFile(),
             qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/SoundPick/SoundPick.ini"));
  }

  // Only a sound taken is remembered: not one refused, not a cancel.
  void remembersTheFolderOfTheSoundTaken() {
    QVERIFY(!QFile::exists(pick::SettingsFile()));
    QCOMPARE(pick::RememberedFolder(), QString());

    QVERIFY(!Pick(sounds_ / "adpcm.wav"));
    QCOMPARE(pick::RememberedFolder(), QString());

    QVERIFY(Pick(sounds_ / "chime.wav"));
    QCOMPARE(pick::RememberedFolder(), Q(sounds_));
    QVERIFY(QFile::exists(pick::SettingsFile()));

    {  // Browsed elsewhere and cancelled: still the folder of the last pick.
      pick::SoundPickDialog dialog(QString(), {});
      dialog.setDirectory(Q(other_));
      dialog.reject();
    }
    QCOMPARE(pick::RememberedFolder(), Q(sounds_));

    QVERIFY(Pick(other_ / "bell.wav"));
    QCOMPARE(pick::RememberedFolder(), Q(other_));
    pick::RememberFolder(Q(sounds_));
  }

  // The name field is shown beside Play; what is typed there is opened by
  // Enter as Open opens a choice: a name against the folder shown, with or
  // without ".wav", a path, "~"; a folder typed is entered; a name that is
  // no sound, or none, keeps the dialog open.
  void aTypedNameOpensWithEnter_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("opened");      // the file taken; empty: none
    QTest::addColumn<QString>("shownAfter");  // the folder shown afterwards
    QTest::addColumn<bool>("playable");       // Play enabled by the text alone
    const QString sounds = Q(sounds_), other = Q(other_);
    QTest::newRow("a name") << "chime.wav" << sounds + "/chime.wav" << sounds << true;
    QTest::newRow("a name without .wav") << "chime" << sounds + "/chime.wav" << sounds << true;
    QTest::newRow("a full path elsewhere")
        << other + "/bell.wav" << other + "/bell.wav" << sounds << true;
    QTest::newRow("a relative path") << "../Other/bell" << other + "/bell.wav" << sounds << true;
    QTest::newRow("a folder is entered") << "../Other"
                                         << "" << other << false;
    QTest::newRow("a compressed sound's name")
        << "voice.opus" << sounds + "/voice.opus" << sounds << true;
    QTest::newRow("a compressed sound's name without its ending is a WAVE's")
        << "voice"
        << "" << sounds << false;
    QTest::newRow("a missing name") << "nothing.wav"
                                    << "" << sounds << false;
    QTest::newRow("a sound it refuses") << "adpcm.wav"
                                        << "" << sounds << true;
  }
  void aTypedNameOpensWithEnter() {
    QFETCH(QString, typed);
    QFETCH(QString, opened);
    QFETCH(QString, shownAfter);
    QFETCH(bool, playable);
    pick::SoundPickDialog dialog(Q(sounds_), {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    QVERIFY(name->isVisible());
    QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->isVisible());
    QVERIFY(dialog.playButton()->isVisible());
    name->setFocus();
    name->setText(typed);
    QTRY_COMPARE(dialog.playButton()->isEnabled(), playable);
    QTimer boxes;  // a refusal's box is answered
    connect(&boxes, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    boxes.start(20);
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(dialog.result() == QDialog::Accepted, !opened.isEmpty());
    QCOMPARE(dialog.isVisible(), opened.isEmpty());
    QCOMPARE(dialog.chosen(), opened);
    QCOMPARE(dialog.directory().absolutePath(), shownAfter);
    pick::RememberFolder(Q(sounds_));
  }

  // Opened over another window that has the keys, the dialog takes them.
  void activeWhenItOpens() {
    QWidget before;
    before.show();
    before.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &before);
    pick::SoundPickDialog dialog(Q(sounds_), {});
    dialog.show();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&dialog));
    QVERIFY(dialog.isAncestorOf(QApplication::focusWidget()));
  }

  // The title says what is chosen, whatever the window calls its button:
  // in a task list the dialog stands alone.
  void theTitleSaysWhatIsChosen() {
    pick::SoundPickDialog dialog(Q(sounds_), {QStringLiteral("Open"), QStringLiteral("Cancel"),
                                              QStringLiteral("Play"), QStringLiteral("Stop")});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Choose a sound memo"));
    QCOMPARE(dialog.labelText(QFileDialog::Accept), QStringLiteral("Open"));
  }

  void opensWhereTheCallerSaysElseWhereLeft_data() {
    QTest::addColumn<QString>("caller");      // as the shared record brings it
    QTest::addColumn<QString>("remembered");  // stored before the dialog opens
    QTest::addColumn<QString>("expected");    // empty: the dialog's own choice
    const QString sounds = Q(sounds_), pictures = Q(pictures_);
    const QString gone = Q(fs::path(root_.path().toStdString()) / "Gone");
    QTest::newRow("the caller's folder wins") << pictures << sounds << pictures;
    QTest::newRow("no folder from the caller") << "" << sounds << sounds;
    QTest::newRow("the caller's folder is gone") << gone << sounds << sounds;
    QTest::newRow("the remembered folder is gone") << "" << gone << "";
    QTest::newRow("both gone") << gone << gone << "";
    QTest::newRow("nothing remembered") << ""
                                        << ""
                                        << "";
  }
  void opensWhereTheCallerSaysElseWhereLeft() {
    QFETCH(QString, caller);
    QFETCH(QString, remembered);
    QFETCH(QString, expected);
    pick::RememberFolder(remembered);
    QCOMPARE(pick::OpeningFolder(caller), expected);

    pick::SoundPickDialog dialog(caller, {});
    const QString opened = dialog.directory().absolutePath();
    if (!expected.isEmpty())
      QCOMPARE(opened, expected);
    else
      QVERIFY2(QFileInfo(opened).isDir(), qPrintable(opened));  // never a folder that is gone
    pick::RememberFolder(Q(sounds_));
  }

  // Qt's detail view guesses its widths from sample texts; a long name or
  // a date in the user's format is then cut short.
  void detailColumnsFitTheirContents() {
    const fs::path folder = fs::path(root_.path().toStdString()) / "Long";
    fs::create_directories(folder);
    const std::string longName =
        "a sound with a rather long name, longer than the view first allows.wav";
    Write(folder / longName, conveyor::test::Pcm(8000, 1, 8, {128}));
    Write(folder / "b.wav", conveyor::test::Pcm(8000, 1, 8, {128}));

    const auto fits = [&](const QTreeView& details) {
      const QHeaderView* header = details.header();
      if (header->sectionSize(0) <=
          details.fontMetrics().horizontalAdvance(QString::fromStdString(longName)))
        return false;
      const auto& view = static_cast<const QAbstractItemView&>(details);
      for (int column = 0; column < header->count(); ++column)
        if (header->sectionSize(column) <
            std::max(view.sizeHintForColumn(column), header->sectionSizeHint(column)))
          return false;
      return true;
    };

    for (const auto mode : {QFileDialog::Detail, QFileDialog::List}) {
      pick::SoundPickDialog dialog(Q(folder), {});
      dialog.setViewMode(mode);
      dialog.resize(900, 500);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
      QVERIFY(details != nullptr);
      const auto* model = qobject_cast<QFileSystemModel*>(details->model());
      QVERIFY(model != nullptr);
      QTRY_COMPARE(model->rowCount(model->index(Q(folder))), 2);
      // Checked on the view the user switches to, whichever was first shown.
      dialog.setViewMode(QFileDialog::Detail);
      QTRY_VERIFY(fits(*details));

      // Into a folder of short names, and Back to one read before.
      dialog.setDirectory(Q(other_));
      QTRY_COMPARE(model->rowCount(model->index(Q(other_))), 1);
      QTest::qWait(50);
      auto* back = dialog.findChild<QToolButton*>(QStringLiteral("backButton"));
      QVERIFY(back != nullptr && back->isEnabled());
      back->click();
      QCOMPARE(dialog.directory().absolutePath(), Q(folder));
      QTRY_VERIFY(fits(*details));
    }
  }

  // Open takes every memo the command line converts and refuses the rest
  // with the command line's reason under the system's message. sox, an
  // independent program, makes the memos; the real command line is asked
  // about each as well.
  void openTakesWhatTheCommandLineConverts_data() {
    QTest::addColumn<QStringList>("sox");  // output options, then effects; empty: `made` below
    QTest::addColumn<QString>("reason");   // empty: taken
    const QStringList tone = {"synth", "0.3", "sine", "440"};
    const auto sox = [&](const QStringList& options) { return options + QStringList{"-"} + tone; };
    QTest::newRow("16-bit") << sox({"-b", "16"}) << "";
    QTest::newRow("8-bit") << sox({"-b", "8", "-e", "unsigned-integer"}) << "";
    QTest::newRow("24-bit") << sox({"-b", "24"}) << "";
    QTest::newRow("32-bit integer") << sox({"-b", "32", "-e", "signed-integer"}) << "";
    QTest::newRow("32-bit floating point") << sox({"-b", "32", "-e", "floating-point"}) << "";
    QTest::newRow("extensible, six channels") << sox({"-b", "16", "-c", "6"}) << "";
    QTest::newRow("A-law") << sox({"-e", "a-law"}) << "its samples are A-law, not plain PCM";
    QTest::newRow("mu-law") << sox({"-e", "mu-law"}) << "its samples are mu-law, not plain PCM";
    QTest::newRow("IMA ADPCM") << sox({"-e", "ima-adpcm"})
                               << "its samples are IMA ADPCM, not plain PCM";
    QTest::newRow("Microsoft ADPCM")
        << sox({"-e", "ms-adpcm"}) << "its samples are Microsoft ADPCM, not plain PCM";
    // Cut short in its samples, what is there is a memo; cut in its header,
    // there is none.
    QTest::newRow("truncated in the samples") << QStringList{"cut:1000"} << "";
    QTest::newRow("truncated in the header")
        << QStringList{"cut:30"} << "it has no \"fmt \" or no \"data\" chunk, so it holds no sound";
    QTest::newRow("not a WAVE")
        << QStringList{"text"}
        << "it is not a WAVE file, nor an M4A, MP4, 3GP, Ogg, MP3, FLAC or AMR sound";
    QTest::newRow("AIFF") << QStringList{"aiff"}
                          << "it is an AIFF file; memos are made from WAVE files";
    // Compressed kinds, told by content (the file is still named memo.wav).
    QTest::newRow("AAC in M4A") << QStringList{"ffmpeg", "-c:a", "aac", "-f", "mp4"} << "";
    QTest::newRow("Opus in Ogg") << QStringList{"ffmpeg", "-c:a", "libopus", "-f", "ogg"} << "";
    QTest::newRow("MP3") << QStringList{"ffmpeg", "-c:a", "libmp3lame", "-f", "mp3"} << "";
    QTest::newRow("FLAC") << QStringList{"ffmpeg", "-c:a", "flac", "-f", "flac"} << "";
    QTest::newRow("M4A cut short") << QStringList{"ffmpeg-cut", "-c:a", "aac", "-f", "mp4"}
                                   << "its sound is cut short or corrupt";
  }
  void openTakesWhatTheCommandLineConverts() {
    QFETCH(QStringList, sox);
    QFETCH(QString, reason);
    const fs::path folder =
        fs::path(root_.path().toStdString()) / "Kinds" / QTest::currentDataTag();
    fs::create_directories(folder);
    const fs::path memo = folder / "memo.wav";
    const auto make = [](const std::vector<std::string>& argv) {
      const auto made = conveyor::test::RunProgram(argv);
      QVERIFY2(made.exitCode == 0, made.err.c_str());
    };
    const std::string wave = memo.string();
    if (sox.size() == 1 && sox[0].startsWith(QStringLiteral("cut:"))) {
      make({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wave, "synth", "1", "sine", "440"});
      fs::resize_file(memo, sox[0].mid(4).toULongLong());
    } else if (sox[0] == QStringLiteral("ffmpeg") || sox[0] == QStringLiteral("ffmpeg-cut")) {
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel",
                                       "error",  "-y",       "-f",
                                       "lavfi",  "-i",       "sine=frequency=440:d=1"};
      for (const QString& a : sox.mid(1)) argv.push_back(a.toStdString());
      argv.push_back(wave);
      make(argv);
      if (sox[0] == QStringLiteral("ffmpeg-cut")) fs::resize_file(memo, fs::file_size(memo) / 2);
    } else if (sox == QStringList{"text"}) {
      Write(memo, {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd'});
    } else if (sox == QStringList{"aiff"}) {
      const std::string aiff = (folder / "memo.aiff").string();
      make({"sox", "-n", "-r", "8000", "-c", "1", aiff, "synth", "0.3", "sine", "440"});
      fs::rename(aiff, memo);
    } else {
      std::vector<std::string> argv = {"sox", "-n", "-r", "8000"};
      for (const QString& a : sox)
        argv.push_back(a == QStringLiteral("-") ? wave : a.toStdString());
      make(argv);
    }

    QCOMPARE(pick::OpenRefusal(Q(memo)).value_or(""), reason.toStdString());
    QStringList said;
    QCOMPARE(Pick(memo, &said), reason.isEmpty());
    if (reason.isEmpty()) {
      QCOMPARE(said, QStringList());
    } else {
      QCOMPARE(said, (QStringList{
                         "KORVI Image Conveyor", "This sound file format is not supported.",
                         "The sound file " + Q(memo) + " cannot become a memo: " + reason + "."}));
    }

    // The command line, on the same memo: converted exactly when Open took
    // it, and refused for the same reason.
    const fs::path out = folder / "card";
    const auto run = conveyor::test::RunProgram(
        {CONVEYOR_EXE, "convert", "--to", out.string(),
         std::string(CONVEYOR_SOURCE_DIR) + "/examples/sunset.jpg=" + wave});
    QCOMPARE(fs::exists(out / "Krvi0001.wav"), reason.isEmpty());
    QCOMPARE(run.exitCode, reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty())
      QVERIFY2(run.err.find(reason.toStdString()) != std::string::npos, run.err.c_str());
  }

  // Play that fails says so with the system's message and, beneath it, why:
  // the sound server's own words when it is gone, the file's fault when the
  // file is at fault. The controls are back for another try.
  void aFailedPlaySaysWhy_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no sound server") << "chime.wav" << pick::PickString(2)
                                     << "The sound server cannot be reached: Connection refused.";
    QTest::newRow("not PCM") << "adpcm.wav" << pick::PickString(3)
                             << "The sound file " + Q(sounds_ / "adpcm.wav") +
                                    " cannot be played: its samples are Microsoft ADPCM, not "
                                    "plain PCM.";
  }
  void aFailedPlaySaysWhy() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    // A socket that nobody answers on any more, as a server that was killed
    // leaves it.
    const fs::path dead = fs::path(root_.path().toStdString()) / "dead-server";
    if (!fs::exists(dead)) QVERIFY(conveyor::test::MakeDeadSocket(dead));
    qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + dead.string()));

    pick::SoundPickDialog dialog(Q(sounds_), {});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The view shown (the list or the detail view), as a click would choose.
    auto* list = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    if (list == nullptr || !list->isVisible())
      list = dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    QVERIFY(list != nullptr && list->isVisible());
    QModelIndex row;
    QTRY_VERIFY((row =
                     [&] {
                       for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
                         if (const QModelIndex i = list->model()->index(r, 0, list->rootIndex());
                             i.data().toString() == file)
                           return i;
                       return QModelIndex();
                     }())
                    .isValid());
    list->selectionModel()->setCurrentIndex(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTRY_VERIFY(dialog.playButton()->isEnabled());
    QStringList said;
    QTimer box;
    connect(&box, &QTimer::timeout, [&said] {
      if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        said << shown->windowTitle() << shown->text() << shown->informativeText();
        shown->accept();
      }
    });
    box.start(20);
    dialog.playButton()->click();
    QCOMPARE(said, (QStringList{pick::PickString(1), message, reason}));
    QVERIFY(dialog.idle());
    QVERIFY(dialog.playButton()->isEnabled());
    QCOMPARE(dialog.playButton()->text(), QStringLiteral("Play Sound"));
  }

  // Record, on a private sound server whose default input is the monitor of
  // a sink a tone is played into: the level and the seconds left follow
  // it, Escape ends it (as Stop does) and keeps the dialog, the recording is saved under the lowest
  // free memoNNNN.wav of the folder shown, selected and played back, and Open takes it.
  void recordMakesAMemoInTheFolderShown() {
    PrivateServer server(
        "load-module module-null-sink sink_name=room norewinds=1\n"
        "set-default-source room.monitor\n"
        "load-module module-null-sink sink_name=speaker norewinds=1\n"
        "set-default-sink speaker\n");
    QVERIFY(server.up());
    const fs::path folder = fs::path(root_.path().toStdString()) / "Recorded";
    fs::create_directories(folder);
    Write(folder / "memo0001.wav", conveyor::test::Pcm(8000, 1, 8, {128, 130}));
    const std::string tone = (folder.parent_path() / "tone.wav").string();
    QCOMPARE(conveyor::test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", tone, "synth", "5",
                                         "sine", "500", "vol", "0.8"})
                 .exitCode,
             0);
    conveyor::test::RunningProgram player({"paplay", "-d", "room", tone});

    pick::SoundPickDialog dialog(Q(folder), {});
    QSignalSpy saved(&dialog, &pick::SoundPickDialog::recordingSaved);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY(dialog.recordButton()->isEnabled());
    QVERIFY(dialog.recordingLabel()->text().contains(QStringLiteral("up to 10 seconds")));
    dialog.recordButton()->click();
    QCOMPARE(dialog.recordButton()->text(), QStringLiteral("Stop"));
    QVERIFY(!dialog.playButton()->isEnabled());
    QTRY_VERIFY2(dialog.levelBar()->value() > 40, qPrintable(dialog.recordingLabel()->text()));
    QTRY_VERIFY(dialog.recordingLabel()->text().startsWith(QStringLiteral("Recording: 9.")));
    QVERIFY(dialog.recordingLabel()->text().endsWith(QStringLiteral(" seconds left.")));
    QTest::qWait(800);
    QTest::keyClick(&dialog, Qt::Key_Escape);  // ends the recording, not the dialog
    QTRY_COMPARE(saved.count(), 1);
    QVERIFY(dialog.isVisible());
    const QString path = saved.at(0).at(0).toString();
    QCOMPARE(path, Q(folder / "memo0002.wav"));
    QVERIFY(dialog.recordingLabel()->text().endsWith(QStringLiteral("as memo0002.wav.")));
    // Played back at once: the controls wait for its end.
    QVERIFY(!dialog.idle());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.idle(), 5000);
    QCOMPARE(dialog.recordButton()->text(), QStringLiteral("Record"));
    // The tone, as the camera's memo format holds it.
    const auto bytes = conveyor::test::ReadFileBytes(folder / "memo0002.wav");
    const auto chunks = conveyor::sound::FindWaveChunks(bytes);
    QVERIFY(chunks.has_value());
    QCOMPARE(chunks->format.sampleRate, 8000u);
    QCOMPARE(chunks->format.bitsPerSample, static_cast<std::uint16_t>(8));
    QVERIFY(chunks->dataLength > 4000 && chunks->dataLength < 16000);
    int loud = 0;
    for (std::size_t i = 0; i < chunks->dataLength; ++i)
      if (std::abs(bytes[chunks->dataOffset + i] - 128) > 40) ++loud;
    QVERIFY2(loud > static_cast<int>(chunks->dataLength) / 4, "the tone was recorded");
    dialog.accept();
    QCOMPARE(dialog.chosen(), path);
    pick::RememberFolder(Q(sounds_));
  }

  // No input, or no server: Record is off and the words say why.
  void recordIsOffWithoutAnInput_data() {
    QTest::addColumn<QString>("modules");  // empty: no server at all
    QTest::addColumn<QString>("said");
    QTest::newRow("a server with no source") << ""
                                             << "The sound server has no input to record from";
    QTest::newRow("no server") << "none"
                               << "The sound server cannot be reached: ";
  }
  void recordIsOffWithoutAnInput() {
    QFETCH(QString, modules);
    QFETCH(QString, said);
    std::unique_ptr<PrivateServer> server;
    if (modules.isEmpty()) {
      server = std::make_unique<PrivateServer>("");
      QVERIFY(server->up());
    } else {
      const fs::path dead = fs::path(root_.path().toStdString()) / "dead-server";
      if (!fs::exists(dead)) QVERIFY(conveyor::test::MakeDeadSocket(dead));
      qputenv("PULSE_SERVER", QByteArray::fromStdString("unix:" + dead.string()));
    }
    pick::SoundPickDialog dialog(Q(sounds_), {});
    QSignalSpy checked(&dialog, &pick::SoundPickDialog::inputChecked);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_COMPARE(checked.count(), 1);
    QVERIFY(!dialog.recordButton()->isEnabled());
    QVERIFY2(dialog.recordingLabel()->text().startsWith(said),
             qPrintable(dialog.recordingLabel()->text()));
    QVERIFY(dialog.recordingLabel()->text().endsWith(QStringLiteral("Nothing can be recorded.")));
    // Choosing a sound still works, and still leaves Record off.
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("chime.wav"));
    QTRY_VERIFY(dialog.playButton()->isEnabled());
    QVERIFY(!dialog.recordButton()->isEnabled());
  }
};

int main(int argc, char** argv) {
  // Before anything reads them: the user's own settings stay untouched.
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication::setApplicationName(QStringLiteral("SoundPick"));
  QApplication app(argc, argv);
  SoundPickDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SoundPickDialogTest.moc"
