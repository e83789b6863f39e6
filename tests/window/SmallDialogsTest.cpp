// The New Folder dialog and the destination chooser as a user meets them:
// where the cursor and the chooser start, and what a name with "/" gets.
// HOME and XDG_CONFIG_HOME point into a private folder for the whole run,
// so the Pictures folder is the test's own to make and remove.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/Messages.h"
#include "app/Strings.h"
#include "mainwindow/dialogs/SmallDialogs.h"
#include "support/ScriptedSink.h"

namespace fs = std::filesystem;
using conveyor::mainwindow::ChooseFolder;
using conveyor::mainwindow::ChooserStartFolder;
using conveyor::mainwindow::NewFolderDialog;

namespace {

using conveyor::test::ScriptedSink;

// The folder the chooser shows when it opens; it is then cancelled.
std::optional<std::string> FolderTheChooserOpensOn(const std::string& initial) {
  std::optional<std::string> seen;
  // ChooseFolder blocks in the dialog's own event loop, so this is queued beforehand and runs once
  // that loop turns. Capturing by reference works because the call returns only after the dialog
  // has closed.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      seen = dialog->directory().absolutePath().toStdString();
      dialog->reject();
    }
  });
  // Starts non-empty so that a cancel has to clear it: left as it was, the check below gives
  // nullopt and the caller's comparison fails.
  std::string result = "untouched";
  const int answer = ChooseFolder(nullptr, "Choose", initial, result);
  if (answer != 0 || !result.empty()) return std::nullopt;  // a cancel says 0 and nothing
  return seen;
}

}  // namespace

// QtTest calls the private slots in turn, and one ending in _data fills the table for the slot of
// the same name. home_ is read from HOME when the object is made, so main has to set HOME before
// it constructs the test.
class SmallDialogsTest : public QObject {
  Q_OBJECT

  fs::path home_ = fs::path(qgetenv("HOME").toStdString());

 private slots:
  void newFolderOpensWithTheCursorInTheName() {
    ScriptedSink sink;
    NewFolderDialog dialog(home_.string(), sink);
    dialog.show();
    // Focus is settled only in an active window; without this wait focusWidget() could still be
    // null.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), dialog.findChild<QLineEdit*>(QStringLiteral("id1635")));
  }

