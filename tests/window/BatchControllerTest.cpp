// The batch controller on its own: it converts on a worker, reports by
// signal, asks its questions on the window's thread, and an abandoned batch
// ends without the event loop turning (as when the program is told to quit).
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/IniProfile.h"
#include "app/Strings.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "mainwindow/batch/BatchController.h"
#include "sound/SoundMemo.h"
#include "sound/WaveFixture.h"
#include "support/PictureFiles.h"
#include "support/TempDir.h"
#include "support/Tmpfs.h"

using conveyor::convert::BatchResult;
using conveyor::convert::SelectedFileEntry;
using conveyor::mainwindow::BatchController;
namespace fs = std::filesystem;

namespace {

void WritePhoto(const fs::path& path, int width, int height) {
  conveyor::imaging::Picture p = conveyor::imaging::CreatePicture(width, height, 0x00406080);
  for (std::size_t i = 0; i < p.bgr.size(); ++i) p.bgr[i] = static_cast<std::uint8_t>(i * 7);
  QVERIFY(conveyor::test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 90));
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

// Until the batch's worker waits on `what`, without turning the event loop
// (a question then stays queued); false after half a minute.
bool WaitFor(const BatchController& batch, BatchController::Wait what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (batch.waitingOn() != what) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the boxes of a batch said, and how many there were.
struct Asked {
  int boxes = 0;
  QString text;
  QString detail;
  QStringList details;  // every box's, in turn
  QStringList buttons;
  QString defaultButton;
  QString escapeButton;
};

// Answers the next box with the button labelled `answer`, then no more.
void AnswerOneBoxWith(const QString& answer, Asked* asked, QObject* context) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [answer, asked, timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    ++asked->boxes;
    asked->text = box->text();
    asked->detail = box->informativeText();
    asked->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
    asked->escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      asked->buttons << button->text();
      if (button->text() == answer) chosen = button;
    }
    if (chosen == nullptr) {
      box->reject();
      QFAIL(qPrintable("no button " + answer + " in " + asked->buttons.join(", ")));
    }
    chosen->click();
  });
  timer->start(20);
}

