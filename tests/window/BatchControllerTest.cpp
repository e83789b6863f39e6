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

}  // namespace

class BatchControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void ConvertsAndReportsBySignal() {
    conveyor::test::TempDir dir;
    fs::create_directory(dir / "out");
    WritePhoto(dir / "a.jpg", 800, 600);
    WritePhoto(dir / "b.jpg", 320, 200);
    QWidget window;
    conveyor::app::QtMessageSink messages(&window);
    BatchController batch(&window, messages);
    QSignalSpy progress(&batch, &BatchController::progress);
    QSignalSpy finished(&batch, &BatchController::finished);
    QVERIFY(batch.Start(Entries({dir / "a.jpg", dir / "b.jpg"}), Into(dir / "out")));
    QVERIFY(batch.running());
    QVERIFY(!batch.Start(Entries({dir / "a.jpg"}), Into(dir / "out")));  // one at a time
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.count(), 1);
    const auto result = finished.at(0).at(0).value<BatchResult>();
    QCOMPARE(result.converted, 2);
    QCOMPARE(result.failed, 0);
    QVERIFY(!batch.running());
    QVERIFY(!progress.isEmpty());
    for (const auto& args : progress) QVERIFY(args.at(0).toInt() >= 0 && args.at(0).toInt() <= 100);
    QVERIFY(fs::exists(dir / "out" / "Krvi0002.jpg"));
  }

  // A picture that fails asks on the window's thread; OK goes on.
  void AsksOnTheWindowsThread() {
    conveyor::test::TempDir dir;
    fs::create_directory(dir / "out");
    WritePhoto(dir / "a.jpg", 640, 480);
    std::ofstream(dir / "broken.jpg") << "not a picture";
    QWidget window;
    conveyor::app::QtMessageSink messages(&window);
    BatchController batch(&window, messages);
    QSignalSpy finished(&batch, &BatchController::finished);
    QString asked;
    QTimer::singleShot(50, [&] {
      QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr);
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      asked = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(batch.Start(Entries({dir / "broken.jpg", dir / "a.jpg"}), Into(dir / "out")));
    QVERIFY(finished.wait(30000));
    QVERIFY(asked.contains(QStringLiteral("The convert file can not be created.")));
    const auto result = finished.at(0).at(0).value<BatchResult>();
    QCOMPARE(result.converted, 1);
    QCOMPARE(result.failed, 1);
  }

  // Told to quit while a question waits for a window that no longer turns:
  // the batch is refused its answer, stops, removes its pictures and is
  // reported finished, all without the event loop.
  void AnAbandonedBatchEndsWithoutTheEventLoop() {
    conveyor::test::TempDir dir;
    fs::create_directory(dir / "out");
    WritePhoto(dir / "a.jpg", 640, 480);
    std::ofstream(dir / "broken.jpg") << "not a picture";
    QWidget window;
    conveyor::app::QtMessageSink messages(&window);
    BatchController batch(&window, messages);
    QSignalSpy finished(&batch, &BatchController::finished);
    QVERIFY(batch.Start(Entries({dir / "a.jpg", dir / "broken.jpg", dir / "a.jpg"}),
                        Into(dir / "out")));
    // No event is processed from here on: the question stays queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    batch.Abandon();
    batch.Finish();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!batch.running());
    const auto result = finished.at(0).at(0).value<BatchResult>();
    QVERIFY(result.cancelled);
    QCOMPARE(FilesIn(dir / "out"), std::size_t{0});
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
