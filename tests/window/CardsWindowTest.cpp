// The window and cards, against the stand-in UDisks2 and notification
// service of tests/drives/fake_services.py on a private bus: the Drive list
// by name, a card mounted on first use, the camera folder question, Eject
// after the batch, and what the desktop is told (the launcher's progress, a
// notification when the batch ends unseen).
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Settings.h"
#include "app/Strings.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/browser/SourceBrowser.h"
#include "mainwindow/desktop/Cards.h"
#include "mainwindow/desktop/DesktopSignals.h"
#include "support/PictureFiles.h"
#include "window/ControlIds.h"

namespace fs = std::filesystem;
using conveyor::mainwindow::MainWindow;
namespace ids = conveyor::window::id;

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The box shown next, answered with its button `label`; its text kept.
void AnswerNextBoxWith(const QString& label, QString* text, QStringList* buttons) {
  QTimer::singleShot(50, [label, text, buttons] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return AnswerNextBoxWith(label, text, buttons);
    *text = box->text();
    for (QAbstractButton* button : box->buttons()) *buttons << button->text();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == label) return button->click();
    QFAIL(qPrintable("no button " + label + " in the box " + box->text()));
  });
}

}  // namespace

class CardsWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir root_;
  fs::path cards_ = std::getenv("FAKE_CARDS") ? std::getenv("FAKE_CARDS") : "";
  fs::path log_ = std::getenv("FAKE_LOG") ? std::getenv("FAKE_LOG") : "";
  fs::path card_, stick_, pictures_;

  std::string Log() const { return ReadText(log_); }
  // CAMERA mounted at card_, STICK not mounted yet (mounted at stick_).
  void Cards(const std::string& cameraExtra = "") {
    std::ofstream(cards_, std::ios::trunc)
        << "[{\"name\": \"sdb1\", \"label\": \"CAMERA\", \"size\": 1900000000, \"bus\": \"sdio\", "
           "\"mount\": \""
        << card_.string() << "\"" << cameraExtra
        << "}, {\"name\": \"sdc1\", \"label\": \"STICK\", \"size\": 16000000000, \"bus\": \"usb\", "
           "\"mount\": \"\", \"mountAt\": \""
        << stick_.string() << "\"}]";
    std::ofstream(log_, std::ios::trunc).flush();
  }
  conveyor::app::AppSettings Settings() const {
    conveyor::app::AppSettings s;
    s.PathSelect = pictures_.string();
    s.PathCapture = pictures_.string();
    s.PathSave = root_.path().toStdString();
    s.PathTemp = (fs::path(root_.path().toStdString()) / "~tmp_icv").string();
    s.Filter = std::string(conveyor::app::LoadString(conveyor::app::strings::kFileTypes));
    s.CehckViewMode = 0;
    return s;
  }

  // The window on the (fake) media, showing the pictures folder; false
  // when its listing did not come.
  bool ShowPictures(MainWindow& window) const {
    window.SetMediaSource(conveyor::mainwindow::OpenWindowMedia());
    QSignalSpy shown(&window, &MainWindow::listingShown);
    window.NavigateTo(pictures_.string());
    return shown.wait(5000);
  }
  // And every picture in it added to the Selected Files List.
  bool AddEveryPicture(MainWindow& window) const {
    if (!ShowPictures(window)) return false;
    qobject_cast<QAbstractButton*>(window.Control(ids::kAddAll))->click();
    return true;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(!cards_.empty(), "run under fake_services.py");
    const fs::path root = root_.path().toStdString();
    card_ = root / "CAMERA";
    stick_ = root / "STICK";
    pictures_ = root / "pictures";
    fs::create_directories(card_);
    fs::create_directories(stick_);
    fs::create_directories(pictures_);
    conveyor::imaging::Picture p = conveyor::imaging::CreatePicture(640, 480, 0x00406080);
    QVERIFY(conveyor::test::WriteJpegFile(pictures_ / "a.jpg",
                                          {p.pixels(), p.width, p.height, true, true}, {}, 90));
  }

  // The Drive list names the cards; one not mounted is mounted when chosen.
  void theDriveListNamesCardsAndMountsOneOnFirstUse() {
    Cards();
    MainWindow window(Settings());
    QVERIFY(ShowPictures(window));
    auto* browser = window.findChild<conveyor::mainwindow::SourceBrowser*>();
    auto* drives = qobject_cast<QComboBox*>(window.Control(ids::kDriveList));
    QStringList names;
    for (int i = 0; i < drives->count(); ++i) names << drives->itemText(i);
    QVERIFY2(names.contains(QStringLiteral("CAMERA (SD, 1.9 GB)")), qPrintable(names.join('|')));
    QVERIFY2(names.contains(QStringLiteral("STICK (USB, 16 GB)")), qPrintable(names.join('|')));
    QVERIFY(!names.contains(QString::fromStdString(card_.string())));  // not by its path

    const int stick = static_cast<int>(names.indexOf(QStringLiteral("STICK (USB, 16 GB)")));
    QSignalSpy asked(browser, &conveyor::mainwindow::SourceBrowser::folderRequested);
    browser->ChooseDrive(stick);
    QVERIFY(asked.wait(5000));
    QCOMPARE(asked.first().first().value<std::string>(), stick_.string());
    QVERIFY2(Log().find("\"Mount\", \"name\": \"sdc1\"") != std::string::npos, Log().c_str());
  }

  // A card's top chosen: the camera folder is offered, made, written into,
  // and the card may be ejected afterwards. The window is not active: the
  // end is told by a notification; the launcher shows the progress and
  // has it cleared.
  void aBatchOntoACardGoesIntoItsCameraFolderAndEjects() {
    Cards();
    MainWindow window(Settings());
    QVERIFY(AddEveryPicture(window));
    QString text;
    QStringList buttons;
    AnswerNextBoxWith(QStringLiteral("Write into DCIM/100KORVI"), &text, &buttons);
    QSignalSpy done(&window, &MainWindow::batchDone);
    window.ConvertInto(card_.string() + "/");
    QVERIFY(done.wait(30000));
    QVERIFY2(text.contains(QStringLiteral("is the card CAMERA (SD, 1.9 GB)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("a new camera folder (made now)")), qPrintable(text));
    QCOMPARE(buttons.size(), 3);
    QVERIFY(fs::is_regular_file(card_ / "DCIM/100KORVI/Krvi0001.jpg"));
    QVERIFY(!fs::exists(card_ / "Krvi0001.jpg"));

    // Told unseen, with the summary's first line.
    QTRY_VERIFY_WITH_TIMEOUT(Log().find("\"Notify\"") != std::string::npos, 5000);
    const std::string log = Log();
    QVERIFY2(log.find("\"summary\": \"1 of 1 picture converted into " + card_.string() +
                      "/DCIM/100KORVI.\"") != std::string::npos,
             log.c_str());
    QVERIFY2(log.find("\"desktop\": \"org.conveyor.Conveyor\"") != std::string::npos, log.c_str());
    // The launcher's bar: shown while it ran, cleared at the end.
    QVERIFY2(
        log.find("\"uri\": \"application://org.conveyor.Conveyor.desktop\"") != std::string::npos,
        log.c_str());
    // An object path may hold no dots: the id's are written as '_'.
    QVERIFY2(log.find("\"path\": \"/com/canonical/unity/launcherentry/org_conveyor_Conveyor\"") !=
                 std::string::npos,
             log.c_str());
    QVERIFY2(log.find("\"progress-visible\": true") != std::string::npos, log.c_str());
    QVERIFY(log.rfind("\"progress-visible\": false") > log.rfind("\"progress-visible\": true"));

    auto* eject = qobject_cast<QAbstractButton*>(window.Control(ids::kEjectCard));
    QVERIFY(eject != nullptr && !eject->isHidden());
    eject->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.HelpText().contains(QStringLiteral("may be taken out now")),
                             10000);
    QVERIFY(eject->isHidden());
    const std::string after = Log();
    QVERIFY2(after.find("\"Unmount\"") < after.find("\"PowerOff\""), after.c_str());
  }

  // The folder chosen itself, and a busy card: not ejected, said with who
  // holds it, and offered again.
  void aBusyCardIsSaidWithWhoHoldsIt() {
    Cards(", \"busy\": \"held by process 4242 (bash)\"");
    fs::remove_all(card_ / "DCIM");
    MainWindow window(Settings());
    QVERIFY(AddEveryPicture(window));
    QString text;
    QStringList buttons;
    AnswerNextBoxWith(
        QStringLiteral("Write into %1 itself").arg(QString::fromStdString(card_.string())), &text,
        &buttons);
    QSignalSpy done(&window, &MainWindow::batchDone);
    window.ConvertInto(card_.string() + "/");
    QVERIFY(done.wait(30000));
    QVERIFY(fs::is_regular_file(card_ / "Krvi0001.jpg"));  // where the user said
    QVERIFY(!fs::exists(card_ / "DCIM"));
    auto* eject = qobject_cast<QAbstractButton*>(window.Control(ids::kEjectCard));
    QVERIFY(!eject->isHidden());
    eject->click();
    QTRY_VERIFY_WITH_TIMEOUT(window.HelpText().contains(QStringLiteral("still in use")), 10000);
    QVERIFY2(window.HelpText().contains(QStringLiteral("held by process 4242 (bash)")),
             qPrintable(window.HelpText()));
    QVERIFY(!eject->isHidden());  // to try again once it is free
    QVERIFY(Log().find("PowerOff") == std::string::npos);
  }

  // A folder that is no card asks nothing and offers no eject.
  void aFolderThatIsNoCardAsksNothing() {
    Cards();
    MainWindow window(Settings());
    QVERIFY(AddEveryPicture(window));
    const fs::path out = fs::path(root_.path().toStdString()) / "out";
    QSignalSpy done(&window, &MainWindow::batchDone);
    window.ConvertInto(out.string() + "/");
    QVERIFY(done.wait(30000));
    QVERIFY(fs::is_regular_file(out / "Krvi0001.jpg"));
    QVERIFY(window.Control(ids::kEjectCard)->isHidden());
  }

  void theCameraFolderQuestionWithoutAFolderToBeHad() {
    conveyor::drives::DcfProposal none;
    none.problem =
        "/m/DCIM is a file (or a link), not a folder: no camera folder can be made inside it";
    const conveyor::app::Message question =
        conveyor::mainwindow::CameraFolderQuestion(none, "CAMERA (SD, 1.9 GB)", "/m/");
    QVERIFY(QString::fromStdString(question.text)
                .contains(QStringLiteral("none can be had: /m/DCIM is a file")));
    QCOMPARE(question.choices.size(), std::size_t{2});
    QCOMPARE(question.choices[0].answer, conveyor::mainwindow::kIntoChosenFolder);
  }

  void theSummarysFirstLineIsTheTitle() {
    using conveyor::mainwindow::SummaryBody;
    using conveyor::mainwindow::SummaryTitle;
    const QString summary =
        QStringLiteral("38 of 43 pictures converted into /c; 5 not converted: a.jpg.");
    QCOMPARE(SummaryTitle(summary), QStringLiteral("38 of 43 pictures converted into /c."));
    QCOMPARE(SummaryBody(summary), QStringLiteral("5 not converted: a.jpg."));
    QCOMPARE(SummaryTitle(QStringLiteral("1 of 1 picture converted into /c.")),
             QStringLiteral("1 of 1 picture converted into /c."));
    QCOMPARE(SummaryBody(QStringLiteral("1 of 1 picture converted into /c.")), QString());
  }

  void cleanupTestCase() { fs::remove(cards_); }
};

QTEST_MAIN(CardsWindowTest)
#include "CardsWindowTest.moc"
