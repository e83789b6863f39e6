// The Selected Files List's model: Qt's model tester checks it through
// every change the list goes through, and each row says its text, mark and
// greyness.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QTest>

#include "mainwindow/selection/SelectedFilesModel.h"

using conveyor::mainwindow::SelectedFilesModel;
using conveyor::window::SelectedFiles;
using Mark = conveyor::convert::SoundMark;

// Drives one SelectedFiles list and the model over it together. The test changes the list directly
// and then calls Refresh before it reads the model, so each block shows what reaches a view after
// that call.
class SelectedFilesModelTest : public QObject {
  Q_OBJECT

 private slots:
  void FollowsTheListThroughEveryChange() {
    SelectedFiles files;
    SelectedFilesModel model(files);
    // Attached while the list is still empty, so that it watches every later Refresh; inconsistent
    // signals or indexes are reported as failures of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);

    for (const char* path : {"/p/a.jpg", "/p/b.bmp", "/p/c.jpg"})
      files.Add(path, conveyor::convert::kTag640x480);
    model.Refresh();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.index(1).data().toString(), QStringLiteral("[V] b.bmp"));
    QCOMPARE(model.index(1).data(Qt::AccessibleTextRole).toString(), QStringLiteral("[V] b.bmp"));
    QVERIFY(!model.index(1).data(Qt::DecorationRole).value<QIcon>().isNull());

    // From a, b, c: the sound goes to a, the move swaps a with b, and the new size lands on row 2,
    // which is still c. One Refresh has to carry all three changes.
    files.AttachSound(0, "/s/memo.wav");
    files.Move(0, 1);
    files.ApplySizeTag({2}, conveyor::convert::kTagAutomatic);
    model.Refresh();
    const struct {
      int row;
      const char* text;
      Mark mark;
    } rows[] = {{0, "[V] b.bmp", Mark::NoSound},
                {1, "[V] a.jpg", Mark::SoundAttached},
                {2, "[A] c.jpg", Mark::NoSound}};
    for (const auto& r : rows) {
      QCOMPARE(model.index(r.row).data().toString(), QString::fromLatin1(r.text));
      QCOMPARE(model.index(r.row).data(SelectedFilesModel::kMarkRole).toInt(),
               static_cast<int>(r.mark));
    }

    // Grey while the window is busy, and back.
    QVERIFY(!model.index(0).data(Qt::ForegroundRole).isValid());
    model.SetGrey(true);
    QVERIFY(model.index(0).data(Qt::ForegroundRole).value<QColor>().isValid());
    model.SetGrey(false);
    QVERIFY(!model.index(0).data(Qt::ForegroundRole).isValid());

    // The order is now b, a, c, so only a stays.
    files.Remove({0, 2});
    model.Refresh();
    QCOMPARE(model.rowCount(), 1);
    files.Clear();
    model.Refresh();
    QCOMPARE(model.rowCount(), 0);
    // An empty model gives an invalid index for row 0, and its data is an invalid QVariant.
    QVERIFY(!model.index(0).data().isValid());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Registers the compiled-in resources by hand, as Qt requires when they are linked from a static
  // library; it has to stand outside any namespace.
  Q_INIT_RESOURCE(conveyor);
  SelectedFilesModelTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "SelectedFilesModelTest.moc"
