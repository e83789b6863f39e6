// The batch controller on its own: it converts on a worker, reports by
// signal, asks its questions on the window's thread, and an abandoned batch
// ends without the event loop turning (as when the program is told to quit).
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/IniProfile.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "mainwindow/batch/BatchController.h"
#include "support/TempDir.h"

using conveyor::convert::BatchResult;
using conveyor::convert::SelectedFileEntry;
using conveyor::mainwindow::BatchController;
namespace fs = std::filesystem;

namespace {

void WritePhoto(const fs::path& path, int width, int height) {
  conveyor::imaging::Picture p = conveyor::imaging::CreatePicture(width, height, 0x00406080);
  for (std::size_t i = 0; i < p.bgr.size(); ++i) p.bgr[i] = static_cast<std::uint8_t>(i * 7);
  QVERIFY(
      conveyor::formats::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 90));
}

std::vector<SelectedFileEntry> Entries(const std::vector<fs::path>& paths) {
  std::vector<SelectedFileEntry> entries;
  for (const auto& path : paths) entries.push_back({path, conveyor::convert::kTag640x480, {}, {}});
  return entries;
}

// A fresh profile's settings, converting into `folder`.
conveyor::app::AppSettings Into(const fs::path& folder) {
  conveyor::app::AppSettings settings =
      conveyor::app::LoadSettings(conveyor::app::IniProfile{}, conveyor::app::CurrentEnvironment());
  settings.PathSave = settings.TwainPath = folder.string() + "/";
  return settings;
}

std::size_t FilesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

// Pictures in a folder ("a.jpg", "b.jpg", "broken.jpg"), an empty "out"
// folder, and a controller whose boxes go over a window of their own.
struct Bench {
  conveyor::test::TempDir dir;
  QWidget window;
  conveyor::app::QtMessageSink messages{&window};
  BatchController batch{&window, messages};
  QSignalSpy finished{&batch, &BatchController::finished};

  Bench() {
    fs::create_directory(dir / "out");
    WritePhoto(dir / "a.jpg", 800, 600);
    WritePhoto(dir / "b.jpg", 320, 200);
    std::ofstream(dir / "broken.jpg") << "not a picture";
  }
  bool Start(const std::vector<const char*>& names) {
    std::vector<fs::path> paths;
    for (const char* name : names) paths.push_back(dir / name);
    return batch.Start(Entries(paths), Into(dir / "out"));
  }
  BatchResult Result() const { return finished.at(0).at(0).value<BatchResult>(); }
};

}  // namespace

class BatchControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void ConvertsAndReportsBySignal() {
    Bench b;
    QSignalSpy progress(&b.batch, &BatchController::progress);
    QVERIFY(b.Start({"a.jpg", "b.jpg"}));
    QVERIFY(b.batch.running());
    QVERIFY(!b.Start({"a.jpg"}));  // one at a time
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(b.finished.count(), 1);
    QCOMPARE(b.Result().converted, 2);
    QCOMPARE(b.Result().failed, 0);
    QVERIFY(!b.batch.running());
    QVERIFY(!progress.isEmpty());
    for (const auto& args : progress) QVERIFY(args.at(0).toInt() >= 0 && args.at(0).toInt() <= 100);
    QVERIFY(fs::exists(b.dir / "out" / "Krvi0002.jpg"));
  }

  // A picture that fails asks on the window's thread; OK goes on.
  void AsksOnTheWindowsThread() {
    Bench b;
    QString asked;
    QTimer::singleShot(50, [&] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      asked = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(b.Start({"broken.jpg", "a.jpg"}));
    QVERIFY(b.finished.wait(30000));
    QVERIFY(asked.contains(QStringLiteral("The convert file can not be created.")));
    QCOMPARE(b.Result().converted, 1);
    QCOMPARE(b.Result().failed, 1);
  }

  // Told to quit while a question waits for a window that no longer turns:
  // the batch is refused its answer, stops, removes its pictures and is
  // reported finished, all without the event loop.
  void AnAbandonedBatchEndsWithoutTheEventLoop() {
    Bench b;
    QVERIFY(b.Start({"a.jpg", "broken.jpg", "b.jpg"}));
    // No event is processed from here on: the question stays queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    b.batch.Abandon();
    b.batch.Finish();
    QCOMPARE(b.finished.count(), 1);
    QVERIFY(!b.batch.running());
    QVERIFY(b.Result().cancelled);
    QCOMPARE(FilesIn(b.dir / "out"), std::size_t{0});
    // The queued question, when the loop turns again, shows no box.
    QTest::qWait(100);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qRegisterMetaType<BatchResult>();
  qRegisterMetaType<conveyor::app::AppSettings>();
  BatchControllerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "BatchControllerTest.moc"
