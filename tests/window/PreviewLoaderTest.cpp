// The preview loader on its own: a load is answered by signal, a newer one
// supersedes an older one, a progressive JPEG shows like any other, a file
// that is no picture is refused with its code, and a source is parsed once.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "convert/ConversionEngine.h"
#include "formats/JpegReader.h"
#include "imaging/StillPictures.h"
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

  // Its size, its Exif and its pixels come from one reading: a JPEG's
  // headers are read by libjpeg once, a HEIF's container by libheif once.
  void ParsesEachSourceOnce() {
    conveyor::test::TempDir dir;
    conveyor::test::WriteOrientedPhoto(dir / "turned.jpg", 800, 600, 6);
    conveyor::test::WriteOrientedPhoto(dir / "upright.jpg", 320, 240, 1);
    QVERIFY(conveyor::test::RunProgram({"heif-enc", "-q", "90", "-o", (dir / "photo.heic").string(),
                                        (dir / "upright.jpg").string()})
                .exitCode == 0);
    QVERIFY(conveyor::imaging::PictureModule() != nullptr);
    const struct {
      const char* file;
      unsigned long heif, jpeg;
      int width, height;
    } cases[] = {
        {"turned.jpg", 0, 1, 800, 600},
        {"upright.jpg", 0, 1, 320, 240},
        {"photo.heic", 1, 0, 320, 240},
    };
    for (const auto& c : cases) {
      const unsigned long heif = conveyor::imaging::HeifContainerReads();
      const unsigned long jpeg = conveyor::formats::JpegHeaderReads();
      const PreviewResult result =
          conveyor::mainwindow::LoadPreviewImage((dir / c.file).string(), QSize(200, 200), 1.0);
      QCOMPARE(result.code, 0);
      QCOMPARE(std::pair(result.sourceWidth, result.sourceHeight), std::pair(c.width, c.height));
      QVERIFY2(!result.image.isNull(), c.file);
      QCOMPARE(conveyor::imaging::HeifContainerReads() - heif, c.heif);
      QCOMPARE(conveyor::formats::JpegHeaderReads() - jpeg, c.jpeg);
    }
  }
};

QTEST_GUILESS_MAIN(PreviewLoaderTest)
#include "PreviewLoaderTest.moc"
