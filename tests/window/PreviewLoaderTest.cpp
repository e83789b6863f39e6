// The preview loader on its own: a load is answered by signal, a newer one
// supersedes an older one, a progressive JPEG shows like any other, and a
// file that is no picture is refused with its code.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "convert/ConversionEngine.h"
#include "mainwindow/preview/PreviewLoader.h"
#include "support/OrientedPhoto.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

using conveyor::mainwindow::PreviewLoader;
using conveyor::mainwindow::PreviewResult;

class PreviewLoaderTest : public QObject {
  Q_OBJECT

 private slots:
  void AnswersTheNewestLoad() {
    conveyor::test::TempDir dir;
    conveyor::test::WriteOrientedPhoto(dir / "wide.jpg", 800, 600, 1);
    conveyor::test::WriteOrientedPhoto(dir / "tall.jpg", 300, 400, 1);
    QVERIFY(conveyor::test::RunProgram({"jpegtran", "-progressive", "-outfile",
                                        (dir / "progressive.jpg").string(),
                                        (dir / "wide.jpg").string()})
                .exitCode == 0);
    const std::uint8_t notes[] = {'n', 'o', 't', 'e', 's'};
    conveyor::test::WriteFileBytes(dir / "notes.jpg", notes);
    const struct {
      const char* what;
      std::vector<const char*> loads;  // in turn, without waiting
      int code, width, height;
    } cases[] = {
        {"one picture", {"wide.jpg"}, 0, 800, 600},
        {"the newest of two", {"wide.jpg", "tall.jpg"}, 0, 300, 400},
        {"a progressive JPEG", {"progressive.jpg"}, 0, 800, 600},
        {"no picture", {"notes.jpg"}, conveyor::imaging::kErrorInvalidFormat, 0, 0},
    };
    for (const auto& c : cases) {
      PreviewLoader loader;
      QSignalSpy loaded(&loader, &PreviewLoader::loaded);
      for (const char* name : c.loads) loader.Load((dir / name).string(), QSize(200, 200), 1.0);
      QVERIFY2(loaded.wait(5000), c.what);
      QTest::qWait(100);  // nothing more arrives
      QCOMPARE(loaded.count(), 1);
      const auto result = loaded.at(0).at(0).value<PreviewResult>();
      QCOMPARE(result.code, c.code);
      QCOMPARE(std::pair(result.sourceWidth, result.sourceHeight), std::pair(c.width, c.height));
      QCOMPARE(result.image.isNull(), c.code != 0);
    }
  }
};

QTEST_GUILESS_MAIN(PreviewLoaderTest)
#include "PreviewLoaderTest.moc"
