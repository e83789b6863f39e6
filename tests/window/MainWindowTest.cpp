// The window's rules on Qt's offscreen platform: pages, locking, the list
// commands, help, ESC, the splash and the new-folder dialog.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "app/IniProfile.h"
#include "app/Settings.h"
#include "app/Strings.h"
#include "app/gui/SplashWindow.h"
#include "formats/JpegWriter.h"
#include "imaging/Operations.h"
#include "imaging/PictureIo.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/batch/BatchController.h"
#include "mainwindow/browser/FileNameListView.h"
#include "mainwindow/capture/CaptureController.h"
#include "mainwindow/capture/CaptureProgressPopup.h"
#include "mainwindow/dialogs/SmallDialogs.h"
#include "mainwindow/memo/SoundMemoController.h"
#include "mainwindow/preview/PreviewPane.h"
#include "mainwindow/preview/PreviewPanel.h"
#include "mainwindow/selection/SelectedFilesListView.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/Palettes.h"
#include "mainwindow/widgets/WindowPlacement.h"
#include "sound/SoundMemo.h"
#include "support/OrientedPhoto.h"
#include "support/PictureFiles.h"
#include "support/ScriptedSink.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "window/ControlIds.h"
#include "window/Places.h"

using conveyor::app::AppSettings;
using conveyor::mainwindow::BatchController;
using conveyor::mainwindow::FileNameListView;
using conveyor::mainwindow::MainWindow;
using conveyor::window::WindowMode;
namespace ids = conveyor::window::id;
namespace fs = std::filesystem;

namespace {

// One byte is enough for a name to be listed and selected, but the file is no picture; tests that
// decode something use WritePhoto.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// A photo-like JPEG: a gradient with some noise, so it takes real work.
void WritePhoto(const fs::path& path, int width, int height) {
  // The fill colour does not last, since the loop below overwrites every byte.
  conveyor::imaging::Picture p = conveyor::imaging::CreatePicture(width, height, 0x00406080);
  // Each byte depends only on its index, so every run writes the same picture. Byte 20 is 140 + 6
  // + 119 = 265, which the mask cuts to 9.
  for (std::size_t i = 0; i < p.bgr.size(); ++i)
    p.bgr[i] = static_cast<std::uint8_t>((i * 7 + (i / 3) % 251 + i % 13 * 17) & 0xFF);
  // On failure QVERIFY returns from this helper only: the test is marked as failed, but its own
  // code goes on.
  QVERIFY(conveyor::test::WriteJpegFile(path, {p.pixels(), p.width, p.height, true, true}, {}, 90));
}

// Picks `folder` in the next folder chooser.
void ChooseInNextFolderDialog(const QString& folder) {
  // Has to be called before the click that opens the chooser. A modal dialog runs its own event
  // loop inside that click, and this timer fires in there while the test's next line is still
  // waiting.
  QTimer::singleShot(50, [folder] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // The chooser is not up yet, so the function sets itself up again and looks every 50 ms until
    // it is.
    if (dialog == nullptr) return ChooseInNextFolderDialog(folder);
    // An empty folder stands for cancelling the chooser.
    if (folder.isEmpty()) return dialog->reject();
    dialog->setDirectory(folder);
    // accept is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dialog, "accept");
  });
}

// Where control `id` starts, across the window.
int LeftOf(const MainWindow& window, int id) {
  // A control's own position counts from its parent, so two controls with different parents can be
  // compared only after both are mapped to the window.
  return window.Control(id)->mapTo(&window, QPoint(0, 0)).x();
}

// Reads the shown text through the model, so it serves every item view, whatever its class. The
// texts are what the user sees; a name that is not UTF-8 does not come back as its bytes.
QStringList Names(QWidget* list) {
  QStringList names;
  const QAbstractItemModel* model = qobject_cast<QAbstractItemView*>(list)->model();
  for (int i = 0; i < model->rowCount(); ++i) names << model->index(i, 0).data().toString();
  return names;
}

// Answers the next message box with `button` and remembers its text.
void AnswerNextBox(QMessageBox::StandardButton button, QString* text) {
  // Like the folder chooser's helper it must be set up before the action that opens the box, and
  // it asks again every 50 ms. It answers whichever message box is the active modal widget, so the
  // caller has to know which one is due.
  QTimer::singleShot(50, [button, text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return AnswerNextBox(button, text);
    // The text is taken before the click, because the click closes the box. A null text means the
    // caller does not care what was asked.
    if (text != nullptr) *text = box->text();
    box->button(button)->click();
  });
}

// Answers the next message box with its button labelled `label`, and
// remembers its text and what it says under it.
// `before` runs just before the answer.
void AnswerNextBoxWith(const QString& label, QString* text, QString* detail = nullptr,
                       const std::function<void()>& before = {}) {
  QTimer::singleShot(50, [label, text, detail, before] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return AnswerNextBoxWith(label, text, detail, before);
    if (text != nullptr) *text = box->text();
    if (detail != nullptr) *detail = box->informativeText();
    if (before) before();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == label) return button->click();
    QFAIL(qPrintable("no button " + label + " in the box " + box->text()));
  });
}

// A box as it was shown, then answered with the button labelled `label`.
struct Asked {
  QString text, detail, defaultButton, escapeButton;
  QStringList buttons;
  int boxes = 0;
};
void AnswerNextBoxNoting(const QString& label, Asked* asked) {
  QTimer::singleShot(50, [label, asked] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return AnswerNextBoxNoting(label, asked);
    ++asked->boxes;
    asked->text = box->text();
    asked->detail = box->informativeText();
    asked->buttons.clear();
    QAbstractButton* answer = nullptr;
    for (QAbstractButton* button : box->buttons()) {
      asked->buttons << button->text();
      if (button->text() == label) answer = button;
    }
    if (box->defaultButton() != nullptr) asked->defaultButton = box->defaultButton()->text();
    if (box->escapeButton() != nullptr) asked->escapeButton = box->escapeButton()->text();
    if (answer == nullptr) QFAIL(qPrintable("no button " + label + " in the box " + box->text()));
    answer->click();
  });
}

using conveyor::test::ScriptedSink;

// The window's batch, told to say what a running batch says.
conveyor::mainwindow::BatchController* BatchOf(MainWindow& window) {
  // Found through the window's object tree. Tests emit this controller's signals themselves, so
  // the window goes through the modes of a batch without one picture being converted.
  return window.findChild<conveyor::mainwindow::BatchController*>();
}

// Starts a batch into `out` whose broken bitmap's question is answered "Go
// on" with the batch held: it then waits before the next picture. False
// when it never came to wait there.
bool ConvertHeldAfterTheBrokenPicture(MainWindow& window, const fs::path& out) {
  auto* batch = BatchOf(window);
  AnswerNextBoxWith(QStringLiteral("Go on with the next picture"), nullptr, nullptr,
                    [batch] { batch->Hold(); });
  window.ConvertInto(out.string() + "/");
  return QTest::qWaitFor(
      [&] { return batch->waitingOn() == conveyor::mainwindow::BatchController::Wait::kHold; },
      30000);
}

// The window at a 1024x600 screen's size, laid out.
void LayOut(MainWindow& window, QSize size = QSize(1016, 536)) {
  window.resize(size);
  QApplication::sendPostedEvents();
  QApplication::processEvents();
}

QSplitter* Columns(const MainWindow& window, const char* name) {
  return window.findChild<QSplitter*>(QString::fromLatin1(name));
}

// Drags the handle before column `index` of `splitter` by `dx`, as a mouse does.
void DragHandle(QSplitter* splitter, int index, int dx) {
  QSplitterHandle* handle = splitter->handle(index);
  const QPoint at(handle->width() / 2, handle->height() / 2);
  const QPointF from = handle->mapToGlobal(at), to = from + QPointF(dx, 0);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), from, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, QPointF(at) + QPointF(dx, 0), to, Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at) + QPointF(dx, 0), to, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
}