  void newFolderRefusesASlashAndStaysOpen_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("corrected");
    QTest::newRow("inside") << "Trip/Day1"
                            << "Trip Day1";
    QTest::newRow("alone") << "/"
                           << "Slash";
    QTest::newRow("trailing") << "Holiday/"
                              << "Holiday";
  }
  // Takes one dialog through a refusal and then a success. The sink records the messages in
  // `shown` and is given the reply to the later question through `answers`.
  void newFolderRefusesASlashAndStaysOpen() {
    QFETCH(QString, typed);
    QFETCH(QString, corrected);
    ScriptedSink sink;
    NewFolderDialog dialog(home_.string(), sink);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("id1635"));
    // Sorted because directory_iterator promises no order. Only the top level is listed, which is
    // where the "Trip" of "Trip/Day1" would turn up.
    const auto entries = [this] {
      std::vector<fs::path> names;
      for (const auto& entry : fs::directory_iterator(home_)) names.push_back(entry.path());
      std::sort(names.begin(), names.end());
      return names;
    };
    const std::vector<fs::path> before = entries();

    // Typed as a user types it, and Enter.
    QTest::keyClicks(name, typed);
    QCOMPARE(name->text(), typed);  // nothing dropped on the way
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(sink.shown.size(), std::size_t{1});
    QCOMPARE(sink.shown[0].text, std::string("A folder name cannot contain \"/\"."));
    QCOMPARE(sink.shown[0].caption,
             std::string(conveyor::app::LoadString(conveyor::app::strings::kProductName)));
    QCOMPARE(sink.shown[0].style, conveyor::app::BoxStyle::Ok);
    // Visibility has to be checked as well, since result() is 0 both for a dialog still open and
    // for a rejected one.
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(name->text(), typed);
    QCOMPARE(QApplication::focusWidget(), name);
    // Until a folder is made, parentFolder() is the starting folder with a separator at its end;
    // after the success below it is the new folder, without one.
    QCOMPARE(dialog.parentFolder(), home_.string() + "/");
    QCOMPARE(entries(), before);  // nothing made, not even a part of the path

    // Corrected, it goes on as any name does: asked, made, closed.
    sink.answers = {conveyor::app::kIdYes};
    // With everything selected, typing replaces the old name; otherwise "Trip/Day1" would become
    // "Trip/Day1Trip Day1" and still hold a slash.
    name->selectAll();
    QTest::keyClicks(name, corrected);
    dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
        ->button(QDialogButtonBox::Ok)
        ->click();
    QCOMPARE(sink.shown.size(), std::size_t{2});
    QCOMPARE(sink.shown[1].number, conveyor::app::message::kFolderCreate);
    QCOMPARE(dialog.result(), static_cast<int>(QDialog::Accepted));
    QVERIFY(fs::is_directory(home_ / corrected.toStdString()));
    QCOMPARE(dialog.parentFolder(), (home_ / corrected.toStdString()).string());
    fs::remove(home_ / corrected.toStdString());
  }

  void chooserOpensOnAFolderThatExists_data() {
    QTest::addColumn<QString>("initial");  // "~" stands for HOME
    QTest::addColumn<bool>("withPictures");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the last folder") << "~/Saves" << true << "~/Saves";
    QTest::newRow("as the chooser gave it") << "~/Saves/" << true << "~/Saves";
    QTest::newRow("gone: its parent") << "~/Saves/Card" << true << "~/Saves";
    // Card, DCIM and 100 are never created, so the search has to climb three levels to reach
    // Saves.
    QTest::newRow("gone deep: the nearest") << "~/Saves/Card/DCIM/100" << true << "~/Saves";
    QTest::newRow("a file: its folder") << "~/Saves/note.txt" << true << "~/Saves";
    QTest::newRow("nothing left but the root") << "/nonexistent-conveyor/Card" << true << "/";
    QTest::newRow("none: Pictures") << "" << true << "~/Pictures";
    QTest::newRow("none, no Pictures: home") << "" << false << "~";
  }
  void chooserOpensOnAFolderThatExists() {
    QFETCH(QString, initial);
    QFETCH(bool, withPictures);
    QFETCH(QString, expected);
    const auto resolve = [this](QString path) {
      return path.replace(QLatin1Char('~'), QString::fromStdString(home_.string())).toStdString();
    };
    fs::create_directories(home_ / "Saves");
    std::ofstream(home_ / "Saves" / "note.txt") << "not a folder\n";
    // Set either way in each row, because home_ keeps whatever the row before left there.
    if (withPictures)
      fs::create_directories(home_ / "Pictures");
    else
      fs::remove_all(home_ / "Pictures");

    QCOMPARE(ChooserStartFolder(resolve(initial)), resolve(expected));
    QCOMPARE(FolderTheChooserOpensOn(resolve(initial)), std::optional(resolve(expected)));
  }

  // With HOME at a missing folder there is neither Pictures nor a home to fall back on, and a
  // relative path has no root to climb to, so both calls give an empty string.
  void chooserWithNothingToOfferPrefillsNothing() {
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", (home_ / "gone").string().c_str());
    const std::string start = ChooserStartFolder("");
    const std::string startFromGone = ChooserStartFolder("relative/gone");
    // Put back before the comparisons: a failing QCOMPARE returns at once and would leave the
    // later tests with the wrong HOME.
    qputenv("HOME", home);
    QCOMPARE(start, std::string());
    QCOMPARE(startFromGone, std::string());
  }

  void chooserGivesTheFolderWithASeparator() {
    fs::create_directories(home_ / "Saves");
    // The cast is there because accept() is protected in QFileDialog but public in QDialog; being
    // virtual, it still runs QFileDialog's version.
    QTimer::singleShot(0, [] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
        static_cast<QDialog*>(dialog)->accept();  // as OK does
    });
    std::string result;
    QCOMPARE(ChooseFolder(nullptr, "Choose", (home_ / "Saves").string(), result), 1);
    QCOMPARE(result, (home_ / "Saves").string() + "/");
  }
};

int main(int argc, char** argv) {
  // Before anything reads them: the user's own folders stay untouched.
  QTemporaryDir root;
  if (!root.isValid()) return 1;
  // root is declared before app and test and so destroyed after them; its destructor then removes
  // the folder and all that the tests left in it.
  const QByteArray home = (root.path() + QStringLiteral("/home")).toUtf8();
  fs::create_directories(home.toStdString());
  qputenv("HOME", home);
  qputenv("XDG_CONFIG_HOME", home + "/.config");
  QApplication app(argc, argv);
  SmallDialogsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SmallDialogsTest.moc"
