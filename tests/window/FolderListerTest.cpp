// The folder lister on its own: the listing comes by signal, the nearest
// folder that exists is listed, and a newer request wins over an older one.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

#include "mainwindow/browser/FolderLister.h"
#include "support/TempDir.h"

using conveyor::mainwindow::FolderListed;
using conveyor::mainwindow::FolderLister;
namespace fs = std::filesystem;

class FolderListerTest : public QObject {
  Q_OBJECT

 private slots:
  void ListsBySignalAndTheNewestRequestWins() {
    conveyor::test::TempDir dir;
    fs::create_directories(dir / "old" / "inner");
    fs::create_directories(dir / "new");
    std::ofstream(dir / "new" / "a.jpg") << "x";
    std::ofstream(dir / "new" / "b.txt") << "x";
    const struct {
      const char* what;
      std::vector<fs::path> asked;  // in turn, without waiting
      fs::path shown;
      std::vector<std::string> files;
    } cases[] = {
        {"one folder", {dir / "new"}, dir / "new", {"a.jpg"}},
        {"a missing folder: the nearest above",
         {dir / "new" / "gone" / "deeper"},
         dir / "new",
         {"a.jpg"}},
        {"the newest of several",
         {dir / "old", dir / "old" / "inner", dir / "new"},
         dir / "new",
         {"a.jpg"}},
    };
    for (const auto& c : cases) {
      FolderLister lister;
      QSignalSpy listed(&lister, &FolderLister::listed);
      for (const auto& folder : c.asked)
        lister.List(folder.string(), "*.jpg;", dir.path().string());
      QVERIFY2(listed.wait(5000), c.what);
      QTest::qWait(100);  // nothing more arrives
      QCOMPARE(listed.count(), 1);
      const auto result = listed.at(0).at(0).value<FolderListed>();
      QCOMPARE(result.listing.folder, c.shown.string());
      QCOMPARE(result.listing.files, c.files);
    }
  }
};

QTEST_GUILESS_MAIN(FolderListerTest)
#include "FolderListerTest.moc"