// The tooltip a row of `list` shows when the pointer rests on it.
QString TooltipOf(QWidget* list, int row) {
  auto* view = qobject_cast<QAbstractItemView*>(list);
  const QRect rect = view->visualRect(view->model()->index(row, 0));
  QHelpEvent help(QEvent::ToolTip, rect.center(), view->viewport()->mapToGlobal(rect.center()));
  QApplication::sendEvent(view->viewport(), &help);
  const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
  QToolTip::hideText();
  return text;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  QTemporaryDir root_;
  // Set in initTestCase and not at construction, since they depend on whether root_ could be made.
  fs::path select_, capture_;

  // Gives each test a fresh copy to change before it opens a window. The folders all lie under
  // root_, so nothing is read from or written to the user's own.
  AppSettings Settings() const {
    AppSettings s;
    s.PathSelect = select_.string();
    s.PathCapture = capture_.string();
    s.PathSave = root_.path().toStdString();
    s.PathTemp = (fs::path(root_.path().toStdString()) / "~tmp_icv").string();
    s.Filter = std::string(conveyor::app::LoadString(conveyor::app::strings::kFileTypes));
    s.CehckViewMode = 0;  // the preview has tests of its own
    return s;
  }

  // Builds a window and waits until its first listing is in.
  std::unique_ptr<MainWindow> Open(const AppSettings& settings) {
    auto window = std::make_unique<MainWindow>(settings);
    // The spy is made before show(), so a listing that arrives at once is already counted.
    QSignalSpy shown(window.get(), &MainWindow::listingShown);
    window->show();
    // Waiting without this check would look for a second listing when the first has already come,
    // and would lose five seconds.
    if (shown.isEmpty()) shown.wait(5000);
    return window;
  }

  // Sees only listings that arrive after the call. It has to follow the action that starts one
  // directly, with no turn of the event loop in between, or the signal is missed and the wait
  // fails.
  void Wait(MainWindow& window) {
    QSignalSpy shown(&window, &MainWindow::listingShown);
    QVERIFY(shown.wait(5000));
  }

  static void Click(MainWindow& window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(window.Control(id));
    QVERIFY(button != nullptr);
    // click() does nothing on a disabled button, so without this check a test would go on and fail
    // later at a place that says little about the cause.
    QVERIFY2(button->isEnabled(), qPrintable(QStringLiteral("control %1 disabled").arg(id)));
    button->click();
  }

  static void SelectNames(MainWindow& window, int id, const QStringList& names) {
    // As clicks do: the caret goes to each chosen row, which is selected.
    auto* list = qobject_cast<QAbstractItemView*>(window.Control(id));
    // The old selection goes first, because Select only adds to it. Names that are not in the list
    // are passed over in silence, and the caret ends on the last match in list order, whatever the
    // order of names.
    list->clearSelection();
    const QAbstractItemModel* model = list->model();
    for (int i = 0; i < model->rowCount(); ++i)
      if (names.contains(model->index(i, 0).data().toString()))
        list->selectionModel()->setCurrentIndex(model->index(i, 0), QItemSelectionModel::Select);
  }

 private slots:
  // Qt Test calls this slot by its name, before the first test.
  void initTestCase() {
    QVERIFY(root_.isValid());
    select_ = fs::path(root_.path().toStdString()) / "pictures";
    capture_ = fs::path(root_.path().toStdString()) / "captures";
    fs::create_directories(select_ / "sub");
    fs::create_directories(capture_);
    // With the first file type just a.BMP, b.jpg and c.jpg may appear; the text and the PNG file
    // are there to be left out, and the capitals of a.BMP check that case does not matter.
    for (const char* n : {"b.jpg", "a.BMP", "c.jpg", "notes.txt", "d.png"}) Touch(select_ / n);
    for (const char* n : {"cap0001.bmp", "cap0002.bmp", "shot.jpg", "memo.wav"})
      Touch(capture_ / n);
  }

  // The state of a fresh window: the product name stands in the help line with the one space that
  // HelpLine puts before it, and the controls that belong to the capture page are hidden.
  void opensOnTheConvertPageWithTheProductName() {
    auto window = Open(Settings());
    QCOMPARE(qobject_cast<QTabBar*>(window->Control(ids::kTabStrip))->currentIndex(), 0);
    QCOMPARE(window->HelpText(), QStringLiteral(" KORVI Image Conveyor"));
    QCOMPARE(window->windowTitle(), QStringLiteral("KORVI Image Conveyor"));
    QCOMPARE(Names(window->Control(ids::kFileNameList)), (QStringList{"a.BMP", "b.jpg", "c.jpg"}));
    QCOMPARE(Names(window->Control(ids::kFolderList)), (QStringList{"..", "sub"}));
    QVERIFY(window->Control(ids::kSelectedList)->isVisible());
    QVERIFY(!window->Control(ids::kCaptureStart)->isVisible());
    QVERIFY(!window->Control(ids::kSize2048)->isVisible());
    QVERIFY(!window->Control(ids::kPreviewSize)->isVisible());
    // Every control carries its id and its help text.
    for (const int id : {ids::kAddAll, ids::kConvert, ids::kMoveUp, ids::kSelectedList}) {
      QWidget* w = window->Control(id);
      // The object name is "id" and the number, which is also how other tests find the fields of a
      // dialog, such as id1635.
      QCOMPARE(w->objectName(), QStringLiteral("id%1").arg(id));
      QVERIFY(!w->accessibleName().isEmpty());
      QVERIFY(!w->accessibleDescription().isEmpty());
    }
  }

  // A fresh profile opens in the pictures folder with every picture type
  // listed and says what to do first; a profile keeps what it holds.
  void aFreshProfileStartsInThePicturesWithTheFirstSteps() {
    conveyor::app::SettingsEnvironment env = conveyor::app::CurrentEnvironment();
    env.picturesFolder = select_;
    const struct {
      const char* name;
      bool fresh;
      std::optional<int> typeKept;
      fs::path folder;
      QString type;
      QStringList names;
      QString help;
    } cases[] = {
        {"fresh",
         true,
         std::nullopt,
         select_,
         "Pictures(",
         {"a.BMP", "b.jpg", "c.jpg", "d.png"},
         QString::fromStdString(" " + conveyor::window::FirstStepsText())},
        {"a profile's own folder and type",
         false,
         0,
         capture_,
         "BitMap Files(",
         {"cap0001.bmp", "cap0002.bmp", "shot.jpg"},
         " KORVI Image Conveyor"},
    };
    for (const auto& c : cases) {
      conveyor::app::IniProfile profile;
      if (c.typeKept) {
        profile.SetString("Upload", "PathSelect", capture_.string());
        profile.SetInt("Upload", "FileTypeIndex", *c.typeKept);
      }
      auto settings = conveyor::app::LoadSettings(profile, env);
      settings.PathSave = root_.path().toStdString();
      settings.CehckViewMode = 0;
      MainWindow window(settings, nullptr, c.fresh);
      QSignalSpy shown(&window, &MainWindow::listingShown);
      window.show();
      if (shown.isEmpty()) QVERIFY2(shown.wait(5000), c.name);
      QCOMPARE(window.currentFolder(), c.folder.string());
      const auto* types = qobject_cast<QComboBox*>(window.Control(ids::kFilesTypeList));
      QVERIFY2(types->currentText().startsWith(c.type), qPrintable(types->currentText()));
      QCOMPARE(Names(window.Control(ids::kFileNameList)), c.names);
      QCOMPARE(window.HelpText(), c.help);
      QCOMPARE(window.settings().FileTypeIndex, c.typeKept.value_or(3));
    }
  }

  void pagesShowTheirOwnFoldersAndControls() {
    AppSettings settings = Settings();
    // Not the first type on purpose: the end of this test wants to see the index go back to 0.
    settings.FileTypeIndex = 1;  // JPEG Files(*.jpg)
    auto window = Open(settings);
    QCOMPARE(Names(window->Control(ids::kFileNameList)), (QStringList{"b.jpg", "c.jpg"}));

    auto* tabs = qobject_cast<QTabBar*>(window->Control(ids::kTabStrip));
    tabs->setCurrentIndex(1);
    // Changing the tab only asks for the capture folder's listing; the names change when it
    // arrives.
    Wait(*window);
    QCOMPARE(window->settings().TabPage, 1);
    // The capture page lists pictures whatever type is chosen.
    QCOMPARE(Names(window->Control(ids::kFileNameList)),
             (QStringList{"cap0001.bmp", "cap0002.bmp", "shot.jpg"}));
    QVERIFY(window->Control(ids::kCaptureStart)->isVisible());
    QVERIFY(!window->Control(ids::kCaptureStop)->isVisible());
    QVERIFY(window->Control(ids::kHotKeyGroup)->isVisible());
    QVERIFY(!window->Control(ids::kSelectedList)->isVisible());
    QVERIFY(!window->Control(ids::kFilesTypeList)->isVisible());
    QVERIFY(!window->Control(ids::kFileNameLabel)->isVisible());
    // The list's own state is checked too, since it tells the capture page from the normal and the
    // locked list.
    QCOMPARE(static_cast<FileNameListView*>(window->Control(ids::kFileNameList))->ListState(),
             FileNameListView::kCapturePage);
    // The folder column stands left of the file names here.
    QVERIFY(LeftOf(*window, ids::kFolderList) < LeftOf(*window, ids::kFileNameList));

    // Back after two captures: the convert page shows the capture folder
    // with the first type.
    window->SetCapturesMade(2);
    // Captures made since the last visit take the convert page to their folder. The type has to
    // change with it: cap0001.bmp would not be listed under the JPEG type that index 1 stands for.
    tabs->setCurrentIndex(0);
    Wait(*window);
    QCOMPARE(window->settings().PathSelect, capture_.string());
    QCOMPARE(window->settings().FileTypeIndex, 0);
    QCOMPARE(qobject_cast<QComboBox*>(window->Control(ids::kFilesTypeList))->currentIndex(), 0);
    // The count is used up by the visit, so going back and forth again would not move the folder a
    // second time.
    QCOMPARE(window->capturesMade(), 0);
    QVERIFY(LeftOf(*window, ids::kFolderList) > LeftOf(*window, ids::kFileNameList));
  }

  void listCommandsKeepRowsAndPathsPaired() {
    auto window = Open(Settings());
    SelectNames(*window, ids::kFileNameList, {"b.jpg"});
    Click(*window, ids::kAddSelected);
    Click(*window, ids::kAddAll);  // b.jpg again is skipped silently
    // b.jpg was added first and stays in row 0. Add All goes through a.BMP, b.jpg and c.jpg and
    // appends only the two that are new.
    QCOMPARE(Names(window->Control(ids::kSelectedList)),
             (QStringList{"[V] b.jpg", "[V] a.BMP", "[V] c.jpg"}));
    QVERIFY(!window->Control(ids::kAddSelected)->isEnabled());  // names deselected
    QVERIFY(window->Control(ids::kConvert)->isEnabled());

    // Move the second down; the path list follows.
    SelectNames(*window, ids::kSelectedList, {"[V] a.BMP"});
    // Row 1 of 3 is selected, so both moves are open before the click.
    QVERIFY(window->Control(ids::kMoveUp)->isEnabled());
    Click(*window, ids::kMoveDown);
    QCOMPARE(Names(window->Control(ids::kSelectedList)),
             (QStringList{"[V] b.jpg", "[V] c.jpg", "[V] a.BMP"}));
    // The row's text and its path are checked apart, because a move that swapped only the texts
    // would convert the pictures in the wrong order.
    QCOMPARE(window->selectedFiles().path(2), (select_ / "a.BMP").string());
    QVERIFY(!window->Control(ids::kMoveDown)->isEnabled());  // now the last row

    // Two rows to Automatic: both get [A], no size button stays checked.
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg", "[V] a.BMP"});
    Click(*window, ids::kSizeAutomatic);
    QCOMPARE(Names(window->Control(ids::kSelectedList)),
             (QStringList{"[A] b.jpg", "[V] c.jpg", "[A] a.BMP"}));
    // The selection still holds two rows, and several rows check no button, even when they have
    // all just been given the same size.
    for (const int id : {ids::kSize640, ids::kSizeAutomatic})
      QVERIFY(!qobject_cast<QAbstractButton*>(window->Control(id))->isChecked());
    // The size given to the rows also becomes the one kept in the settings.
    QCOMPARE(window->settings().JpegSize, static_cast<int>(conveyor::convert::kTagAutomatic));

    // One row selected: the buttons show its size.
    SelectNames(*window, ids::kSelectedList, {"[V] c.jpg"});
    // The third row kept its old size through the change above, and selecting it alone brings that
    // size's button back.
    QVERIFY(qobject_cast<QAbstractButton*>(window->Control(ids::kSize640))->isChecked());

    Click(*window, ids::kRemoveSelected);
    QCOMPARE(Names(window->Control(ids::kSelectedList)), (QStringList{"[A] b.jpg", "[A] a.BMP"}));
    // Row 1 is taken out, so a.BMP moves from row 2 to row 1 and its path has to move with it.
    QCOMPARE(window->selectedFiles().path(1), (select_ / "a.BMP").string());
    Click(*window, ids::kRemoveAll);
    QVERIFY(window->selectedFiles().empty());
    // Without rows there is nothing to convert, although names are still listed.
    QVERIFY(!window->Control(ids::kConvert)->isEnabled());
  }

  // The habits of a desktop list: Enter or a double click adds the chosen
  // names, Delete removes rows, and files dropped on the list join it, from
  // the File Name list (exact bytes, even a name that is not UTF-8) or from
  // a file manager (URLs).
  void keysAndDropsOnTheLists() {
    // The byte E9 followed by a plain letter is not valid UTF-8, so any trip through a QString
    // would change the name and the file would no longer be found.
    const std::string latin1 = "f\xE9te.jpg";
    Touch(select_ / latin1);
    // The pointer is null and only the deleter matters: it runs when the test is left, even by a
    // failing QVERIFY that returns early. The folder is shared, and a name left behind would turn
    // up in the listings of later tests.
    const std::shared_ptr<void> removeAfter(nullptr, [&](void*) { fs::remove(select_ / latin1); });
    auto window = Open(Settings());
    auto* names = static_cast<FileNameListView*>(window->Control(ids::kFileNameList));
    auto* selected = qobject_cast<QAbstractItemView*>(window->Control(ids::kSelectedList));
    // Compares the stored bytes and not the shown text, in which the bad byte has been replaced.
    const auto rowOf = [names](const std::string& name) {
      for (int row = 0; row < names->count(); ++row)
        if (names->names()->name(row) == name) return row;
      return -1;
    };
    SelectNames(*window, ids::kFileNameList, {"b.jpg"});
    // The key is sent to the list itself, which is given the focus first, as it has when a user
    // presses Enter there.
    names->setFocus();
    QTest::keyClick(names, Qt::Key_Return);
    QCOMPARE(Names(selected), (QStringList{"[V] b.jpg"}));
    SelectNames(*window, ids::kFileNameList, {"c.jpg"});
    // The mouse events need a place, so the row's rectangle is asked for instead of assuming a row
    // height.
    const QRect c = names->visualRect(names->names()->index(rowOf("c.jpg")));
    // A plain click comes before the double click, so that adding on a single click or adding
    // twice shows up in the row count checked below.
    QTest::mouseClick(names->viewport(), Qt::LeftButton, {}, c.center());
    QTest::mouseDClick(names->viewport(), Qt::LeftButton, {}, c.center());
    QVERIFY(Names(selected).contains(QStringLiteral("[V] c.jpg")));

    // Dropped from the File Name list: the path stays the folder's bytes.
    // (Qt's test tools cannot drive a real drag; the list's drop hands over
    // what the drag carries, which FileNameListViewTest follows byte for byte.)
    auto* list = static_cast<conveyor::mainwindow::SelectedFilesListView*>(selected);
    QVERIFY(rowOf(latin1) >= 0);
    // mimeData hands over a new object that the caller has to delete.
    std::unique_ptr<QMimeData> dragged(
        names->names()->mimeData({names->names()->index(rowOf(latin1))}));
    emit list->filesDropped(conveyor::mainwindow::DraggedPaths(*dragged));
    // A reference to the window's own list, so the sizes read further down follow each change.
    const auto& files = window->selectedFiles();
    // b.jpg by Enter, c.jpg by the double click and the Latin-1 name by the drop.
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.path(2), (select_ / latin1).string());

    // From a file manager: its URLs.
    QMimeData manager;
    manager.setUrls({QUrl::fromLocalFile(QString::fromStdString((select_ / "a.BMP").string()))});
    emit list->filesDropped(conveyor::mainwindow::DraggedPaths(manager));
    QCOMPARE(files.size(), 4);
    QCOMPARE(files.path(3), (select_ / "a.BMP").string());

    // Delete removes the selected rows, as "<-" does.
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg"});
    selected->setFocus();
    QTest::keyClick(selected, Qt::Key_Delete);
    // Four rows less b.jpg; c.jpg moves up to row 0.
    QCOMPARE(files.size(), 3);
    QCOMPARE(files.path(0), (select_ / "c.jpg").string());
  }

  // Files that come and go while a folder is shown appear and vanish on
  // their own, and the names chosen stay chosen.
  void theListFollowsTheFolder() {
    auto window = Open(Settings());
    SelectNames(*window, ids::kFileNameList, {"c.jpg"});
    Touch(select_ / "new.jpg");
    // The change is noticed by watching the folder, with no signal of a fixed time, so the names
    // are read again and again for up to five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(Names(window->Control(ids::kFileNameList)).contains("new.jpg"), 5000);
    auto* names = static_cast<FileNameListView*>(window->Control(ids::kFileNameList));
    // A new listing replaces all the names, so the selection has to be put back by name: new.jpg
    // sorts after c.jpg here, but a row number would not hold in general.
    QCOMPARE(names->Names(true), std::vector<std::string>{"c.jpg"});
    // The button follows the selection; it would be off if the window had taken the new listing
    // for one with nothing chosen.
    QVERIFY(window->Control(ids::kAddSelected)->isEnabled());
    fs::remove(select_ / "new.jpg");
    QTRY_VERIFY_WITH_TIMEOUT(!Names(window->Control(ids::kFileNameList)).contains("new.jpg"), 5000);
    QCOMPARE(names->Names(true), std::vector<std::string>{"c.jpg"});
  }

  // Under a dark desktop theme the help line and the guide are dark too,
  // with readable text; both pages are saved as pictures to look at.
  void aDarkThemeReachesEveryPanel() {
    // The palette belongs to the whole program and not to one window, so the old one is kept to be
    // put back.
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(50, 50, 54));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    // Restores the palette by its deleter when the test ends, also after a failed check. The old
    // palette is captured by value, so it does not hang on a local that is destroyed first.
    const std::shared_ptr<void> restore(nullptr,
                                        [light](void*) { QApplication::setPalette(light); });
    auto window = Open(Settings());
    const auto readable = [](QWidget* widget) {
      const QColor back = widget->palette().color(QPalette::Window);
      const QColor text = widget->palette().color(QPalette::WindowText);
      // Both halves are needed: dark text on a dark panel passes the first, and a light panel with
      // black text passes the second. Lightness runs from 0 to 255, and the window colour set
      // above, 45, 45, 48, comes to about 46.
      return back.lightness() < 100 && conveyor::mainwindow::ContrastRatio(back, text) >= 4.5;
    };
    QVERIFY(readable(window->Control(ids::kHelpText)));
    const QString artifacts = QStringLiteral(QT_TESTCASE_BUILDDIR "/../../e2e-artifacts");
    // The folder may not exist in a fresh build, and save() does not make it.
    QDir().mkpath(artifacts);
    window->resize(1100, 640);
    QVERIFY(window->grab().save(artifacts + "/dark-convert.png"));
    qobject_cast<QTabBar*>(window->Control(ids::kTabStrip))->setCurrentIndex(1);
    // The colours do not depend on the names shown, so there is no wait for the capture folder's
    // listing.
    QVERIFY(readable(window->Control(ids::kCaptureGuide)));
    QVERIFY(window->grab().save(artifacts + "/dark-capture.png"));
    conveyor::mainwindow::AboutDialog about(window.get());
    QVERIFY(readable(&about));
  }

  // A row's memo goes to the card beside its picture (the batch takes the
  // memos the held list shows).
  void aMemoIsConvertedWithItsPicture() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "memo";
    const fs::path out = fs::path(root_.path().toStdString()) / "memo-card";
    fs::create_directories(dir);
    fs::create_directories(out);
    WritePhoto(dir / "a.jpg", 640, 480);
    // One byte per sample at 8000 samples a second makes this three seconds; 0x80 is the middle
    // value of unsigned 8-bit sound, which is silence.
    const std::vector<std::uint8_t> samples(3 * 8000, 0x80);
    QVERIFY(conveyor::sound::WriteWaveFile(dir / "a.wav", samples, {1, 1, 8000, 8000, 1, 8}));
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    auto window = Open(settings);
    Click(*window, ids::kAddAll);
    window->AttachSound(0, (dir / "a.wav").string());
    // Connected before the batch starts, so a quick batch cannot finish unseen.
    QSignalSpy done(window.get(), &MainWindow::batchDone);
    // Starts the batch on a given folder, so no chooser has to be answered. The folder ends with a
    // slash.
    window->ConvertInto(out.string() + "/");
    QVERIFY(done.wait(30000));
    QVERIFY(fs::exists(out / "Krvi0001.jpg"));
    // The memo goes by the name of the converted picture, Krvi0001, and not by its own, a.wav. The
    // help line is printed on failure because it says how the batch went.
    QVERIFY2(fs::exists(out / "Krvi0001.wav"), qPrintable(window->HelpText()));
  }

  // The camera keeps ten seconds of a memo: a longer one is said when it
  // is attached; a short one says nothing.
  void aLongMemoIsSaidToBeCut() {
    conveyor::sound::WaveFormat format{1, 1, 8000, 8000, 1, 8};
    const std::vector<std::uint8_t> twelve(12 * 8000, 0x80), three(3 * 8000, 0x80);
    QVERIFY(conveyor::sound::WriteWaveFile(capture_ / "long.wav", twelve, format));
    QVERIFY(conveyor::sound::WriteWaveFile(capture_ / "short.wav", three, format));
    auto window = Open(Settings());
    Click(*window, ids::kAddAll);
    const QString before = window->HelpText();
    window->AttachSound(1, (capture_ / "short.wav").string());
    QCOMPARE(window->HelpText(), before);
    window->AttachSound(0, (capture_ / "long.wav").string());
    QCOMPARE(window->HelpText(),
             QStringLiteral(" The memo long.wav lasts 12.0 seconds; the camera keeps its first 10 "
                            "seconds."));
    // A compressed memo by the length its file states.
    QCOMPARE(conveyor::test::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f",
                                         "lavfi", "-i", "sine=d=14.5", "-c:a", "aac",
                                         (capture_ / "voice.m4a").string()})
                 .exitCode,
             0);
    window->AttachSound(2, (capture_ / "voice.m4a").string());
    QCOMPARE(window->HelpText(),
             QStringLiteral(" The memo voice.m4a lasts 14.5 seconds; the camera keeps its first 10 "
                            "seconds."));
    fs::remove(capture_ / "voice.m4a");
    fs::remove(capture_ / "long.wav");
    fs::remove(capture_ / "short.wav");
  }

  void soundButtonsDeleteSoundAndAMissingPicker() {
    auto window = Open(Settings());
    Click(*window, ids::kAddAll);
    // This memo is a file of one byte and no real sound, so attaching must work even when no
    // length can be read from it. What counts for the buttons is that a row has a path.
    window->AttachSound(0, (capture_ / "memo.wav").string());
    window->AttachSound(2, (capture_ / "memo.wav").string());
    const auto enabled = [&](int id) { return window->Control(id)->isEnabled(); };
    // One row with a memo: all three; one without: only Select Sound.
    QCOMPARE(Names(window->Control(ids::kSelectedList)),
             (QStringList{"[V] a.BMP", "[V] b.jpg", "[V] c.jpg"}));
    SelectNames(*window, ids::kSelectedList, {"[V] a.BMP"});
    QVERIFY(enabled(ids::kSelectSound) && enabled(ids::kPlaySound) && enabled(ids::kDeleteSound));
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg"});
    QVERIFY(enabled(ids::kSelectSound) && !enabled(ids::kPlaySound) && !enabled(ids::kDeleteSound));
    // Two rows, one with a memo: Delete Sound only.
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg", "[V] c.jpg"});
    // b.jpg has no memo and c.jpg has one; the mixed pair may only delete.
    QVERIFY(!enabled(ids::kSelectSound) && !enabled(ids::kPlaySound) && enabled(ids::kDeleteSound));
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg", "[V] a.BMP", "[V] c.jpg"});
    Click(*window, ids::kDeleteSound);
    // b.jpg was selected with the others although it had no memo, and stays without one.
    for (int row = 0; row < 3; ++row) QVERIFY(window->selectedFiles().row(row).soundPath.empty());
    // Deleting the sounds clears the selection as well, and this is why all three sound buttons
    // are off in the next check.
    QVERIFY(qobject_cast<QAbstractItemView*>(window->Control(ids::kSelectedList))
                ->selectionModel()
                ->selectedRows()
                .isEmpty());
    QVERIFY(!enabled(ids::kSelectSound) && !enabled(ids::kPlaySound) &&
            !enabled(ids::kDeleteSound));

    // SoundPick is looked for beside the program only; this test program
    // has none beside it: 615, nothing attached, the window usable again.
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg"});
    QString said;
    // Set up before the click, which does not return until the box is answered.
    AnswerNextBox(QMessageBox::Ok, &said);
    Click(*window, ids::kSelectSound);
    QVERIFY2(said.startsWith(QStringLiteral("A required file for the application is missing.")),
             qPrintable(said));
    QVERIFY(window->selectedFiles().row(1).soundPath.empty());
    QVERIFY(enabled(ids::kConvert) && enabled(ids::kSelectSound));
  }

  // What the controllers say puts the window in its mode: a preview
  // loading holds what starts other work and leaves the lists in use;
  // SoundPick holds all but the Preview box, a batch holds that too.
  void lockingHoldsUntilUnlocked() {
    auto window = Open(Settings());
    Click(*window, ids::kAddAll);
    auto* preview = window->findChild<conveyor::mainwindow::PreviewPanel*>();
    emit preview->loading();
    QCOMPARE(window->mode(), WindowMode::kPreviewing);
    for (const int id : {ids::kConvert, ids::kClose, ids::kTabStrip, ids::kSelectSound})
      QVERIFY2(!window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    for (const int id :
         {ids::kFilesTypeList, ids::kFolderList, ids::kDriveList, ids::kSize640, ids::kAddAll,
          ids::kRemoveAll, ids::kPreviewCheck, ids::kSelectedList, ids::kFolderPath, ids::kPlaces})
      QVERIFY2(window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(static_cast<FileNameListView*>(window->Control(ids::kFileNameList))->ListState(),
             FileNameListView::kNormal);
    QVERIFY(!window->close());  // Close is refused while a preview loads
    QVERIFY(window->isVisible());
    // A load begun while SoundPick is open leaves the window held when it ends.
    auto* memo = window->findChild<conveyor::mainwindow::SoundMemoController*>();
    emit memo->pickStarted();
    QCOMPARE(window->mode(), WindowMode::kWaiting);
    emit preview->loading();
    emit preview->loaded({});
    QCOMPARE(window->mode(), WindowMode::kWaiting);
    for (const int id :
         {ids::kConvert, ids::kClose, ids::kTabStrip, ids::kFilesTypeList, ids::kFolderList,
          ids::kDriveList, ids::kSize640, ids::kAddAll, ids::kRemoveAll, ids::kMoveUp,
          ids::kSelectSound, ids::kFolderPath, ids::kPlaces})
      QVERIFY2(!window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(window->Control(ids::kPreviewCheck)->isEnabled());
    QCOMPARE(static_cast<FileNameListView*>(window->Control(ids::kFileNameList))->ListState(),
             FileNameListView::kLocked);
    QVERIFY(!window->close());  // Close is refused while held
    QVERIFY(window->isVisible());

    // A listing that lands meanwhile (a folder watched, a refresh begun just
    // before) keeps the window held.
    QSignalSpy shown(window.get(), &MainWindow::listingShown);
    window->NavigateTo({});
    QVERIFY(shown.wait(5000));
    window->UpdateControls();
    for (const int id : {ids::kConvert, ids::kClose, ids::kTabStrip, ids::kAddAll})
      QVERIFY2(!window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QCOMPARE(static_cast<FileNameListView*>(window->Control(ids::kFileNameList))->ListState(),
             FileNameListView::kLocked);

    emit memo->pickEnded();
    QCOMPARE(window->mode(), WindowMode::kIdle);
    for (const int id : {ids::kConvert, ids::kClose, ids::kTabStrip, ids::kRemoveAll,
                         ids::kPreviewCheck, ids::kSize640})
      QVERIFY2(window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(!window->Control(ids::kSize2048)->isEnabled());
    QCOMPARE(static_cast<FileNameListView*>(window->Control(ids::kFileNameList))->ListState(),
             FileNameListView::kNormal);

    emit BatchOf(*window)->started();
    QCOMPARE(window->mode(), WindowMode::kConverting);
    for (const int id : {ids::kConvert, ids::kClose, ids::kAddAll, ids::kPreviewCheck})
      QVERIFY2(!window->Control(id)->isEnabled(), qPrintable(QString::number(id)));
    emit BatchOf(*window)->finished({}, window->settings());
    QCOMPARE(window->mode(), WindowMode::kIdle);
    QVERIFY(window->Control(ids::kPreviewCheck)->isEnabled());
    QVERIFY(window->close());
  }

  // A folder of large photos (each load takes a while) and two small ones,
  // shown with the preview on in a window that has the keyboard.
  std::unique_ptr<MainWindow> OpenOnPhotos(const char* folder) {
    const fs::path dir = fs::path(root_.path().toStdString()) / folder;
    if (!fs::exists(dir)) {
      fs::create_directories(dir);
      WritePhoto(dir / "DSC_0001.jpg", 4000, 3000);
      WritePhoto(dir / "DSC_0002.jpg", 3800, 2850);
      WritePhoto(dir / "DSC_0003.jpg", 3600, 2700);
      WritePhoto(dir / "IMG_0999.jpg", 64, 48);
      WritePhoto(dir / "IMG_1000.jpg", 80, 60);
    }
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    settings.CehckViewMode = 1;
    auto window = Open(settings);
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
    return window;
  }

  // Keys go where the focus is, as the keyboard's do.
  static void Press(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus != nullptr);
    QTest::keyClick(focus, key);
  }

  // With the preview on, the File Name list keeps the focus through every
  // load: Down after Down while large photos load, Enter adding the current
  // name, and typing finding a name, each key in one search.
  void theNamesKeepTheKeysWhilePreviewsLoad() {
    auto window = OpenOnPhotos("keys");
    QVERIFY(window != nullptr);
    auto* names = static_cast<FileNameListView*>(window->Control(ids::kFileNameList));
    auto* size = qobject_cast<QLabel*>(window->Control(ids::kPreviewSize));
    QSignalSpy done(window.get(), &MainWindow::previewDone);
    names->setFocus();
    QCOMPARE(QApplication::focusWidget(), names);
    // The focus put the caret on the first row: Down selects the second.
    bool sawLoading = false;
    const std::pair<Qt::Key, int> keys[] = {
        {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Down, 2}};
    for (const auto& [key, row] : keys) {
      Press(key);
      sawLoading = sawLoading || window->mode() == WindowMode::kPreviewing;
      QTest::qWait(20);  // an earlier load may land meanwhile
      QCOMPARE(QApplication::focusWidget(), names);
      QCOMPARE(names->currentIndex().row(), row);
      QCOMPARE(names->selectedCount(), 1);
    }
    QVERIFY(sawLoading);
    QTRY_COMPARE_WITH_TIMEOUT(window->mode(), WindowMode::kIdle, 10000);
    QVERIFY(!done.isEmpty());
    QCOMPARE(QApplication::focusWidget(), names);
    QCOMPARE(size->text(), QStringLiteral("3600 X 2700"));  // the last load's, not an earlier

    Press(Qt::Key_Return);
    QCOMPARE(window->selectedFiles().size(), 1);
    QCOMPARE(fs::path(window->selectedFiles().path(0)).filename().string(),
             std::string("DSC_0003.jpg"));
    QCOMPARE(QApplication::focusWidget(), names);

    // Typed quickly, "IMG_10" is one search; each key's load leaves the focus.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("IMG_10"));
    QCOMPARE(QApplication::focusWidget(), names);
    QCOMPARE(names->names()->name(names->currentIndex().row()), std::string("IMG_1000.jpg"));
    QCOMPARE(names->Names(true), std::vector<std::string>{"IMG_1000.jpg"});
    QTRY_COMPARE_WITH_TIMEOUT(size->text(), QStringLiteral("80 X 60"), 10000);
    Press(Qt::Key_Enter);
    QCOMPARE(window->selectedFiles().size(), 2);
    QCOMPARE(QApplication::focusWidget(), names);
  }

  // A double-click on a large photo adds it, whether its preview is still
  // loading at the second click or its result came in between the clicks.
  void aDoubleClickAddsWhateverThePreviewLoads() {
    const struct {
      const char* what;
      bool resultBetween;
    } cases[] = {{"the second click during the load", false},
                 {"the result between the clicks", true}};
    for (const auto& c : cases) {
      auto window = OpenOnPhotos("clicks");
      QVERIFY(window != nullptr);
      auto* names = static_cast<FileNameListView*>(window->Control(ids::kFileNameList));
      QSignalSpy done(window.get(), &MainWindow::previewDone);
      const QPoint at = names->visualRect(names->names()->index(0)).center();
      QTest::mousePress(names->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(names->viewport(), Qt::LeftButton, {}, at);
      QVERIFY2(window->mode() == WindowMode::kPreviewing, c.what);
      if (c.resultBetween) {
        QVERIFY2(done.wait(10000), c.what);
        QVERIFY2(window->mode() == WindowMode::kIdle, c.what);
      }
      QTest::mousePress(names->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseDClick(names->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(names->viewport(), Qt::LeftButton, {}, at);
      QVERIFY2(window->selectedFiles().size() == 1, c.what);
      QCOMPARE(fs::path(window->selectedFiles().path(0)).filename().string(),
               std::string("DSC_0001.jpg"));
      QCOMPARE(QApplication::focusWidget(), names);
      QTRY_COMPARE_WITH_TIMEOUT(window->mode(), WindowMode::kIdle, 10000);
    }
  }

  // Tab visits each page as it reads: left to right, each column top to
  // bottom; the File Name column leads on the convert page, the Folder
  // column on the capture page. Disabled and hidden controls are passed.
  // The path field: a typed path and Enter list that folder; a wrong one is
  // said in the help line and stays typed. The places menu goes home, to
  // the pictures, to the drives the Drive list shows and to the folders
  // used last, which the profile keeps.
  void aTypedPathOrAPlaceGoesThere() {
    const fs::path root = root_.path().toStdString();
    const fs::path home = root / "home";
    fs::create_directories(home / "Photos" / "Trip");
    fs::create_directories(home / ".config");
    Touch(home / "Photos" / "Trip" / "t.jpg");
    std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
    const auto restore = qScopeGuard([&] {
      qputenv("HOME", oldHome);
      oldConfig.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    AppSettings settings = Settings();
    settings.RecentFolders = "/gone|relative";  // a kept folder that is no more is still offered
    auto window = Open(settings);
    auto* path = qobject_cast<QLineEdit*>(window->Control(ids::kFolderPath));
    QVERIFY(path != nullptr);
    QCOMPARE(path->text().toStdString(), select_.string());  // the folder shown

    const auto type = [&](const QString& text) {
      path->setFocus();
      path->selectAll();
      QTest::keyClicks(path, text);
      if (path->completer()->popup()->isVisible()) path->completer()->popup()->hide();
      QTest::keyClick(path, Qt::Key_Return);
    };
    type(QStringLiteral("~/Photos/Trip/"));
    Wait(*window);
    const std::string trip = (home / "Photos" / "Trip").string();
    QCOMPARE(window->currentFolder(), trip);
    QCOMPARE(Names(window->Control(ids::kFileNameList)), QStringList{"t.jpg"});
    QCOMPARE(Names(window->Control(ids::kFolderList)), QStringList{".."});
    QCOMPARE(path->text().toStdString(), trip);

    // Wrong paths: said in words, typed text kept, the folder stays.
    struct Wrong {
      QString typed;
      std::string said;
    } wrongs[] = {
        {QStringLiteral("/nowhere/at all"), "There is no folder /nowhere/at all."},
        {QStringLiteral("t.jpg"), trip + "/t.jpg is a file, not a folder."},
    };
    for (const Wrong& w : wrongs) {
      type(w.typed);
      QCOMPARE(window->HelpText().trimmed().toStdString(), w.said);
      QCOMPARE(path->text(), w.typed);
      QCOMPARE(window->currentFolder(), trip);
    }
    // Leaving the field shows the folder again.
    window->Control(ids::kFolderList)->setFocus();
    QCOMPARE(path->text().toStdString(), trip);
    // Relative to the folder shown.
    type(QStringLiteral(".."));
    Wait(*window);
    QCOMPARE(window->currentFolder(), (home / "Photos").string());

    auto* places = qobject_cast<QToolButton*>(window->Control(ids::kPlaces));
    QVERIFY(places != nullptr && places->menu() != nullptr);
    const auto choose = [&](const QString& label) {
      for (QAction* action : places->menu()->actions())
        if (action->text() == label) return action->trigger();
      QFAIL(qPrintable("no place " + label));
    };
    const auto labels = [&] {
      QStringList texts;
      for (QAction* action : places->menu()->actions())
        if (!action->isSeparator()) texts << action->text();
      return texts;
    };
    choose(QStringLiteral("Home"));
    Wait(*window);
    QCOMPARE(window->currentFolder(), home.string());
    choose(QStringLiteral("Pictures"));
    Wait(*window);
    QCOMPARE(window->currentFolder(), (home / "Photos").string());
    // The drives are those of the Drive list, "/" aside.
    auto* drives = qobject_cast<QComboBox*>(window->Control(ids::kDriveList));
    QStringList expected{QStringLiteral("Home"), QStringLiteral("Pictures")};
    for (int i = 1; i < drives->count(); ++i) expected << drives->itemText(i);
    // Most recent first, each once: reached by a place or a path, or
    // showing pictures; the kept one that is gone stays last.
    const std::vector<std::string> recent = {(home / "Photos").string(), home.string(), trip,
                                             select_.string(), "/gone"};
    for (const std::string& folder : recent) expected << QString::fromStdString(folder);
    QCOMPARE(labels(), expected);
    QCOMPARE(conveyor::window::ParseRecentFolders(window->settings().RecentFolders), recent);
    choose(QString::fromStdString(trip));
    Wait(*window);
    QCOMPARE(window->currentFolder(), trip);
    // A place that is gone is said, not walked up from.
    choose(QStringLiteral("/gone"));
    QCOMPARE(window->HelpText().trimmed(), QStringLiteral("There is no folder /gone."));
    QCOMPARE(window->currentFolder(), trip);
  }

  void tabFollowsTheReadingOrderOfEachPage() {
    auto window = Open(Settings());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    std::map<QWidget*, int> idOf;
    for (int id = 0; id < 0x10000; ++id)
      if (QWidget* w = window->Control(id)) idOf[w] = id;
    const auto idOfFocus = [&] {
      for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
        if (const auto it = idOf.find(w); it != idOf.end()) return it->second;
      return -1;
    };
    const auto tabRound = [&](int from) {
      window->Control(from)->setFocus();
      std::vector<int> visited{idOfFocus()};
      for (int i = 0; i < 40; ++i) {
        Press(Qt::Key_Tab);
        if (idOfFocus() == visited.front()) break;
        visited.push_back(idOfFocus());
      }
      return visited;
    };
    // Three rows in the list. The radio buttons are one stop, at the size checked.
    Click(*window, ids::kAddAll);
    QCOMPARE(tabRound(ids::kTabStrip),
             (std::vector<int>{ids::kTabStrip, ids::kAbout, ids::kFolderPath, ids::kPlaces,
                               ids::kFileNameList, ids::kFilesTypeList, ids::kFolderList,
                               ids::kDriveList, ids::kAddAll, ids::kRemoveAll, ids::kSelectedList,
                               ids::kSize640, ids::kPreviewCheck, ids::kConvert, ids::kClose}));
    // From the list with its second row selected, the row's buttons are on
    // until the File Name list takes the focus (and the list's selection).
    SelectNames(*window, ids::kSelectedList, {"[V] b.jpg"});
    QCOMPARE(tabRound(ids::kSelectedList),
             (std::vector<int>{ids::kSelectedList, ids::kMoveUp, ids::kMoveDown, ids::kSize640,
                               ids::kSelectSound, ids::kPreviewCheck, ids::kConvert, ids::kClose,
                               ids::kTabStrip, ids::kAbout, ids::kFolderPath, ids::kPlaces,
                               ids::kFileNameList, ids::kFilesTypeList, ids::kFolderList,
                               ids::kDriveList, ids::kAddAll, ids::kRemoveAll}));
    qobject_cast<QTabBar*>(window->Control(ids::kTabStrip))->setCurrentIndex(1);
    Wait(*window);
    QCOMPARE(
        tabRound(ids::kTabStrip),
        (std::vector<int>{ids::kTabStrip, ids::kAbout, ids::kFolderPath, ids::kPlaces,
                          ids::kFolderList, ids::kDriveList, ids::kFileNameList,
                          ids::kFunctionKeyList, ids::kAlt, ids::kCtrl, ids::kShift,
                          ids::kCaptureArea, ids::kNewFolder, ids::kCaptureStart, ids::kClose}));
  }

  void hoverHelpAndTheBusyStatusLine() {
    auto window = Open(Settings());
    const auto hover = [&](int id) {
      // The event is sent straight to the control, because nothing moves a real pointer here. The
      // events waiting are then handled, so the help text is in place when the lambda returns.
      QEvent enter(QEvent::Enter);
      QApplication::sendEvent(window->Control(id), &enter);
      QCoreApplication::processEvents();
    };
    hover(ids::kAddAll);
    QCOMPARE(window->HelpText().trimmed(),
             QString::fromUtf8(conveyor::app::LoadString(708).data()).trimmed());
    hover(ids::kFileNameList);
    QCOMPARE(window->HelpText().trimmed(),
             QString::fromUtf8(conveyor::app::LoadString(753).data()).trimmed());
    emit BatchOf(*window)->started();
    // The status text takes the line while the batch runs, and the hover over Close right after it
    // must not replace it; the same hover on an idle window would.
    window->ShowHelp(conveyor::window::HelpLine::Call::Status(2, "Converting b.jpg"));
    hover(ids::kClose);
    QCOMPARE(window->HelpText(), QStringLiteral(" Converting b.jpg"));
    window->ShowHelp(conveyor::window::HelpLine::Call::Product());
    QCOMPARE(window->HelpText(), QStringLiteral(" KORVI Image Conveyor"));
  }

  void escapeAsksOnlyWhileBusy() {
    auto window = Open(Settings());
    QSignalSpy stop(window.get(), &MainWindow::stopRequested);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::qWait(50);
    QVERIFY(window->isVisible());  // ESC never closes the window
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(stop.count(), 0);

    emit BatchOf(*window)->started();
    QString asked;
    AnswerNextBoxWith(QStringLiteral("Go on converting"), &asked);
    QTest::keyClick(window->Control(ids::kSelectedList), Qt::Key_Escape);
    QTRY_COMPARE(asked, QString::fromUtf8(conveyor::app::LoadString(612).data()));
    QTest::qWait(50);
    QCOMPARE(stop.count(), 0);
    AnswerNextBoxWith(QStringLiteral("Stop and remove this batch's pictures"), nullptr);
    QTest::keyClick(window->Control(ids::kFileNameList), Qt::Key_Escape);
    QTRY_COMPARE(stop.count(), 1);
  }

  // A batch of three (a.jpg with a memo, broken.bmp, b.jpg) held after its
  // first picture; then ESC or closing, answered each of the three ways:
  // what the folder holds afterwards, what the help line says, and whether
  // the window closed.
  void eachAnswerOfEscapeAndOfClosing() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "answers";
    fs::create_directories(dir);
    WritePhoto(dir / "1-a.jpg", 800, 600);
    std::ofstream(dir / "2-broken.bmp") << "BM this is not a bitmap at all";
    WritePhoto(dir / "3-b.jpg", 640, 480);
    const std::vector<std::uint8_t> samples(8000, 0x80);
    QVERIFY(conveyor::sound::WriteWaveFile(dir / "a.wav", samples, {1, 1, 8000, 8000, 1, 8}));
    const QString remove = QStringLiteral("Stop and remove this batch's pictures");
    const QString keep = QStringLiteral("Stop and keep the pictures converted so far");
    const QString goOn = QStringLiteral("Go on converting");
    const struct {
      bool closing;
      QString answer;
      std::vector<std::string> left;
      const char* summary;  // %1: the folder
    } cases[] = {
        {false,
         remove,
         {},
         " Stopped: the pictures this batch had converted into %1 were removed; "
         "nothing of it was kept."},
        {false,
         keep,
         {"Krvi0001.jpg", "Krvi0001.wav"},
         " Stopped, keeping the 1 picture converted so far (of 3) in %1: Krvi0001.jpg, with 1 "
         "sound memo; 1 not converted: 2-broken.bmp; 1 not tried (the batch was stopped)."},
        {false,
         goOn,
         {"Krvi0001.jpg", "Krvi0001.wav", "Krvi0002.jpg"},
         " 2 of 3 pictures converted into %1; 1 not converted: 2-broken.bmp."},
        {true,
         remove,
         {},
         " Stopped: the pictures this batch had converted into %1 were removed; "
         "nothing of it was kept."},
        {true,
         keep,
         {"Krvi0001.jpg", "Krvi0001.wav"},
         " Stopped, keeping the 1 picture converted so far (of 3) in %1: Krvi0001.jpg, with 1 "
         "sound memo; 1 not converted: 2-broken.bmp; 1 not tried (the batch was stopped)."},
        {true,
         goOn,
         {"Krvi0001.jpg", "Krvi0001.wav", "Krvi0002.jpg"},
         " 2 of 3 pictures converted into %1; 1 not converted: 2-broken.bmp."},
    };
    int n = 0;
    for (const auto& c : cases) {
      const QString what = QStringLiteral("%1, %2").arg(c.closing ? "closing" : "ESC", c.answer);
      const fs::path out =
          fs::path(root_.path().toStdString()) / ("answers-" + std::to_string(++n));
      fs::create_directories(out);
      AppSettings settings = Settings();
      settings.PathSelect = dir.string();
      auto window = Open(settings);
      Click(*window, ids::kAddAll);
      QCOMPARE(window->selectedFiles().size(), 3);
      window->AttachSound(0, (dir / "a.wav").string());
      QSignalSpy done(window.get(), &MainWindow::batchDone);
      QSignalSpy stop(window.get(), &MainWindow::stopRequested);
      // The broken bitmap's question, answered with the batch held: it
      // then waits before 3-b.jpg.
      QVERIFY(ConvertHeldAfterTheBrokenPicture(*window, out));
      QString asked;
      AnswerNextBoxWith(c.answer, &asked);
      if (c.closing)
        QVERIFY(!window->close());
      else
        QTest::keyClick(window->Control(ids::kSelectedList), Qt::Key_Escape);
      QVERIFY2(done.wait(30000), qPrintable(what));
      QCOMPARE(asked, c.closing ? QStringLiteral("Close the window and stop converting?")
                                : QString::fromUtf8(conveyor::app::LoadString(612).data()));
      QCOMPARE(stop.count(), c.answer == goOn ? 0 : 1);
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(out))
        left.push_back(e.path().filename().string());
      std::sort(left.begin(), left.end());
      QVERIFY2(left == c.left, qPrintable(what));
      // What stayed is marked on its row (1-a.jpg, then 3-b.jpg); a batch
      // rolled back marks nothing.
      std::vector<std::string> pictures;
      for (const std::string& name : c.left)
        if (name.ends_with(".jpg")) pictures.push_back(name);
      std::vector<int> marked{0, 2};
      marked.resize(pictures.size());
      QVERIFY2(window->selectedFiles().MarkedRows() == marked, qPrintable(what));
      for (std::size_t i = 0; i < marked.size(); ++i)
        QCOMPARE(window->selectedFiles().row(marked[i]).converted->picture, pictures[i]);
      QCOMPARE(window->HelpText(),
               QString::fromLatin1(c.summary).arg(QString::fromStdString(out.string())));
      // Closing closes once a stop is done; going on keeps the window.
      const bool closes = c.closing && c.answer != goOn;
      QTRY_COMPARE_WITH_TIMEOUT(window->isVisible(), !closes, 5000);
    }
  }

  // An ESC that reaches the window while another question of the batch is
  // open (a picture that failed) is that question's ESC only: it answers
  // it, and no question to stop comes after it.
  void escapeInsideAnotherQuestionIsThatQuestions() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "inside";
    const fs::path out = fs::path(root_.path().toStdString()) / "inside-card";
    fs::create_directories(dir);
    fs::create_directories(out);
    WritePhoto(dir / "1-a.jpg", 640, 480);
    std::ofstream(dir / "2-broken.bmp") << "BM this is not a bitmap at all";
    WritePhoto(dir / "3-b.jpg", 640, 480);
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    auto window = Open(settings);
    Click(*window, ids::kAddAll);
    QSignalSpy done(window.get(), &MainWindow::batchDone);
    QSignalSpy stop(window.get(), &MainWindow::stopRequested);
    QStringList boxes;  // the text of every box that opened
    QPointer<QMessageBox> seen;
    auto* timer = new QTimer(window.get());
    connect(timer, &QTimer::timeout, window.get(), [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box == seen) return;
      seen = box;
      boxes << box->text();
      if (boxes.size() > 1) return box->reject();  // a question to stop: it should not be here
      // The press as the window would get it (the box not yet focused),
      // then as the box gets it.
      QTest::keyClick(window->Control(ids::kSelectedList), Qt::Key_Escape);
      QTimer::singleShot(100, box, [box] { QTest::keyClick(box, Qt::Key_Escape); });
    });
    timer->start(20);
    window->ConvertInto(out.string() + "/");
    QVERIFY(done.wait(30000));
    QTest::qWait(300);  // a question queued by that ESC would be up by now
    timer->stop();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0].contains(QStringLiteral("2-broken.bmp")));
    QCOMPARE(stop.count(), 0);
    // Its ESC is "Stop and remove this batch's pictures".
    QVERIFY(done.at(0).at(0).value<conveyor::convert::BatchResult>().cancelled);
    QVERIFY(fs::is_empty(out));
  }

  // The progress bar beside the help line shows only while there is
  // progress: all through a batch, during a capture only while one is
  // being written; hidden, it keeps its room.
  void theProgressBarShowsOnlyWithProgress() {
    auto window = Open(Settings());
    auto* bar = qobject_cast<QProgressBar*>(window->Control(ids::kProgress));
    QVERIFY(bar != nullptr);
    QWidget* help = window->Control(ids::kHelpText);
    const int helpWidth = help->width();
    auto* preview = window->findChild<conveyor::mainwindow::PreviewPanel*>();
    auto* capture = window->findChild<conveyor::mainwindow::CaptureController*>();
    const struct {
      const char* what;
      std::function<void()> step;
      WindowMode mode;
      bool shown;
    } steps[] = {
        {"idle", [] {}, WindowMode::kIdle, false},
        {"a preview loads", [&] { emit preview->loading(); }, WindowMode::kPreviewing, false},
        {"loaded", [&] { emit preview->loaded({}); }, WindowMode::kIdle, false},
        {"a batch starts", [&] { emit BatchOf(*window)->started(); }, WindowMode::kConverting,
         true},
        {"its progress", [&] { emit BatchOf(*window)->progress(40); }, WindowMode::kConverting,
         true},
        {"it ends", [&] { emit BatchOf(*window)->finished({}, window->settings()); },
         WindowMode::kIdle, false},
        {"capture mode", [&] { emit capture->started(); }, WindowMode::kCapturing, false},
        {"a capture written", [&] { bar->setValue(30); }, WindowMode::kCapturing, true},
        {"written", [&] { bar->setValue(0); }, WindowMode::kCapturing, false},
        {"capture mode ends", [&] { emit capture->stopped(); }, WindowMode::kIdle, false},
    };
    for (const auto& step : steps) {
      step.step();
      QCOMPARE(window->mode(), step.mode);
      QVERIFY2(bar->isVisible() == step.shown, step.what);
      QCoreApplication::processEvents();
      QVERIFY2(help->width() == helpWidth, step.what);
    }
  }

  // ">>" over more names than the list has room for: the system's text,
  // and under it how many of the names chosen went in and the limit.
  void aFullListSaysHowManyWereAdded() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "many";
    fs::create_directories(dir);
    for (int i = 0; i < 1200; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "p%04d.jpg", i);
      Touch(dir / name);
    }
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    auto window = Open(settings);
    QCOMPARE(Names(window->Control(ids::kFileNameList)).size(), 1200);
    // 400 are in the list already: ">>" skips them, adds 601 and is full.
    QStringList first;
    for (int i = 0; i < 400; ++i) first << QString::asprintf("p%04d.jpg", i);
    SelectNames(*window, ids::kFileNameList, first);
    Click(*window, ids::kAddSelected);
    QCOMPARE(window->selectedFiles().size(), 400);
    QString text, detail;
    AnswerNextBoxWith(QStringLiteral("OK"), &text, &detail);
    Click(*window, ids::kAddAll);
    QTRY_VERIFY(!text.isEmpty());
    QCOMPARE(window->selectedFiles().size(), 1001);
    QCOMPARE(text, QString::fromUtf8(conveyor::app::LoadString(622).data()));
    QCOMPARE(detail,
             QStringLiteral("601 of the 1200 files chosen were added; the list holds at most 1001 "
                            "entries."));
  }

  // Files dropped land on the Selected Files List, never on the window
  // (whatever the debug bits), and only while the window is idle.
  void droppedFilesLandOnTheListWhileIdle() {
    AppSettings settings = Settings();
    // Set so that the check below covers a window with debug bits on.
    settings.DebugMode = 0x200;
    auto window = Open(settings);
    QMimeData data;
    // c.jpg is in the data twice and shot.jpg lies in the other folder: three addresses that
    // should make two rows.
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((select_ / "c.jpg").string())),
                  QUrl::fromLocalFile(QString::fromStdString((capture_ / "shot.jpg").string())),
                  QUrl::fromLocalFile(QString::fromStdString((select_ / "c.jpg").string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    // An enter event that is not accepted tells the desktop that nothing can be dropped here.
    QVERIFY(!enter.isAccepted());

    auto* list = static_cast<conveyor::mainwindow::SelectedFilesListView*>(
        window->Control(ids::kSelectedList));
    emit BatchOf(*window)->started();
    // The signal arrives as it would after a real drop, so it is the window that has to turn it
    // down while a batch runs.
    emit list->filesDropped(conveyor::mainwindow::DraggedPaths(data));
    QVERIFY(window->selectedFiles().empty());
    emit BatchOf(*window)->finished({}, window->settings());
    // The very same data is taken once the batch has finished, which shows that the mode alone
    // made the difference.
    emit list->filesDropped(conveyor::mainwindow::DraggedPaths(data));
    QCOMPARE(Names(window->Control(ids::kSelectedList)),
             (QStringList{"[V] c.jpg", "[V] shot.jpg"}));
    // Rows keep their full path, so files from a folder other than the one shown can stand in the
    // same list.
    QCOMPARE(window->selectedFiles().path(1), (capture_ / "shot.jpg").string());
  }

  void debugModeShowsTheEnginesOwnList() {
    AppSettings settings = Settings();
    // Bit 0x2 brings up the second file list, which is hidden otherwise and must hold the same
    // names as the first.
    settings.DebugMode = 0x2 | 0x4;
    auto window = Open(settings);
    QVERIFY(window->Control(ids::kStandardFileList)->isVisible());
    QCOMPARE(Names(window->Control(ids::kStandardFileList)),
             (QStringList{"a.BMP", "b.jpg", "c.jpg"}));
    window->NavigateTo(select_.string());
    Wait(*window);
    // With these bits on, a finished listing writes its path and filter into the help line.
    QVERIFY(window->HelpText().startsWith(QString::fromStdString("Path = " + select_.string())));
    QVERIFY(window->HelpText().contains(QStringLiteral("Filter = *.jpg;*.bmp;")));
  }

  void aboutBoxIsReachable() {
    auto window = Open(Settings());
    QString title;
    // The box blocks the key press below until it is closed, so this timer has to be running
    // before the key is sent.
    QTimer::singleShot(100, [&title] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        // Read before close(). If no box opens, the title stays empty and the comparison after the
        // key press fails.
        title = box->windowTitle();
        box->close();
      }
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    // No wait is needed: by the time keyClick returns, the box has been open and closed again.
    QCOMPARE(title, QStringLiteral("About ..."));
  }

  void progressDialogRules() {
    using conveyor::mainwindow::CaptureProgressPopup;
    QWidget owner;
    // One call to the popup and what it must show directly afterwards. The steps of a case build
    // on each other, since whether a run is under way is remembered between calls.
    struct Step {
      int percent;  // -1: hide
      // Whether Percent is given a window to stand over; without one, even a 0 does not bring the
      // popup up.
      bool window;
      bool visible;
      // Goes back to 0 when the popup hides, while the text keeps its last words: after a run to
      // 100 the value is 0 and the text still "100 %".
      int value;
      const char* text;
    };
    struct Case {
      const char* what;
      std::vector<Step> steps;
    } cases[] = {
        {"a run shows, updates and hides at 100",
         {{0, true, true, 0, "0 %"},
          {10, true, true, 10, "10 %"},
          {50, true, true, 50, "50 %"},
          {100, true, false, 0, "100 %"}}},
        {"nothing before a 0", {{10, true, false, 0, "100 %"}, {50, true, false, 0, "100 %"}}},
        {"99 reads 100 and stays", {{0, true, true, 0, "0 %"}, {99, true, true, 100, "100 %"}}},
        {"no window hides without showing", {{0, false, false, 0, "100 %"}}},
        {"hidden ends the run",
         {{0, true, true, 0, "0 %"},
          {40, true, true, 40, "40 %"},
          {-1, false, false, 0, "40 %"},
          {60, true, false, 0, "40 %"}}},
    };
    for (const Case& c : cases) {
      // A new popup for each case, so that a run left open by the 99 case cannot reach into the
      // next one.
      CaptureProgressPopup dialog(&owner);
      int n = 0;
      for (const Step& step : c.steps) {
        // Percent takes an unsigned number, so the -1 that stands for hiding must not get there;
        // it would turn into a huge percentage.
        if (step.percent < 0)
          dialog.Hide();
        else
          dialog.Percent(static_cast<unsigned>(step.percent), step.window ? &owner : nullptr);
        // Names the case and the step, counted from 1, in the failure message, since all the steps
        // share the same three checks.
        const QString where = QStringLiteral("%1, step %2").arg(QLatin1String(c.what)).arg(++n);
        QVERIFY2(dialog.isVisible() == step.visible, qPrintable(where));
        QVERIFY2(dialog.value() == step.value, qPrintable(where));
        QVERIFY2(dialog.text() == QLatin1String(step.text), qPrintable(where));
      }
    }
  }

  void progressDialogMadeAheadLeavesTheWindowsChildrenAlone() {
    // A native pop-up would make its siblings, the window's own children,
    // native too: on Wayland their paints never reach the screen.
    using conveyor::mainwindow::CaptureProgressPopup;
    QWidget owner;
    auto* page = new QWidget(&owner);
    auto* status = new QWidget(&owner);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto* dialog = new CaptureProgressPopup(&owner);
    dialog->Prepare();
    QVERIFY(dialog->windowHandle() != nullptr);
    QVERIFY(!dialog->testAttribute(Qt::WA_NativeWindow));
    for (QWidget* child : {page, status}) {
      QVERIFY(!child->testAttribute(Qt::WA_NativeWindow));
      QCOMPARE(child->internalWinId(), WId{0});
    }
    dialog->Percent(0, &owner);
    QVERIFY(dialog->isVisible());
    dialog->Percent(100, &owner);
    QCOMPARE(page->internalWinId(), WId{0});
  }

  void previewShowsTheStoredSizeOrRefuses() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "preview";
    fs::create_directories(dir);
    WritePhoto(dir / "wide.jpg", 1024, 768);
    WritePhoto(dir / "big.jpg", 4000, 3000);
    // jpegtran is run as a program of its own, so it has to be installed where the tests run. It
    // rewrites wide.jpg as a progressive file with the same picture, which is why the size
    // expected below is the same.
    const auto progressive = conveyor::test::RunProgram({"jpegtran", "-progressive", "-outfile",
                                                         (dir / "progressive.jpg").string(),
                                                         (dir / "wide.jpg").string()});
    QCOMPARE(progressive.exitCode, 0);
    const std::uint8_t notes[] = {'n', 'o', 't', 'e', 's'};
    // The name says picture and the bytes do not, so the file is listed and only fails when it is
    // opened.
    conveyor::test::WriteFileBytes(dir / "notes.jpg", notes);

    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    // Turns on the preview, which the common settings keep off.
    settings.CehckViewMode = 1;
    auto window = Open(settings);
    QSignalSpy done(window.get(), &MainWindow::previewDone);
    SelectNames(*window, ids::kFileNameList, {"wide.jpg"});
    // The picture is loaded outside the selection's own call; previewDone says when the frame and
    // the label are in their final state.
    QVERIFY(done.wait(5000));
    auto* size = qobject_cast<QLabel*>(window->Control(ids::kPreviewSize));
    // The label gives the size stored in the file and not that of the scaled picture in the frame.
    QCOMPARE(size->text(), QStringLiteral("1024 X 768"));
    QVERIFY(size->isVisible());
    QVERIFY(window->previewPane()->isVisible());
    const auto& shown = window->previewPane()->shown();
    QCOMPARE(shown.placement.x, 0.0f);  // landscape: the display's width
    QVERIFY(shown.placement.y > 0.0f);
    QVERIFY(window->Control(ids::kAddAll)->isEnabled());  // unlocked again

    // A large photo is decoded at a DCT scale, not whole.
    const auto big =
        conveyor::mainwindow::LoadPreviewImage((dir / "big.jpg").string(), QSize(200, 200), 1.0);
    QCOMPARE(big.code, 0);
    QCOMPARE(big.sourceWidth, 4000);
    // The picture is fitted into the box with its shape kept: 4000 x 3000 into 200 x 200 is a
    // scale of 1/20, which gives 200 x 150.
    QCOMPARE(big.image.size(), QSize(200, 150));

    // A photo stored turned shows upright, with its upright size.
    conveyor::test::WriteOrientedPhoto(dir / "turned.jpg", 600, 450, 6);
    const auto turned =
        conveyor::mainwindow::LoadPreviewImage((dir / "turned.jpg").string(), QSize(200, 200), 1.0);
    QCOMPARE(turned.code, 0);
    // Both numbers are already those of the upright picture. Had the width and height been
    // swapped, the scaled size below would be 150 x 200 and not 200 x 150.
    QCOMPARE(std::pair(turned.sourceWidth, turned.sourceHeight), std::pair(600, 450));
    QCOMPARE(turned.image.size(), QSize(200, 150));

    // A progressive JPEG shows like any other.
    done.clear();
    SelectNames(*window, ids::kFileNameList, {"progressive.jpg"});
    QVERIFY(done.wait(5000));
    QVERIFY(window->previewPane()->isVisible());
    QCOMPARE(size->text(), QStringLiteral("1024 X 768"));

    // A file that is no picture is refused with 606, its code and why, in
    // the frame and not in a box: arrowing through the list never stops
    // there.
    QLabel* reason = nullptr;
    // The label that holds the reason is found by its accessible description. That text is
    // therefore part of what this test relies on, and changing it means changing it here too.
    for (auto* label : window->findChildren<QLabel*>())
      if (label->accessibleDescription() == QStringLiteral("Why the picture is not shown"))
        reason = label;
    QVERIFY(reason != nullptr);
    // Checked while a good picture is shown, so that its appearing later means something.
    QVERIFY(!reason->isVisible());
    done.clear();
    SelectNames(*window, ids::kFileNameList, {"notes.jpg"});
    QVERIFY(done.wait(5000));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!window->previewPane()->isVisible());
    QVERIFY(!size->isVisible());
    QVERIFY(reason->isVisible());
    // The text begins with message 606 and the code of the failure; the plain words are looked for
    // separately, as their place in the text does not matter.
    QVERIFY2(reason->text().startsWith(QStringLiteral("Bitmap file load error. [-9]")),
             qPrintable(reason->text()));
    QVERIFY2(reason->text().contains(QStringLiteral("not a picture this program can read")),
             qPrintable(reason->text()));
    QVERIFY(window->Control(ids::kAddAll)->isEnabled());  // unlocked, nothing to answer

    // Switching the preview off hides it whatever is selected.
    SelectNames(*window, ids::kFileNameList, {"wide.jpg"});
    // Going back to a good picture has to take the reason away again and bring the pane back.
    QTRY_VERIFY_WITH_TIMEOUT(window->previewPane()->isVisible(), 5000);
    QVERIFY(!reason->isVisible());
    qobject_cast<QAbstractButton*>(window->Control(ids::kPreviewCheck))->click();
    QVERIFY(!window->previewPane()->isVisible());
    QVERIFY(!size->isVisible());
    // Only the lowest bit tells whether the preview is on, so the other bits are masked out.
    QCOMPARE(window->settings().CehckViewMode & 1, 0);
  }

  // A batch stopped part-way, keeping its pictures: each row it kept shows
  // the camera file it became; Convert then asks once about them, and each
  // answer converts what it says. A rolled-back batch marks nothing, and
  // while a batch runs nothing can be undone.
  void keptRowsAreMarkedAndConvertAsksAboutThem() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "marks";
    fs::create_directories(dir);
    WritePhoto(dir / "1-a.jpg", 800, 600);
    std::ofstream(dir / "2-broken.bmp") << "BM this is not a bitmap at all";
    WritePhoto(dir / "3-b.jpg", 640, 480);
    WritePhoto(dir / "4-c.jpg", 640, 480);
    const QString arrow = QString::fromUtf8("\u2192");
    const struct {
      const char* answer;
      bool otherFolder;                // the second batch goes elsewhere
      std::vector<std::string> first;  // in the first folder afterwards
      std::vector<std::string> other;
      QStringList rows;  // after the second batch
    } cases[] = {
        {"Skip them",
         false,
         {"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg"},
         {},
         {"[V] 1-a.jpg   %1 Krvi0001.jpg", "[V] 3-b.jpg   %1 Krvi0002.jpg",
          "[V] 4-c.jpg   %1 Krvi0003.jpg"}},
        {"Convert them again",
         false,
         {"Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg", "Krvi0004.jpg"},
         {},
         {"[V] 1-a.jpg   %1 Krvi0002.jpg", "[V] 3-b.jpg   %1 Krvi0003.jpg",
          "[V] 4-c.jpg   %1 Krvi0004.jpg"}},
        {"Cancel",
         false,
         {"Krvi0001.jpg"},
         {},
         {"[V] 1-a.jpg   %1 Krvi0001.jpg", "[V] 3-b.jpg", "[V] 4-c.jpg"}},
        {"Skip them",
         true,
         {"Krvi0001.jpg"},
         {"Krvi0001.jpg", "Krvi0002.jpg"},
         {"[V] 1-a.jpg   %1 Krvi0001.jpg in %2", "[V] 3-b.jpg   %1 Krvi0001.jpg",
          "[V] 4-c.jpg   %1 Krvi0002.jpg"}},
    };
    int n = 0;
    for (const auto& c : cases) {
      const QString what = QStringLiteral("%1, %2").arg(QLatin1String(c.answer)).arg(c.otherFolder);
      const fs::path out = fs::path(root_.path().toStdString()) / ("marks-" + std::to_string(++n));
      const fs::path other = out.string() + "-other";
      fs::create_directories(out);
      fs::create_directories(other);
      AppSettings settings = Settings();
      settings.PathSelect = dir.string();
      auto window = Open(settings);
      Click(*window, ids::kAddAll);
      QCOMPARE(window->selectedFiles().size(), 4);
      auto* list = window->Control(ids::kSelectedList);
      auto* undo = list->findChild<QAction*>(QStringLiteral("undo"));
      QVERIFY(undo != nullptr);
      QVERIFY(undo->isEnabled());
      QSignalSpy done(window.get(), &MainWindow::batchDone);

      // 1-a.jpg is written, 2-broken.bmp fails and the batch is held
      // before 3-b.jpg; it stops there, keeping Krvi0001.jpg.
      QVERIFY(ConvertHeldAfterTheBrokenPicture(*window, out));
      QVERIFY(!undo->isEnabled());
      QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
      QCOMPARE(window->selectedFiles().size(), 4);
      AnswerNextBoxWith(QStringLiteral("Stop and keep the pictures converted so far"), nullptr);
      QTest::keyClick(list, Qt::Key_Escape);
      QVERIFY2(done.wait(30000), qPrintable(what));
      QVERIFY(done.takeFirst().at(0).value<conveyor::convert::BatchResult>().stoppedKeeping);
      QCOMPARE(Names(list), (QStringList{"[V] 1-a.jpg   " + arrow + " Krvi0001.jpg",
                                         "[V] 2-broken.bmp", "[V] 3-b.jpg", "[V] 4-c.jpg"}));
      const QModelIndex first = qobject_cast<QAbstractItemView*>(list)->model()->index(0, 0);
      // The tooltip: the whole source, and what it became.
      QCOMPARE(first.data(Qt::ToolTipRole).toString(),
               QString::fromStdString((dir / "1-a.jpg").string() + "\nConverted into " +
                                      out.string() + "/Krvi0001.jpg"));
      QCOMPARE(qobject_cast<QAbstractItemView*>(list)->model()->index(1, 0).data(Qt::ToolTipRole),
               QVariant(QString::fromStdString((dir / "2-broken.bmp").string())));

      // Removing the broken row leaves the others' marks.
      SelectNames(*window, ids::kSelectedList, {"[V] 2-broken.bmp"});
      Click(*window, ids::kRemoveSelected);
      QCOMPARE(window->selectedFiles().MarkedRows(), std::vector<int>{0});

      Asked asked;
      AnswerNextBoxNoting(QLatin1String(c.answer), &asked);
      const fs::path into = c.otherFolder ? other : out;
      window->ConvertInto(into.string() + "/");
      QTRY_COMPARE_WITH_TIMEOUT(asked.boxes, 1, 5000);
      QCOMPARE(asked.text,
               QString::fromStdString("1 of these pictures were converted already (into " +
                                      out.string() + "). Convert them again, or skip them?"));
      QCOMPARE(asked.buttons, (QStringList{"Skip them", "Convert them again", "Cancel"}));
      QCOMPARE(asked.defaultButton, QStringLiteral("Skip them"));
      QCOMPARE(asked.escapeButton, QStringLiteral("Cancel"));
      QCOMPARE(asked.detail.isEmpty(), !c.otherFolder);
      if (c.otherFolder) QVERIFY(asked.detail.contains(QString::fromStdString(other.string())));
      const bool cancelled = QLatin1String(c.answer) == QLatin1String("Cancel");
      if (!cancelled) QVERIFY2(done.wait(30000), qPrintable(what));
      QCOMPARE(window->mode(), WindowMode::kIdle);
      QCOMPARE(done.count(), cancelled ? 0 : 1);
      const auto filesIn = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
          names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
      };
      QVERIFY2(filesIn(out) == c.first, qPrintable(what));
      QVERIFY2(filesIn(other) == c.other, qPrintable(what));
      QStringList rows;
      for (QString row : c.rows)
        rows << row.replace(QStringLiteral("%1"), arrow)
                    .replace(QStringLiteral("%2"), QString::fromStdString(out.string()));
      QCOMPARE(Names(list), rows);
    }
  }

  // Skipping when every row was converted already leaves nothing to do,
  // and says so; no batch starts.
  void skippingEveryRowConvertsNothing() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "all-marked";
    const fs::path out = dir / "card";
    fs::create_directories(out);
    WritePhoto(dir / "only.jpg", 640, 480);
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    auto window = Open(settings);
    Click(*window, ids::kAddAll);
    QSignalSpy done(window.get(), &MainWindow::batchDone);
    window->ConvertInto(out.string() + "/");  // nothing marked: no question
    QVERIFY(done.wait(30000));
    QCOMPARE(window->selectedFiles().MarkedRows(), std::vector<int>{0});
    Asked asked;
    AnswerNextBoxNoting(QStringLiteral("Skip them"), &asked);
    window->ConvertInto(out.string() + "/");
    QCOMPARE(asked.boxes, 1);
    QVERIFY(!done.wait(300));
    QCOMPARE(window->mode(), WindowMode::kIdle);
    QCOMPARE(window->HelpText(),
             QStringLiteral(" Every picture of the list was converted already; nothing was "
                            "converted."));
    QCOMPARE(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    QVERIFY(window->Control(ids::kConvert)->isEnabled());
  }

  // Ctrl+Z and the list's menu take back the list's changes, the last
  // first: clearing, a size, adding; then there is nothing to undo.
  void ctrlZAndTheMenuUndoTheListsChanges() {
    auto window = Open(Settings());
    auto* list = qobject_cast<QAbstractItemView*>(window->Control(ids::kSelectedList));
    auto* undo = list->findChild<QAction*>(QStringLiteral("undo"));
    QVERIFY(undo != nullptr);
    QVERIFY(!undo->isEnabled());  // nothing changed yet
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    QVERIFY(list->actions().contains(undo));
    QCOMPARE(undo->text(), QStringLiteral("Undo"));
    QCOMPARE(undo->shortcut(), QKeySequence(QKeySequence::Undo));

    Click(*window, ids::kAddAll);
    SelectNames(*window, ids::kSelectedList, {"[V] a.BMP"});
    Click(*window, ids::kSizeAutomatic);
    const QStringList sized{"[A] a.BMP", "[V] b.jpg", "[V] c.jpg"};
    QCOMPARE(Names(list), sized);
    Click(*window, ids::kRemoveAll);
    QVERIFY(window->selectedFiles().empty());
    QVERIFY(undo->isEnabled());

    // Ctrl+Z from the button that was clicked: every row is back, with its
    // size, and selected.
    window->Control(ids::kRemoveAll)->setFocus();
    QTest::keyClick(window->Control(ids::kRemoveAll), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Names(list), sized);
    QCOMPARE(list->selectionModel()->selectedRows().size(), 3);
    QVERIFY(window->Control(ids::kConvert)->isEnabled());

    undo->trigger();  // the menu's entry
    QCOMPARE(Names(list), (QStringList{"[V] a.BMP", "[V] b.jpg", "[V] c.jpg"}));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);  // the row it concerned
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(window->selectedFiles().empty());
    QVERIFY(!undo->isEnabled());
    QVERIFY(!window->Control(ids::kConvert)->isEnabled());
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(window->selectedFiles().empty());
  }

  void convertingFromTheWindow() {
    const fs::path dir = fs::path(root_.path().toStdString()) / "batch";
    const fs::path out = fs::path(root_.path().toStdString()) / "card";
    fs::create_directories(dir);
    fs::create_directories(out);
    WritePhoto(dir / "1-wide.jpg", 1024, 768);
    WritePhoto(dir / "2-small.jpg", 800, 600);
    WritePhoto(dir / "3-big.jpg", 2048, 1536);
    std::ofstream(dir / "4-broken.bmp") << "BM this is not a bitmap at all";

    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    settings.PathSave = out.string();
    auto window = Open(settings);
    Click(*window, ids::kAddAll);
    QCOMPARE(window->selectedFiles().size(), 4);
    SelectNames(*window, ids::kSelectedList, {"[V] 1-wide.jpg"});
    Click(*window, ids::kSizeAutomatic);

    // Cancelling the chooser changes nothing.
    ChooseInNextFolderDialog({});
    Click(*window, ids::kConvert);
    QVERIFY(!(window->mode() == WindowMode::kConverting));
    QCOMPARE(window->settings().CehckSeve, 0);
    QVERIFY(fs::is_empty(out));

    // The broken bitmap asks 621; OK goes on with the rest.
    QSignalSpy done(window.get(), &MainWindow::batchDone);
    auto* bar = qobject_cast<QProgressBar*>(window->Control(ids::kProgress));
    QVERIFY(bar != nullptr);
    QList<int> percents;
    // Only what the batch shows: the listing after it moves the bar too.
    connect(bar, &QProgressBar::valueChanged, bar, [&percents, w = window.get()](int value) {
      if (w->mode() == WindowMode::kConverting) percents << value;
    });
    ChooseInNextFolderDialog(QString::fromStdString(out.string()));
    QString asked, why, stop;
    Click(*window, ids::kConvert);
    QVERIFY((window->mode() == WindowMode::kConverting));
    QVERIFY(!window->Control(ids::kClose)->isEnabled());
    // Closing asks whether to stop; going on goes on (the batch waits meanwhile).
    AnswerNextBoxWith(QStringLiteral("Go on converting"), &stop);
    QVERIFY(!window->close());
    QTRY_VERIFY_WITH_TIMEOUT(!stop.isEmpty(), 5000);
    QCOMPARE(stop, QStringLiteral("Close the window and stop converting?"));
    AnswerNextBoxWith(QStringLiteral("Go on with the next picture"), &asked, &why);
    QVERIFY(done.wait(30000));
    QVERIFY(window->isVisible());
    QVERIFY2(std::any_of(percents.begin(), percents.end(), [](int p) { return p > 0; }),
             "the progress bar never moved during the batch");
    QVERIFY(asked.startsWith(QString::fromStdString((dir / "4-broken.bmp").string())));
    QVERIFY(asked.contains(QStringLiteral("The convert file can not be created.")));
    QVERIFY2(!why.isEmpty(), "the box says why in plain words");
    const auto result = done.at(0).at(0).value<conveyor::convert::BatchResult>();
    QCOMPARE(result.converted, 3);
    QCOMPARE(window->settings().CehckSeve, 1);
    QCOMPARE(QString::fromStdString(window->settings().PathSave),
             QString::fromStdString(out.string() + "/"));
    QCOMPARE(window->settings().JpegQualityThum, 50);
    // In list order, each at its size.
    const std::pair<const char*, std::pair<int, int>> expected[] = {
        {"Krvi0001.jpg", {1024, 768}}, {"Krvi0002.jpg", {640, 480}}, {"Krvi0003.jpg", {640, 480}}};
    for (const auto& [name, wh] : expected) {
      const auto info = conveyor::imaging::ReadPictureInfo(out / name);
      QVERIFY2(info.has_value(), name);
      QCOMPARE(std::pair(info->width, info->height), wh);
    }
    QVERIFY(!fs::exists(out / "Krvi0004.jpg"));
    QCOMPARE(window->selectedFiles().size(), 4);  // the list keeps its entries
    QVERIFY(window->Control(ids::kConvert)->isEnabled());
    // How it went stays in the help line until the user does something.
    const QString summary = QStringLiteral(
                                " 3 of 4 pictures converted into %1; 1 not converted: "
                                "4-broken.bmp.")
                                .arg(QString::fromStdString(out.string()));
    QCOMPARE(window->HelpText(), summary);
    QTest::mouseMove(window->Control(ids::kAddAll));
    QTest::qWait(50);
    QCOMPARE(window->HelpText(), summary);

    // ESC answered Yes during a batch: the folder is as it was.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    Click(*window, ids::kRemoveAll);
    QStringList bigNames;  // enough that the batch, on every core, outlasts the ESC
    for (int i = 0; i < 12; ++i) {
      WritePhoto(dir / ("big-" + std::to_string(i) + ".jpg"), 3000, 2250);
      bigNames << QStringLiteral("big-%1.jpg").arg(i);
    }
    window->NavigateTo(dir.string());
    Wait(*window);
    SelectNames(*window, ids::kFileNameList, bigNames);
    Click(*window, ids::kAddSelected);
    ChooseInNextFolderDialog(QString::fromStdString(out.string()));
    Click(*window, ids::kConvert);
    QVERIFY((window->mode() == WindowMode::kConverting));
    // Closing answered with a stop that removes: its pictures removed, then closed.
    AnswerNextBoxWith(QStringLiteral("Stop and remove this batch's pictures"), nullptr);
    QVERIFY(!window->close());
    QVERIFY(done.wait(30000));
    QVERIFY(done.last().at(0).value<conveyor::convert::BatchResult>().cancelled);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    std::vector<std::string> after;
    for (const auto& e : fs::directory_iterator(out)) after.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(after.begin(), after.end());
    QCOMPARE(after, names);
  }

  void splashClosesOnAKeyPressButNotOnARelease() {
    using conveyor::app::SplashWindow;
    // The switch belongs to the class and not to one splash, so it holds until it is set again at
    // the end of this test.
    SplashWindow::EnableSplash(true);
    SplashWindow::ShowSplash(nullptr);
    // A QPointer turns null when its object is deleted. The checks below wait for that, and a
    // plain pointer would keep the old address.
    QPointer<SplashWindow> splash = SplashWindow::Live();
    QVERIFY(splash != nullptr);
    QVERIFY(splash->isVisible());
    // Asking again while one is up has no effect, so there is only one live splash to keep track
    // of.
    SplashWindow::ShowSplash(nullptr);  // a second one is not made
    QCOMPARE(SplashWindow::Live(), splash.data());

    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(splash, &release);
    // Closing may take a turn of the event loop, so a release that wrongly closed the splash gets
    // time to show it.
    QTest::qWait(50);
    QVERIFY(splash != nullptr && splash->isVisible());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(splash, &press);
    QTRY_VERIFY_WITH_TIMEOUT(splash == nullptr, 1000);
    QVERIFY(SplashWindow::Live() == nullptr);

    // A click closes it too, and the timer alone after 1.5 s.
    SplashWindow::ShowSplash(nullptr);
    // The old splash is gone, so the pointer has to be set to the new one.
    splash = SplashWindow::Live();
    QTest::mouseClick(splash, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(splash == nullptr, 1000);
    SplashWindow::ShowSplash(nullptr);
    splash = SplashWindow::Live();
    const auto* timer = splash->findChild<QTimer*>();
    // The timer is a child of the splash and so goes away with it; as a single shot it cannot fire
    // into a later one.
    QVERIFY(timer != nullptr && timer->isActive() && timer->isSingleShot());
    QCOMPARE(timer->interval(), SplashWindow::kPeriodMs);
    // The splash's own time is given 5 seconds on top, so a slow machine does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(splash == nullptr, SplashWindow::kPeriodMs + 5000);

    // No picture: no splash, no message.
    SplashWindow::ShowSplash(nullptr, QStringLiteral(":/pictures/missing.svg"));
    QVERIFY(SplashWindow::Live() == nullptr);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    SplashWindow::EnableSplash(false);
    // With the switch off, even a call for the usual picture makes nothing.
    SplashWindow::ShowSplash(nullptr);
    QVERIFY(SplashWindow::Live() == nullptr);
  }

  // What a capture takes is chosen on the capture page and kept in
  // CaptureArea: shown from the profile, written back as chosen; an area
  // the profile cannot mean shows as the whole screen.
  // The columns share the width by what they hold; moved, they are kept
  // in the profile and come back; a value that does not read gives the
  // default shares.
  void columnsShareTheWidthAndAreKept() {
    auto window = Open(Settings());
    LayOut(*window);
    QSplitter* browser = Columns(*window, "browserColumns");
    QSplitter* page = Columns(*window, "convertColumns");
    QVERIFY(browser != nullptr && page != nullptr);
    const QList<int> names = browser->sizes(), columns = page->sizes();
    // File names are longer than folder names: more room, but no column
    // squeezed to a few letters (79 and 155 pixels were what the report saw).
    QVERIFY2(names[0] > names[1], qPrintable(QStringLiteral("%1 %2").arg(names[0]).arg(names[1])));
    QVERIFY2(names[1] >= 120, qPrintable(QString::number(names[1])));
    QVERIFY2(window->Control(ids::kSelectedList)->width() >= 200,
             qPrintable(QString::number(window->Control(ids::kSelectedList)->width())));
    QVERIFY(window->settings().ConvertColumns.empty());  // nothing moved, nothing kept

    DragHandle(browser, 1, 20);
    const std::string kept = window->settings().ConvertColumns;
    const auto widths = conveyor::mainwindow::ParseColumnWidths(kept, 4);
    QVERIFY2(widths.has_value(), kept.c_str());
    QCOMPARE((*widths)[0], browser->sizes()[0]);
    QCOMPARE((*widths)[0], names[0] + 20);
    QCOMPARE((*widths)[2], page->sizes()[1]);
    DragHandle(page, 2, -40);  // the side column wider
    const std::string keptBoth = window->settings().ConvertColumns;
    QVERIFY(keptBoth != kept);

    // A new window from that profile at the same size: the same columns.
    AppSettings settings = Settings();
    settings.ConvertColumns = keptBoth;
    auto again = Open(settings);
    LayOut(*again);
    QCOMPARE(Columns(*again, "browserColumns")->sizes(), browser->sizes());
    QCOMPARE(Columns(*again, "convertColumns")->sizes(), page->sizes());

    // Hand-edited or wrong values: the default shares, as with none.
    for (const char* bad :
         {"wide", "300,200,400", "300,200,400,380,10", "0,200,400,380", "-300,200,400,380",
          "300,,400,380", "300;200;400;380", "300,200,400,999999"}) {
      settings.ConvertColumns = bad;
      auto junk = Open(settings);
      LayOut(*junk);
      QVERIFY2(Columns(*junk, "browserColumns")->sizes() == names, bad);
      QVERIFY2(Columns(*junk, "convertColumns")->sizes() == columns, bad);
    }
  }

  // The capture page keeps its own widths, Folder first as it shows them.
  void captureColumnsAreKeptApart() {
    AppSettings settings = Settings();
    settings.TabPage = 1;
    settings.CaptureColumns = "150,300,400";
    auto window = Open(settings);
    LayOut(*window);
    QSplitter* browser = Columns(*window, "browserColumns");
    const QList<int> sizes = browser->sizes();  // Folder, File Name
    QVERIFY2(sizes[1] > sizes[0] * 3 / 2 && sizes[1] < sizes[0] * 5 / 2,
             qPrintable(QStringLiteral("%1 %2").arg(sizes[0]).arg(sizes[1])));
    DragHandle(browser, 1, 30);
    const auto kept = conveyor::mainwindow::ParseColumnWidths(window->settings().CaptureColumns, 3);
    QVERIFY(kept.has_value());
    QCOMPARE((*kept)[0], sizes[0] + 30);
    QVERIFY(window->settings().ConvertColumns.empty());  // the other page's untouched
  }

  // Names too long for their column keep their start and end; the whole
  // name is the tooltip, in the File Name and Folder lists, and the whole
  // source in the Selected Files List.
  void longNamesAreCutInTheMiddleWithTheWholeAsTooltip() {
    const fs::path dir = select_ / "long";
    const std::string name = "cam_Canon_EOS_5D_Mark_IV_2024-08-17_holiday_by_the_sea_0001.jpg";
    const std::string folder = "a_folder_with_a_name_longer_than_its_column_can_show";
    fs::create_directories(dir / folder);
    WritePhoto(dir / name, 64, 48);
    AppSettings settings = Settings();
    settings.PathSelect = dir.string();
    auto window = Open(settings);
    LayOut(*window);
    auto* names = qobject_cast<QAbstractItemView*>(window->Control(ids::kFileNameList));
    auto* folders = qobject_cast<QAbstractItemView*>(window->Control(ids::kFolderList));
    auto* selected = qobject_cast<QAbstractItemView*>(window->Control(ids::kSelectedList));
    for (QAbstractItemView* view : {names, folders, selected})
      QCOMPARE(view->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(Names(names), QStringList{QString::fromStdString(name)});
    QVERIFY(names->fontMetrics().horizontalAdvance(QString::fromStdString(name)) >
            names->viewport()->width());  // so it is cut
    QCOMPARE(TooltipOf(names, 0), QString::fromStdString(name));
    const int row = static_cast<int>(Names(folders).indexOf(QString::fromStdString(folder)));
    QVERIFY(row >= 0);
    QCOMPARE(TooltipOf(folders, row), QString::fromStdString(folder));
    Click(*window, ids::kAddAll);
    QCOMPARE(Names(selected), QStringList{QString::fromStdString("[V] " + name)});
    QCOMPARE(TooltipOf(selected, 0), QString::fromStdString((dir / name).string()));
  }

  // Small enough for a 640x512 screen; there the pages scroll rather than
  // squeeze.
  void theWindowFitsASmallScreen() {
    auto window = Open(Settings());
    QVERIFY(window->minimumSize().width() <= 632 && window->minimumSize().height() <= 440);
    QVERIFY(window->minimumSizeHint().width() <= window->minimumSize().width());
    LayOut(*window, window->minimumSize());
    QCOMPARE(window->size(), window->minimumSize());
    auto* scroller = window->findChild<QScrollArea*>();
    QVERIFY(scroller != nullptr);
    QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
    // Every column is still its least width, not cut over its neighbour.
    QVERIFY(window->Control(ids::kFolderList)->width() >= 80);
    QVERIFY(window->Control(ids::kSelectedList)->width() >= 80);
  }

  void captureAreaComesFromAndGoesToTheProfile() {
    for (const auto& [stored, shown] : {std::pair{0, 0}, {1, 1}, {2, 2}, {7, 0}}) {
      AppSettings settings = Settings();
      settings.TabPage = 1;
      settings.CaptureArea = stored;
      auto window = Open(settings);
      auto* areas = qobject_cast<QComboBox*>(window->Control(ids::kCaptureArea));
      QVERIFY(areas != nullptr && areas->isVisible() && areas->isEnabled());
      QCOMPARE(areas->count(), 3);
      QCOMPARE(areas->currentIndex(), shown);
      const int chosen = (shown + 1) % 3;
      areas->setCurrentIndex(chosen);
      emit areas->activated(chosen);
      QCOMPARE(window->settings().CaptureArea, chosen);
      conveyor::app::IniProfile profile;
      conveyor::app::SaveSettings(profile, window->settings());
      QCOMPARE(profile.GetInt("Capture", "CaptureArea", -1), chosen);
    }
    // Not the convert page's.
    auto window = Open(Settings());
    QVERIFY(!window->Control(ids::kCaptureArea)->isVisible());
  }

  // On Wayland the portal asks what to capture: the choice is greyed and
  // its help says why; on X11 it is the page's.
  void captureAreaIsThePortalsOnWayland() {
    for (const bool wayland : {false, true}) {
      // The session as its variables tell it, for the window's making only
      // (nothing here talks to a display).
      const char* const names[] = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"};
      std::map<const char*, std::optional<QByteArray>> before;
      for (const char* name : names)
        before[name] =
            qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
      qputenv("XDG_SESSION_TYPE", wayland ? "wayland" : "x11");
      qputenv(wayland ? "WAYLAND_DISPLAY" : "DISPLAY", wayland ? "wayland-none" : ":none");
      AppSettings settings = Settings();
      settings.TabPage = 1;
      auto window = Open(settings);
      for (const auto& [name, value] : before) value ? qputenv(name, *value) : qunsetenv(name);
      QCOMPARE(window->findChild<conveyor::mainwindow::CaptureController*>()->session(),
               wayland ? conveyor::capture::DesktopSession::kWayland
                       : conveyor::capture::DesktopSession::kX11);
      QWidget* box = window->Control(ids::kCaptureArea);
      QVERIFY(box->isVisible());
      QCOMPARE(box->isEnabled(), !wayland);
      // Its label greys with it.
      QLabel* label = nullptr;
      for (auto* l : window->findChildren<QLabel*>())
        if (l->buddy() == box) label = l;
      QVERIFY(label != nullptr && label->buddy() == box);
      QCOMPARE(label->isEnabled(), !wayland);
      QCOMPARE(box->accessibleDescription().contains(QStringLiteral("Wayland")), wayland);
      QVERIFY(!box->accessibleDescription().isEmpty());
      // And so it stays after a page change back and forth.
      auto* tabs = qobject_cast<QTabBar*>(window->Control(ids::kTabStrip));
      tabs->setCurrentIndex(0);
      QTRY_VERIFY(!box->isVisible());
      tabs->setCurrentIndex(1);
      QTRY_VERIFY(box->isVisible());
      QCOMPARE(box->isEnabled(), !wayland);
    }
  }

  void hotKeySettingsAndCapturingWithoutX11() {
    AppSettings settings = Settings();
    // Opens directly on the capture page, which holds the hot key controls.
    settings.TabPage = 1;
    settings.Hotkey = 0x75;  // F6: offered by no row
    settings.HotkeyModifiers = 0x0F;
    auto window = Open(settings);
    auto* keys = qobject_cast<QComboBox*>(window->Control(ids::kFunctionKeyList));
    QStringList labels;
    for (int i = 0; i < keys->count(); ++i) labels << keys->itemText(i);
    QCOMPARE(labels, (QStringList{"F1", "F2", "F3", "F4", "F5", "F7", "F8", "F9", "F10"}));
    QCOMPARE(keys->currentIndex(), 0);
    QCOMPARE(window->settings().Hotkey, 0x75);  // kept until a row is picked
    // Only the three lowest bits are kept, one for each check box: 0x0F becomes 7.
    QCOMPARE(window->settings().HotkeyModifiers, 7);
    for (const int id : {ids::kAlt, ids::kCtrl, ids::kShift})
      QVERIFY(qobject_cast<QCheckBox*>(window->Control(id))->isChecked());
    // The signal is emitted as a user's choice would do it. Row 5 is F7 because F6 is left out, so
    // the key has to come from the row's own data: counting five up from F1 would give 0x75, which
    // is F6.
    emit keys->activated(5);
    QCOMPARE(window->settings().Hotkey, 0x76);
    Click(*window, ids::kShift);
    // Clearing Shift takes 4 away from 7 and leaves the other two.
    QCOMPARE(window->settings().HotkeyModifiers, 3);

    // Without X11 (this test runs offscreen) there is no global hot key.
    QString said;
    AnswerNextBox(QMessageBox::Ok, &said);
    // The start fails at once and the click returns after the box is answered, so the window must
    // already be idle, with the Start button back, when it is checked.
    Click(*window, ids::kCaptureStart);
    QCOMPARE(said, QStringLiteral("Hot key taken by another application."));
    QCOMPARE(window->mode(), WindowMode::kIdle);
    QVERIFY(window->Control(ids::kCaptureStart)->isVisible());
    QVERIFY(window->Control(ids::kClose)->isEnabled());

    // `conveyor --capture` while capture mode is off is told so.
    int pair[2];
    // A connected pair takes the place of a real request: the window gets one end, and the test
    // reads the answer from the other as the asking program would.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    window->OnCaptureRequest(pair[0]);
    char answer[16] = {};
    // Exactly four bytes, the word and its line end. The array was cleared and one byte is held
    // back, so the text ends with a zero for the QByteArray below.
    QCOMPARE(::read(pair[1], answer, sizeof answer - 1), ssize_t{4});
    QCOMPARE(QByteArray(answer), QByteArray("off\n"));
    ::close(pair[1]);

    // New Folder: the folder made becomes the capture folder and is shown.
    QTimer::singleShot(50, [] {
      // Runs inside the dialog's own event loop, since the click on New Folder below does not
      // return before the dialog is closed.
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog != nullptr);
      // Set up before OK is clicked: that click opens the question, and only a timer already
      // running can answer it.
      AnswerNextBox(QMessageBox::Yes, nullptr);  // 604 "Folder Create."
      dialog->findChild<QLineEdit*>(QStringLiteral("id1635"))->setText(QStringLiteral("Shots"));
      dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
          ->button(QDialogButtonBox::Ok)
          ->click();
    });
    // Made before the click, so the listing of the new folder is counted even if it arrives while
    // the dialog is still closing.
    QSignalSpy shown(window.get(), &MainWindow::listingShown);
    Click(*window, ids::kNewFolder);
    QVERIFY(fs::is_directory(capture_ / "Shots"));
    QCOMPARE(window->settings().PathCapture, (capture_ / "Shots").string());
    QVERIFY(shown.wait(5000));
    // currentFolder follows the listing and the setting is changed earlier, so this is checked
    // only after the wait.
    QCOMPARE(window->currentFolder(), (capture_ / "Shots").string());
  }

  void newFolderDialogRules() {
    using conveyor::mainwindow::NewFolderDialog;
    const std::string parent = root_.path().toStdString();
    // Takes a name through the whole dialog. The questions go to the sink, which answers from its
    // list and records what was asked, so no real box opens. The dialog is handed back so that the
    // caller can look at its result.
    const auto run = [&](ScriptedSink& sink, const QString& name,
                         const std::function<void(NewFolderDialog&)>& check = {}) {
      auto dialog = std::make_unique<NewFolderDialog>(parent, sink);
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("id1635"));
      auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
      auto* ok = buttons->button(QDialogButtonBox::Ok);
      // With OK disabled and no name to enter, a click would do nothing, so the dialog comes back
      // untouched.
      if (!ok->isEnabled() && name.isEmpty()) return dialog;
      edit->setText(name);
      ok->click();
      if (check) check(*dialog);
      return dialog;
    };

    {  // OK waits for a name; the parent shows with a separator.
      ScriptedSink sink;
      NewFolderDialog dialog(parent, sink);
      QVERIFY(!dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttons"))
                   ->button(QDialogButtonBox::Ok)
                   ->isEnabled());
      QCOMPARE(dialog.findChild<QLineEdit*>(QStringLiteral("id1636"))->text().toStdString(),
               parent + "/");
      // The separator counts as part of the parent. A parent of 9 characters makes 10 with it and
      // leaves 246 - 10 = 236 for the name.
      QCOMPARE(dialog.nameLimit(), 246 - static_cast<int>(parent.size() + 1));
    }
    {  // No to 604: the dialog stays open, nothing is made.
      ScriptedSink sink;
      sink.answers = {conveyor::app::kIdNo};
      auto dialog = run(sink, QStringLiteral("Trip"));
      QCOMPARE(sink.shown.at(0).number, 604);
      QCOMPARE(sink.shown.at(0).text, std::string("Trip Folder Create."));
      // result() is still 0, while an accepted dialog has 1.
      QCOMPARE(dialog->result(), 0);
      QVERIFY(!fs::exists(fs::path(parent) / "Trip"));
    }
    {  // Yes: made; again: already there counts as made.
      // The first round makes the folder and the second finds it there. Both must end in the same
      // way, with the question as the one message shown.
      for (int round = 0; round < 2; ++round) {
        ScriptedSink sink;
        sink.answers = {conveyor::app::kIdYes};
        auto dialog = run(sink, QStringLiteral("Trip"));
        QCOMPARE(dialog->result(), static_cast<int>(QDialog::Accepted));
        QCOMPARE(dialog->parentFolder(), (fs::path(parent) / "Trip").string());
        QVERIFY(fs::is_directory(fs::path(parent) / "Trip"));
        QCOMPARE(sink.shown.size(), static_cast<std::size_t>(1));
      }
    }
    {  // A file of that name is no folder: 608 with the error, empty result.
      Touch(fs::path(parent) / "plainfile");
      ScriptedSink sink;
      sink.answers = {conveyor::app::kIdYes};
      auto dialog = run(sink, QStringLiteral("plainfile"));
      // The dialog is accepted although no folder was made. Only the empty path tells the
      // difference, so a caller has to look at it and not at the result alone.
      QCOMPARE(dialog->result(), static_cast<int>(QDialog::Accepted));
      QVERIFY(dialog->parentFolder().empty());
      // Entry 0 is the question 604, which comes before the attempt; the error is the second
      // message.
      QCOMPARE(sink.shown.at(1).number, 608);
      // 17 is the system's error for a name that already exists. It counts as made when a folder
      // bears the name, and as a failure when a file does.
      QCOMPARE(sink.shown.at(1).text, std::string("Create Error.\n[17]"));
    }
  }
};

// Written out instead of using Qt's test macro, because two steps have to be done between creating
// the application and running the tests.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Signals carry a BatchResult, and the type has to be known to Qt by then so that it can be
  // queued and kept by a QSignalSpy.
  qRegisterMetaType<conveyor::convert::BatchResult>();
  // Resources in a static library are not registered on their own; without this the pictures under
  // ":/" may not be found and the splash test would see no splash.
  Q_INIT_RESOURCE(conveyor);
  MainWindowTest test;
  // qExec gives back the number of failed tests, so the program ends with 0 only when all have
  // passed.
  return QTest::qExec(&test, argc, argv);
}

#include "MainWindowTest.moc"
