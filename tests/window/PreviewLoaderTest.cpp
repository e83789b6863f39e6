// The preview loader on its own: a load is answered by signal, a newer one
// supersedes an older one, a progressive JPEG shows like any other, a file
// that is no picture is refused with its code and what it is, and a source
// is parsed once.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "convert/ConversionEngine.h"
#include "convert/FailureReason.h"
#include "formats/JpegReader.h"
#include "imaging/PictureIo.h"
#include "imaging/StillPictures.h"
#include "mainwindow/preview/PreviewLoader.h"
#include "support/OrientedPhoto.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

using conveyor::convert::FailureKind;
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
    std::filesystem::create_directory(dir / "folder.jpg");
    // A PNG's signature, then a hole up to more than is read whole.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    conveyor::test::WriteFileBytes(dir / "long.png", png);
    std::filesystem::resize_file(dir / "long.png",
                                 conveyor::imaging::SourceFile::kMaxStillBytes + (1u << 20));
    const struct {
      const char* what;
      std::vector<const char*> loads;  // in turn, without waiting
      int code, width, height;
      FailureKind kind;
    } cases[] = {
        {"one picture", {"wide.jpg"}, 0, 800, 600, FailureKind::kNone},
        {"the newest of two", {"wide.jpg", "tall.jpg"}, 0, 300, 400, FailureKind::kNone},
        {"a progressive JPEG", {"progressive.jpg"}, 0, 800, 600, FailureKind::kNone},
        {"no picture",
         {"notes.jpg"},
         conveyor::imaging::kErrorInvalidFormat,
         0,
         0,
         FailureKind::kNotAPicture},
        {"a folder",
         {"folder.jpg"},
         conveyor::imaging::kErrorFileNotFound,
         0,
         0,
         FailureKind::kFolder},
        {"missing",
         {"missing.jpg"},
         conveyor::imaging::kErrorFileNotFound,
         0,
         0,
         FailureKind::kMissing},
        {"a PNG too long to be read whole",
         {"long.png"},
         conveyor::imaging::kErrorInvalidSize,
         0,
         0,
         FailureKind::kFileTooLarge},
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
      QVERIFY2(result.failure.kind == c.kind, c.what);
      QCOMPARE(result.failure.code, c.code);
      QCOMPARE(std::pair(result.sourceWidth, result.sourceHeight), std::pair(c.width, c.height));
      QCOMPARE(result.image.isNull(), c.code != 0);
    }
  }

  // What the pane says of a PNG too long comes from what was measured
  // when it was read.
  void ATooLongPictureSaysItsLength() {
    conveyor::test::TempDir dir;
    const std::uint8_t webp[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    conveyor::test::WriteFileBytes(dir / "long.webp", webp);
    std::filesystem::resize_file(dir / "long.webp", std::uintmax_t{300} << 20);
    const PreviewResult result =
        conveyor::mainwindow::LoadPreviewImage((dir / "long.webp").string(), QSize(200, 200), 1.0);
    QCOMPARE(result.code, conveyor::imaging::kErrorInvalidSize);
    QCOMPARE(conveyor::convert::FailureSentence(result.failure),
             std::string("It is a WebP file of 300 MiB; those up to 96 MiB are taken."));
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
