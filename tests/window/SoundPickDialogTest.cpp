// SoundPick's dialog: where it opens (the caller's folder, else the one a
// sound was last picked from), what it remembers, and a detail view whose
// columns show their contents whole. XDG_CONFIG_HOME points into a private
// folder for the whole run, so the remembered folder is the test's own.
#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "../sound/WaveFixture.h"
#include "soundpick/SoundPickDialog.h"

namespace fs = std::filesystem;
namespace pick = conveyor::soundpick;

namespace {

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
  // box is answered. Whether the dialog took it.
  bool Pick(const fs::path& file) {
    pick::SoundPickDialog dialog(Q(file.parent_path()), {});
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog)) return false;
    dialog.selectFile(Q(file));
    QTimer refusal;
    connect(&refusal, &QTimer::timeout, [] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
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
