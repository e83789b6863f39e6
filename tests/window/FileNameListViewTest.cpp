// The File Name list over a folder's names: Qt's model tester follows it
// through a listing and a capture added at the end; names stay the folder's
// bytes while only their display is decoded; the selection comes back in
// list order.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <memory>
#include <utility>

#include <string>
#include <vector>

#include "mainwindow/browser/FileNameListView.h"

using conveyor::mainwindow::FileNameListView;
using conveyor::mainwindow::NameListModel;

class FileNameListViewTest : public QObject {
  Q_OBJECT

 private slots:
  void NamesStayBytesAndOnlyTheirDisplayIsDecoded() {
    NameListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const std::string latin1 = "f\xE9te.jpg";  // "fête" as Latin-1: not UTF-8
    model.SetNames({"a.jpg", latin1, "\xC3\xA9t\xC3\xA9.bmp"});
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.name(1), latin1);
    QCOMPARE(model.index(1).data().toString(), QStringLiteral("f\uFFFDte.jpg"));
    QCOMPARE(model.index(2).data().toString(), QStringLiteral("\u00E9t\u00E9.bmp"));
    QCOMPARE(model.index(2).data(Qt::AccessibleTextRole), model.index(2).data());
    QVERIFY(!model.index(0).data(Qt::DecorationRole).isValid());

    QCOMPARE(model.Append("cap0001.bmp"), 3);
    QCOMPARE(model.index(3).data().toString(), QStringLiteral("cap0001.bmp"));
    model.SetNames({});
    QCOMPARE(model.rowCount(), 0);
  }

  // A drag out of the list carries the files as URLs for other programs
  // and, for our own Selected Files List, as their exact bytes.
  void DragsCarryTheFilesExactly() {
    NameListModel model;
    QVERIFY(!(model.flags(model.index(0)) & Qt::ItemIsDragEnabled));
    const std::string latin1 = "f\xE9te.jpg";
    model.SetNames({"a.jpg", latin1, "c.jpg"}, "/pictures/trip");
    QVERIFY(model.flags(model.index(1)) & Qt::ItemIsDragEnabled);
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(2), model.index(1)}));
    QVERIFY(conveyor::mainwindow::CarriesFiles(*data));
    QCOMPARE(conveyor::mainwindow::DraggedPaths(*data),
             (std::vector<std::string>{"/pictures/trip/" + latin1, "/pictures/trip/c.jpg"}));
    QCOMPARE(data->urls().size(), 2);
    QCOMPARE(data->urls().at(1), QUrl::fromLocalFile(QStringLiteral("/pictures/trip/c.jpg")));

    // From elsewhere: only local files count.
    QMimeData other;
    other.setUrls({QUrl(QStringLiteral("https://example.org/x.jpg")),
                   QUrl::fromLocalFile(QStringLiteral("/home/u/b.jpg"))});
    QVERIFY(conveyor::mainwindow::CarriesFiles(other));
    QCOMPARE(conveyor::mainwindow::DraggedPaths(other), std::vector<std::string>{"/home/u/b.jpg"});
    QMimeData text;
    text.setText(QStringLiteral("/home/u/b.jpg"));
    QVERIFY(!conveyor::mainwindow::CarriesFiles(text));
  }

  void SelectionComesBackInListOrder() {
    FileNameListView list;
    list.SetNames({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.selectedCount(), 0);
    QVERIFY(!list.CaretName());

    // Picked out of order, as a user clicking around would.
    auto* selection = list.selectionModel();
    for (const int row : {3, 0, 2})
      selection->select(list.names()->index(row), QItemSelectionModel::Select);
    QCOMPARE(list.Names(true), (std::vector<std::string>{"a.jpg", "c.jpg", "d.jpg"}));
    QCOMPARE(list.Names(false).size(), std::size_t{4});
    QCOMPARE(list.selectedCount(), 3);

    // The caret's name only while its row is selected.
    selection->setCurrentIndex(list.names()->index(1), QItemSelectionModel::NoUpdate);
    QVERIFY(!list.CaretName());
    selection->setCurrentIndex(list.names()->index(2), QItemSelectionModel::NoUpdate);
    QCOMPARE(list.CaretName().value_or(""), std::string("c.jpg"));

    list.KeepFirstSelected();
    QCOMPARE(list.Names(true), (std::vector<std::string>{"a.jpg"}));

    // A capture joins the selection; a new listing clears it quietly.
    int changes = 0;
    connect(&list, &FileNameListView::itemSelectionChanged, this, [&changes] { ++changes; });
    list.AppendSelected("cap0001.bmp");
    QCOMPARE(list.Names(true), (std::vector<std::string>{"a.jpg", "cap0001.bmp"}));
    QCOMPARE(changes, 1);
    list.SetNames({"x.jpg"});
    QCOMPARE(list.selectedCount(), 0);
    QCOMPARE(changes, 1);
  }

  // Typing finds a name as list views do: keys typed quickly join into one
  // search from the caret, any case; a pause starts a new one; a text that
  // matches nothing leaves the caret where it was.
  void TypingFindsTheFirstNameThatStartsSo() {
    const int pause = QApplication::keyboardInputInterval() + 100;
    const struct {
      const char* what;
      std::vector<const char*> typed;  // a pause between the parts
      const char* caret;
    } cases[] = {
        {"one search", {"IMG_10"}, "IMG_1000.jpg"},
        {"in another case", {"img_100"}, "IMG_1000.jpg"},
        {"longer", {"IMG_1001"}, "IMG_1001.jpg"},
        {"after a pause, a new search", {"IMG_10", "D"}, "DSC_0001.jpg"},
        {"no name so", {"IMG_10", "Q"}, "IMG_1000.jpg"},
        {"nothing before it", {"IMG_10Q"}, "IMG_1000.jpg"},
    };
    for (const auto& c : cases) {
      FileNameListView list;
      list.SetNames({"DSC_0001.jpg", "IMG_0999.jpg", "IMG_1000.jpg", "IMG_1001.jpg", "notes.txt"});
      list.show();
      QVERIFY(QTest::qWaitForWindowExposed(&list));
      bool first = true;
      for (const char* part : c.typed) {
        if (!std::exchange(first, false)) QTest::qWait(pause);
        QTest::keyClicks(&list, QString::fromLatin1(part));
      }
      QVERIFY2(list.currentIndex().isValid(), c.what);
      QCOMPARE(list.names()->name(list.currentIndex().row()), std::string(c.caret));
      // Found is chosen: the caret's row alone is selected, as a click does.
      QCOMPARE(list.Names(true), std::vector<std::string>{c.caret});
    }
  }

  // Enter and Return ask for the selected names, and for nothing without any.
  void EnterAsksForTheSelectedNames() {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      FileNameListView list;
      list.SetNames({"a.jpg", "b.jpg"});
      int chosen = 0;
      connect(&list, &FileNameListView::namesChosen, this, [&chosen] { ++chosen; });
      QTest::keyClick(&list, key);
      QCOMPARE(chosen, 0);
      QTest::keyClick(&list, Qt::Key_Down);  // the caret onto the first row, selected
      QCOMPARE(list.Names(true), std::vector<std::string>{"a.jpg"});
      QTest::keyClick(&list, key);
      QCOMPARE(chosen, 1);
    }
  }
};

QTEST_MAIN(FileNameListViewTest)
#include "FileNameListViewTest.moc"
