// The window's colours on a light and a dark desktop: the help line and the
// capture guide read well on both and keep their old look on a light one,
// they follow a theme changed while the window is open, and the picture
// buttons take a dark theme's colours.
#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

#include <set>

#include "app/gui/Art.h"
#include "mainwindow/capture/CapturePanel.h"
#include "mainwindow/widgets/Controls.h"
#include "mainwindow/widgets/Palettes.h"
#include "window/ControlIds.h"

using conveyor::mainwindow::ButtonArtFor;
using conveyor::mainwindow::ContrastRatio;
using conveyor::mainwindow::GuidePalette;
using conveyor::mainwindow::HelpLinePalette;
using conveyor::mainwindow::IsDarkPalette;
using conveyor::mainwindow::PictureButton;
namespace app = conveyor::app;

namespace {

// Qt's grey desktop, all of it worked out from its button colour.
QPalette LightPalette() { return QPalette(QColor(239, 239, 239)); }

// A light desktop whose white is not quite white.
QPalette OffWhitePalette() {
  QPalette p(QColor(239, 240, 241));
  p.setColor(QPalette::Base, QColor(252, 252, 252));
  p.setColor(QPalette::Text, QColor(35, 38, 41));
  p.setColor(QPalette::WindowText, QColor(35, 38, 41));
  return p;
}

// Fusion made dark the way applications do it: the main colours set, the
// bevel shades left as they were.
QPalette DarkPalette() {
  QPalette p = LightPalette();
  const QColor grey(53, 53, 53);
  p.setColor(QPalette::Window, grey);
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, QColor(42, 42, 42));
  p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, grey);
  p.setColor(QPalette::ButtonText, Qt::white);
  p.setColor(QPalette::Highlight, QColor(42, 130, 218));
  p.setColor(QPalette::HighlightedText, Qt::white);
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor(127, 127, 127));
  return p;
}

// A dark desktop with its text only just readable and a dark blue base.
QPalette DimDarkPalette() {
  QPalette p(QColor(40, 44, 52));
  p.setColor(QPalette::WindowText, QColor(120, 120, 120));
  p.setColor(QPalette::Base, QColor(20, 24, 40));
  p.setColor(QPalette::Text, QColor(110, 110, 110));
  return p;
}

int Distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue())});
}

QColor Background(const QPalette& p) { return p.color(QPalette::Window); }
QColor Text(const QPalette& p) { return p.color(QPalette::WindowText); }

QColor Pixel(QWidget& widget, QPoint at) {
  return QColor(widget.grab().toImage().pixel(at * widget.devicePixelRatioF()));
}

QByteArray Resource(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList ButtonArt() {
  QStringList files;
  for (QDirIterator it(QStringLiteral(":/buttons")); it.hasNext();) files << it.next();
  files.sort();
  return files;
}

std::set<QString> ColoursIn(const QByteArray& svg) {
  std::set<QString> found;
  static const QRegularExpression colour(QStringLiteral("#[0-9a-fA-F]{6}"));
  for (const auto& match : colour.globalMatch(QString::fromUtf8(svg)))
    found.insert(match.captured().toLower());
  return found;
}

}  // namespace

class PalettesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { Q_INIT_RESOURCE(conveyor); }

  void ContrastIsMeasuredAsTheGuidelinesDo() {
    QCOMPARE(ContrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(ContrastRatio(Qt::white, Qt::black), 21.0);
    QCOMPARE(ContrastRatio(QColor(120, 30, 200), QColor(120, 30, 200)), 1.0);
    // The guidelines' own borderline grey on white: just over 4.5.
    QVERIFY(qAbs(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) - 4.54) < 0.01);
  }

  void HelpLineAndGuideReadOnEveryTheme_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("grey desktop") << LightPalette() << false;
    QTest::newRow("off-white desktop") << OffWhitePalette() << false;
    QTest::newRow("dark Fusion") << DarkPalette() << true;
    QTest::newRow("dark, all from one colour") << QPalette(QColor(53, 53, 53)) << true;
    QTest::newRow("dark with dim text") << DimDarkPalette() << true;
  }

  void HelpLineAndGuideReadOnEveryTheme() {
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(IsDarkPalette(palette), dark);
    const QPalette help = HelpLinePalette(palette);
    const QPalette guide = GuidePalette(palette);
    for (const QPalette* p : {&help, &guide}) {
      QVERIFY2(ContrastRatio(Text(*p), Background(*p)) >= 4.5,
               qPrintable(Text(*p).name() + QStringLiteral(" on ") + Background(*p).name()));
      // Only the background and its text are theirs.
      QCOMPARE(p->color(QPalette::Highlight), palette.color(QPalette::Highlight));
      QCOMPARE(p->color(QPalette::Button), palette.color(QPalette::Button));
    }
    const QColor cream = app::FromColorRef(app::kHelpBackground);
    const QColor grey = app::FromColorRef(app::kGuideBackground);
    if (!dark) {
      // The colours they have always had, near enough.
      QVERIFY2(Distance(Background(help), cream) <= 4, qPrintable(Background(help).name()));
      QVERIFY2(Distance(Background(guide), grey) <= 4, qPrintable(Background(guide).name()));
      return;
    }
    QVERIFY2(Background(help).lightnessF() < 0.25, qPrintable(Background(help).name()));
    QVERIFY2(Background(guide).lightnessF() < 0.25, qPrintable(Background(guide).name()));
    // Warmer than the base it comes from.
    const QColor base = palette.color(QPalette::Base);
    QVERIFY2(Background(help).red() - Background(help).blue() > base.red() - base.blue(),
             qPrintable(Background(help).name()));
    // The guide stands apart from the window.
    QVERIFY(Background(guide) != palette.color(QPalette::Window));
  }

  void HelpLineIsTheCreamOnAWhiteBase() {
    const QPalette help = HelpLinePalette(LightPalette());
    QCOMPARE(Background(help), app::FromColorRef(app::kHelpBackground));
    QCOMPARE(Text(help), QColor(Qt::black));
  }

  void GuideFollowsTheDesktopTheme() {
    // The widgets hear of a new application palette through the event loop.
    const auto setDesktopPalette = [](const QPalette& palette) {
      QApplication::setPalette(palette);
      QCoreApplication::processEvents();
    };
    setDesktopPalette(LightPalette());
    conveyor::mainwindow::CapturePanel panel;
    auto* guide = panel.findChild<QLabel*>(
        conveyor::mainwindow::ControlName(conveyor::window::id::kCaptureGuide));
    auto* start = panel.findChild<PictureButton*>(
        conveyor::mainwindow::ControlName(conveyor::window::id::kCaptureStart));
    QVERIFY(guide != nullptr && start != nullptr);
    const QPoint face(7, 20);  // left of the red dot, inside the bevel
    panel.resize(260, 400);
    panel.show();
    const QPoint inside(guide->width() - 3, guide->height() - 3);
    const QColor light = Background(guide->palette());
    QVERIFY(Distance(light, app::FromColorRef(app::kGuideBackground)) <= 4);
    QCOMPARE(Pixel(*guide, inside).name(), light.name());
    QCOMPARE(Pixel(*start, face).name(), QStringLiteral("#eef1f5"));
    // Back and forth: each change gives the same colours, nothing drifts.
    for (int round = 0; round < 2; ++round) {
      setDesktopPalette(DarkPalette());
      QCOMPARE(Pixel(*start, face).name(), DarkPalette().color(QPalette::Button).name());
      QCOMPARE(Background(guide->palette()), Background(GuidePalette(DarkPalette())));
      QCOMPARE(Text(guide->palette()), QColor(Qt::white));
      QCOMPARE(Pixel(*guide, inside).name(), Background(GuidePalette(DarkPalette())).name());
      setDesktopPalette(LightPalette());
      QCOMPARE(Background(guide->palette()), light);
      QCOMPARE(Text(guide->palette()), QColor(Qt::black));
      QCOMPARE(Pixel(*start, face).name(), QStringLiteral("#eef1f5"));
    }
    setDesktopPalette(QPalette());
  }

  void ButtonArtIsKeptOnALightThemeAndRecolouredOnADarkOne() {
    const QStringList files = ButtonArt();
    QCOMPARE(files.size(), 20);
    std::set<QString> drawnWith;
    for (const QString& file : files) {
      const QByteArray svg = Resource(file);
      QVERIFY2(!svg.isEmpty(), qPrintable(file));
      const std::set<QString> colours = ColoursIn(svg);
      drawnWith.insert(colours.begin(), colours.end());
      QCOMPARE(ButtonArtFor(svg, LightPalette()), svg);
      QCOMPARE(ButtonArtFor(svg, OffWhitePalette()), svg);
    }
    for (const QPalette& dark : {DarkPalette(), DimDarkPalette()}) {
      for (const QString& file : files) {
        const QByteArray art = ButtonArtFor(Resource(file), dark);
        QVERIFY2(!app::RenderSvgData(art).isNull(), qPrintable(file));
        // Every colour the light drawings use has a dark counterpart.
        for (const QString& colour : ColoursIn(art))
          QVERIFY2(drawnWith.count(colour) == 0, qPrintable(file + QLatin1Char(' ') + colour));
        QVERIFY(art.contains(dark.color(QPalette::Button).name().toLatin1()) ||
                file.endsWith(QLatin1String("D.svg")));
      }
    }
  }

  void ButtonInkReadsOnItsFace_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light") << LightPalette();
    QTest::newRow("dark Fusion") << DarkPalette();
    QTest::newRow("dark with dim text") << DimDarkPalette();
  }

  void ButtonInkReadsOnItsFace() {
    QFETCH(QPalette, palette);
    static const QRegularExpression face(QStringLiteral("<rect [^>]*fill=\"(#[0-9a-f]{6})\""));
    static const QRegularExpression ink(
        QStringLiteral("<(\\w+) [^>]*(?:fill|stroke)=\"(#[0-9a-f]{6})\""));
    for (const QString& file : ButtonArt()) {
      // Disabled is meant to be dim, but still seen.
      const bool disabled = file.endsWith(QLatin1String("X.svg"));
      const double textNeeds = disabled ? 2.0 : 4.5, markNeeds = disabled ? 1.4 : 3.0;
      const QString art = QString::fromUtf8(ButtonArtFor(Resource(file), palette));
      const QColor faceColour(face.match(art).captured(1));
      QVERIFY(faceColour.isValid());
      // The picture is what the translated group draws.
      const QString picture = art.mid(art.indexOf(QLatin1String("<g transform=\"translate(")));
      int checked = 0;
      for (const auto& match : ink.globalMatch(picture)) {
        const double wanted = match.captured(1) == QLatin1String("text") ? textNeeds : markNeeds;
        const double got = ContrastRatio(QColor(match.captured(2)), faceColour);
        QVERIFY2(got >= wanted, qPrintable(QStringLiteral("%1: %2 on %3 is %4")
                                               .arg(file, match.captured(2), faceColour.name())
                                               .arg(got)));
        ++checked;
      }
      QVERIFY2(checked > 0, qPrintable(file));
    }
  }

  void PictureButtonFollowsTheTheme() {
    PictureButton button(QStringLiteral("CAPSTA"));
    button.setPalette(LightPalette());
    const QSize size = button.size();
    QCOMPARE(size, QSize(96, 40));
    // Left of the red dot, inside the bevel: the face.
    const QPoint face(7, 20);
    QCOMPARE(Pixel(button, face), QColor(0xee, 0xf1, 0xf5));
    QCOMPARE(button.State(), 'U');
    button.setPalette(DarkPalette());
    QCOMPARE(Pixel(button, face), DarkPalette().color(QPalette::Button));
    QCOMPARE(button.size(), size);
    button.setEnabled(false);
    QCOMPARE(button.State(), 'X');
    QCOMPARE(Pixel(button, face), DarkPalette().color(QPalette::Button));
    button.setPalette(LightPalette());
    QCOMPARE(Pixel(button, face), QColor(0xee, 0xf1, 0xf5));
  }
};

QTEST_MAIN(PalettesTest)
#include "PalettesTest.moc"