// Answers every box of the batch with the button labelled `answer` (empty:
// the box's default button).
void AnswerBoxesWith(const QString& answer, Asked* asked, QObject* context) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [answer, asked] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    ++asked->boxes;
    asked->text = box->text();
    asked->detail = box->informativeText();
    asked->details << asked->detail;
    asked->buttons.clear();
    QAbstractButton* chosen = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      asked->buttons << button->text();
      if (button->text() == answer) chosen = button;
    }
    if (answer.isEmpty()) chosen = box->defaultButton();
    if (chosen != nullptr)
      chosen->click();
    else
      box->reject();
  });
  timer->start(20);
}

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

  // A fresh profile's destination is made whole by the first batch, as on
  // the command line; a folder the user chose gets its last level only.
  void TheDefaultDestinationIsMadeWhole() {
    Bench b;
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(b.dir.path().string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((b.dir / "config").string()));
    const auto restore = qScopeGuard([&] {
      qputenv("HOME", oldHome);
      oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    auto settings = conveyor::app::LoadSettings(conveyor::app::IniProfile{},
                                                conveyor::app::CurrentEnvironment());
    const fs::path made = b.dir / "Desktop" / "KORVI Photos";
    QCOMPARE(settings.PathSave, made.string());
    settings.TwainPath = settings.PathSave;
    QVERIFY(b.batch.Start(Entries({b.dir / "a.jpg"}), settings));
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(b.Result().converted, 1);
    QVERIFY(fs::exists(made / "Krvi0001.jpg"));

    Asked asked;
    AnswerBoxesWith("", &asked, &b.window);
    QVERIFY(b.batch.Start(Entries({b.dir / "a.jpg"}), Into(b.dir / "Pictures" / "Card")));
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(b.finished.at(1).at(0).value<BatchResult>().converted, 0);
    QCOMPARE(asked.boxes, 1);
    QVERIFY2(asked.text.startsWith("Create Error."), qPrintable(asked.text));
    QVERIFY(!fs::exists(b.dir / "Pictures"));
  }

  // A picture that fails asks on the window's thread; OK goes on.
  // It says why in plain words, and its buttons say what they do.
  void AsksOnTheWindowsThread() {
    Bench b;
    Asked asked;
    AnswerBoxesWith(QStringLiteral("Go on with the next picture"), &asked, &b.window);
    QVERIFY(b.Start({"broken.jpg", "a.jpg"}));
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(asked.boxes, 1);
    QVERIFY(asked.text.contains(QStringLiteral("The convert file can not be created.")));
    QCOMPARE(asked.detail, QStringLiteral("It is not a picture this program can read (JPEG, BMP, "
                                          "PNG, WebP, HEIF, AVIF, JPEG XL, camera RAW or TIFF)."));
    QCOMPARE(asked.buttons, (QStringList{QStringLiteral("Go on with the next picture"),
                                         QStringLiteral("Stop and remove this batch's pictures")}));
    QCOMPARE(b.Result().converted, 1);
    QCOMPARE(b.Result().failed, 1);
    QCOMPARE(b.batch.tally().notConverted,
             std::vector<std::string>{(b.dir / "broken.jpg").string()});
    QCOMPARE(b.batch.tally().entries, 2);
    QCOMPARE(b.batch.Summary(b.Result()), "1 of 2 pictures converted into " +
                                              (b.dir / "out").string() +
                                              "; 1 not converted: broken.jpg.");
  }

  // A memo that cannot be made is told apart from a picture that cannot,
  // by what failed: the picture here is named like a sound file, and the
  // summary's lists and the boxes still say which failed.
  void AMemoAndAPictureFailEachAsWhatTheyAre() {
    Bench b;
    std::ofstream(b.dir / "notes.wav") << "not a sound";
    const std::optional<std::string> problem = conveyor::sound::MemoProblem(b.dir / "notes.wav");
    QVERIFY(problem.has_value());
    std::vector<SelectedFileEntry> entries = Entries({b.dir / "a.jpg", b.dir / "missing.wav"});
    conveyor::test::WriteFileBytes(b.dir / "memo.wav",
                                   conveyor::test::Pcm(8000, 1, 8, std::vector<int>(800, 128)));
    // The picture that fails has a memo of its own, which is written.
    for (const auto& [entry, memo] : {std::pair{0, "notes.wav"}, std::pair{1, "memo.wav"}}) {
      entries[entry].soundPath = b.dir / memo;
      entries[entry].soundMark = conveyor::convert::SoundMark::SoundDimmed;
    }
    Asked asked;
    AnswerBoxesWith(QString(), &asked, &b.window);
    QVERIFY(b.batch.Start(entries, Into(b.dir / "out")));
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(asked.boxes, 2);
    QCOMPARE(
        asked.details,
        (QStringList{QString::fromStdString("The sound memo " + (b.dir / "notes.wav").string() +
                                            " was left out: " + *problem + "."),
                     QStringLiteral("There is no such file.")}));
    QCOMPARE(b.batch.tally().withoutMemo, std::vector<std::string>{(b.dir / "a.jpg").string()});
    QCOMPARE(b.batch.tally().notConverted,
             std::vector<std::string>{(b.dir / "missing.wav").string()});
    QCOMPARE(b.Result().converted, 1);
    QVERIFY(fs::exists(b.dir / "out" / "Krvi0002.wav"));
  }

  // The bar spans the batch; each picture says its place and name.
  void ReportsEachPictureOfTheBatch() {
    Bench b;
    QSignalSpy started(&b.batch, &BatchController::started);
    QSignalSpy entries(&b.batch, &BatchController::entryStarted);
    QSignalSpy status(&b.batch, &BatchController::status);
    QSignalSpy progress(&b.batch, &BatchController::progress);
    QVERIFY(b.Start({"a.jpg", "b.jpg"}));
    QCOMPARE(started.count(), 1);  // at once: the window holds still from here
    QVERIFY(b.finished.wait(30000));
    QCOMPARE(entries.count(), 2);
    for (int i = 0; i < 2; ++i) {
      QCOMPARE(entries.at(i).at(0).toInt(), i);
      QCOMPARE(entries.at(i).at(1).toInt(), 2);
      QCOMPARE(entries.at(i).at(2).value<std::string>(), std::string(i == 0 ? "a.jpg" : "b.jpg"));
    }
    // The help line's words for each.
    for (const char* line :
         {"Converting picture 1 of 2: a.jpg", "Converting picture 2 of 2: b.jpg"})
      QVERIFY2(std::any_of(status.begin(), status.end(),
                           [line](const QList<QVariant>& args) {
                             return args.at(1).value<std::string>() == line;
                           }),
               line);
    // While the second picture runs the bar is past half way.
    int last = -1;
    for (const auto& args : progress) {
      QVERIFY(args.at(0).toInt() >= last);
      last = args.at(0).toInt();
    }
    QVERIFY(last > 50);
  }

  // A full destination is asked about once, however many pictures are
  // left; the answer keeps what fitted or removes it.
  void AFullDestinationIsAskedOnce() {
    const struct {
      const char* answer;
      bool kept;
    } cases[] = {{"Keep them and stop", true}, {"Remove this batch's pictures", false}};
    for (const auto& c : cases) {
      Bench b;
      conveyor::test::SmallTmpfs card(b.dir / "card", "400k");
      if (!card.mounted())
        QSKIP(qPrintable("cannot mount a tmpfs here: " + QString::fromStdString(card.error())));
      const std::vector<SelectedFileEntry> entries =
          Entries(std::vector<fs::path>(12, b.dir / "a.jpg"));
      Asked asked;
      AnswerBoxesWith(QString::fromLatin1(c.answer), &asked, &b.window);
      QVERIFY(b.batch.Start(entries, Into(b.dir / "card")));
      QVERIFY(b.finished.wait(60000));
      QCOMPARE(asked.boxes, 1);
      QVERIFY2(asked.detail.contains(QStringLiteral(" of 12 pictures fit.")),
               qPrintable(asked.detail));
      const std::size_t left = FilesIn(b.dir / "card");
      if (c.kept) {
        QVERIFY(b.Result().converted >= 1);
        QCOMPARE(left, static_cast<std::size_t>(b.Result().converted));
        QVERIFY(asked.detail.contains(QString::number(b.Result().converted) + " of 12"));
      } else {
        QVERIFY(b.Result().cancelled);
        QCOMPARE(left, std::size_t{0});
      }
    }
  }

  // Held (a question to stop is open), the batch waits even after its last
  // picture, so a stop then still removes what it wrote.
  void AHeldBatchCanStillBeStoppedAtItsEnd() {
    Bench b;
    b.batch.Hold();
    QVERIFY(b.Start({"b.jpg"}));
    QVERIFY(WaitFor(b.batch, BatchController::Wait::kHold));
    QCoreApplication::processEvents();
    QCOMPARE(b.finished.count(), 0);
    b.batch.Stop();
    b.batch.Release();
    QVERIFY(b.finished.wait(30000));
    QVERIFY(b.Result().cancelled);
    QCOMPARE(FilesIn(b.dir / "out"), std::size_t{0});
  }

  // Asked whether to stop, the batch waits for the answer (and a second
  // question is not asked meanwhile): No goes on, Yes stops it and removes
  // what it wrote.
  void AskingToStopHoldsTheBatch() {
    const struct {
      const char* answer;
      bool stopped;
    } cases[] = {{"Go on converting", false}, {"Stop and remove this batch's pictures", true}};
    for (const auto& c : cases) {
      Bench b;
      QVERIFY(b.Start({"a.jpg", "b.jpg"}));
      bool finishedMeanwhile = true;
      auto askedAgain = BatchController::StopAnswer::kRemove;
      QString text;
      auto* timer = new QTimer(&b.window);
      QObject::connect(timer, &QTimer::timeout, &b.window, [&, timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        timer->stop();
        text = box->text();
        askedAgain = b.batch.AskToStop();
        QTest::qWait(500);
        finishedMeanwhile = !b.finished.isEmpty();
        for (QAbstractButton* button : box->buttons())
          if (button->text() == QLatin1String(c.answer)) button->click();
      });
      timer->start(20);
      QCOMPARE(b.batch.AskToStop() != BatchController::StopAnswer::kGoOn, c.stopped);
      QCOMPARE(text, QString::fromUtf8(conveyor::app::LoadString(612).data()));
      QCOMPARE(askedAgain, BatchController::StopAnswer::kGoOn);
      QVERIFY(!finishedMeanwhile);
      QVERIFY(b.finished.wait(30000));
      QCOMPARE(b.Result().cancelled, c.stopped);
      QCOMPARE(FilesIn(b.dir / "out"), c.stopped ? std::size_t{0} : std::size_t{2});
    }
  }

  // The three answers of ESC's question and of closing's, each with the
  // batch held after its first picture (a.jpg written, broken.jpg told):
  // what stays in the folder and what the summary says of it.
  void EachAnswerToStopDoesWhatItSays() {
    using Answer = BatchController::StopAnswer;
    const QString escText = QString::fromUtf8(conveyor::app::LoadString(612).data());
    const QString closeText = QStringLiteral("Close the window and stop converting?");
    const struct {
      bool closing;
      const char* label;
      Answer answer;
      std::vector<std::string> left;  // in the folder afterwards
      const char* summary;            // after the folder
    } cases[] = {
        {false, "Stop and remove this batch's pictures", Answer::kRemove, {}, nullptr},
        {false,
         "Stop and keep the pictures converted so far",
         Answer::kKeep,
         {"Krvi0001.jpg"},
         ": Krvi0001.jpg; 1 not converted: broken.jpg; 1 not tried (the batch was stopped)."},
        {false,
         "Go on converting",
         Answer::kGoOn,
         {"Krvi0001.jpg", "Krvi0002.jpg"},
         "; 1 not converted: broken.jpg."},
        {true, "Stop and remove this batch's pictures", Answer::kRemove, {}, nullptr},
        {true,
         "Stop and keep the pictures converted so far",
         Answer::kKeep,
         {"Krvi0001.jpg"},
         ": Krvi0001.jpg; 1 not converted: broken.jpg; 1 not tried (the batch was stopped)."},
        {true,
         "Go on converting",
         Answer::kGoOn,
         {"Krvi0001.jpg", "Krvi0002.jpg"},
         "; 1 not converted: broken.jpg."},
    };
    for (const auto& c : cases) {
      const QString what = QStringLiteral("%1 / %2").arg(c.closing).arg(QLatin1String(c.label));
      Bench b;
      QVERIFY(b.Start({"a.jpg", "broken.jpg", "b.jpg"}));
      QVERIFY(WaitFor(b.batch, BatchController::Wait::kAnswer));  // broken.jpg's question
      b.batch.Hold();  // after it, the batch waits before b.jpg
      Asked failed;
      AnswerOneBoxWith(QStringLiteral("Go on with the next picture"), &failed, &b.window);
      QTRY_COMPARE_WITH_TIMEOUT(b.batch.waitingOn(), BatchController::Wait::kHold, 30000);
      QCOMPARE(failed.boxes, 1);
      Asked asked;
      AnswerOneBoxWith(QLatin1String(c.label), &asked, &b.window);
      QCOMPARE(b.batch.AskToStop(c.closing), c.answer);
      QCOMPARE(asked.text, c.closing ? closeText : escText);
      // The system's default (Yes) is the first button; ESC goes on.
      QCOMPARE(asked.buttons,
               (QStringList{"Stop and remove this batch's pictures",
                            "Stop and keep the pictures converted so far", "Go on converting"}));
      QCOMPARE(asked.defaultButton, QStringLiteral("Stop and remove this batch's pictures"));
      QCOMPARE(asked.escapeButton, QStringLiteral("Go on converting"));
      QVERIFY2(b.finished.wait(30000), qPrintable(what));
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(b.dir / "out"))
        left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      QCOMPARE(left, c.left);
      const BatchResult result = b.Result();
      QCOMPARE(result.cancelled, c.answer == Answer::kRemove);
      QCOMPARE(result.stoppedKeeping, c.answer == Answer::kKeep);
      const std::string folder = (b.dir / "out").string();
      const std::string summary = b.batch.Summary(result);
      switch (c.answer) {
        case Answer::kRemove:
          QCOMPARE(summary, "Stopped: the pictures this batch had converted into " + folder +
                                " were removed; nothing of it was kept.");
          break;
        case Answer::kKeep:
          QCOMPARE(summary, "Stopped, keeping the 1 picture converted so far (of 3) in " + folder +
                                c.summary);
          break;
        case Answer::kGoOn:
          QCOMPARE(summary, "2 of 3 pictures converted into " + folder + c.summary);
          break;
      }
    }
  }

  // Told to quit while a question waits for a window that no longer turns:
  // the batch is refused its answer, stops, removes its pictures and is
  // reported finished, all without the event loop.
  void AnAbandonedBatchEndsWithoutTheEventLoop() {
    Bench b;
    QVERIFY(b.Start({"a.jpg", "broken.jpg", "b.jpg"}));
    // No event is processed from here on: the question stays queued.
    QVERIFY(WaitFor(b.batch, BatchController::Wait::kAnswer));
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
