// Where the window opens: inside the screen's free area with room for its
// frame, a remembered place kept as far as it fits, and the remembered
// places written to and read from the profile.
#include <QTest>

#include "mainwindow/widgets/WindowPlacement.h"

using conveyor::mainwindow::FormatColumnWidths;
using conveyor::mainwindow::FormatGeometry;
using conveyor::mainwindow::InitialGeometry;
using conveyor::mainwindow::ParseColumnWidths;
using conveyor::mainwindow::ParseGeometry;
using conveyor::mainwindow::PreferredSize;
using conveyor::mainwindow::ScreenKey;
namespace mw = conveyor::mainwindow;

using MaybeRect = std::optional<QRect>;
// The metatype declaration lets QTest carry the optional through addColumn and QFETCH. It has to
// stand at global scope, outside the unnamed namespace below, and before the first use of the
// type.
Q_DECLARE_METATYPE(MaybeRect)
using Widths = std::vector<int>;
using MaybeWidths = std::optional<Widths>;
Q_DECLARE_METATYPE(MaybeWidths)

namespace {

// The window's rectangle with the room kept for its frame.
QRect Framed(QRect inside) {
  // adjusted() moves each edge by its own offset, so the left and top amounts are negated to grow
  // the rectangle outwards. The expected values below work out with 4 pixels at the left, right
  // and bottom and 36 at the top: 4,36 632x440 becomes 0,0 640x480.
  return inside.adjusted(-mw::kFrameLeft, -mw::kFrameTop, mw::kFrameRight, mw::kFrameBottom);
}

}  // namespace

// QTest pairs each slot with the one of the same name ending in _data: that one fills the table,
// then the test slot runs once per row. Renaming only one of a pair breaks the link.
class WindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row streams its values in the order the columns are added here, and the types must match
  // exactly. An empty MaybeRect() stands for no remembered place.
  void OpensInsideTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("preferred");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<MaybeRect>("remembered");
    QTest::addColumn<QRect>("want");

    const QSize preferred(1197, 660);
    const QSize minimum(800, 500);
    const QRect fullHd(0, 0, 1920, 1080);
    // A 1024x600 netbook with a 24-pixel panel at the top.
    const QRect netbook(0, 24, 1024, 576);
    // Centring counts the frame: 1197x660 takes up 1205x700, leaving 715 and 380 pixels over. Half
    // of each, rounded down, plus the frame's 4 and 36 gives 361,226.
    QTest::newRow("large screen: preferred size, centred")
        << fullHd << preferred << minimum << MaybeRect() << QRect(361, 226, 1197, 660);
    QTest::newRow("1024x600: preferred shrunk to the free area")
        << netbook << preferred << minimum << MaybeRect() << QRect(4, 60, 1016, 536);
    // The free area's own origin has to be added: 1920 + 37 + 4 = 1961 across and 32 + 146 + 36 =
    // 214 down.
    QTest::newRow("second screen right of the first, panel on top")
        << QRect(1920, 32, 1280, 992) << preferred << minimum << MaybeRect()
        << QRect(1961, 214, 1197, 660);
    QTest::newRow("preferred below the minimum: the minimum")
        << fullHd << QSize(400, 300) << minimum << MaybeRect() << QRect(560, 306, 800, 500);
    QTest::newRow("remembered and fitting: kept")
        << fullHd << preferred << minimum << MaybeRect(QRect(200, 150, 1000, 700))
        << QRect(200, 150, 1000, 700);
    QTest::newRow("remembered on a bigger screen, now too big: shrunk into it")
        << netbook << preferred << minimum << MaybeRect(QRect(100, 50, 1600, 900))
        << QRect(4, 60, 1016, 536);
    // The size is kept and only the place moves: 1920 - 4 - 800 = 1116 and 1080 - 4 - 500 = 576.
    QTest::newRow("remembered partly off the right and bottom: moved in")
        << fullHd << preferred << minimum << MaybeRect(QRect(1500, 800, 800, 500))
        << QRect(1116, 576, 800, 500);
    // A top edge at 0 would put the frame 36 pixels above the free area. The left edge already
    // fits, so 300 stays.
    QTest::newRow("remembered with its title bar above the screen: moved down")
        << fullHd << preferred << minimum << MaybeRect(QRect(300, 0, 800, 500))
        << QRect(300, 36, 800, 500);
    QTest::newRow("remembered smaller than the minimum: grown")
        << fullHd << preferred << minimum << MaybeRect(QRect(200, 150, 300, 200))
        << QRect(200, 150, 800, 500);
    // This rectangle begins at 2500, past the right edge at 1920, so nothing of it overlaps the
    // screen. Its size is then dropped along with its place, unlike the row that is partly off.
    QTest::newRow("remembered on a screen no longer there: preferred, centred")
        << fullHd << preferred << minimum << MaybeRect(QRect(2500, 100, 800, 600))
        << QRect(361, 226, 1197, 660);
    // A zero size counts as nothing remembered; it is not grown to the minimum as 300x200 is
    // above.
    QTest::newRow("remembered empty: preferred, centred")
        << fullHd << preferred << minimum << MaybeRect(QRect(200, 150, 0, 0))
        << QRect(361, 226, 1197, 660);
    // The free area wins over the minimum: 640 - 8 = 632 and 480 - 40 = 440, though 800x500 was
    // asked for.
    QTest::newRow("minimum larger than the screen: all of its free area")
        << QRect(0, 0, 640, 480) << preferred << minimum << MaybeRect() << QRect(4, 36, 632, 440);
    QTest::newRow("minimum larger than a remembered screen too")
        << QRect(0, 0, 640, 480) << preferred << minimum << MaybeRect(QRect(20, 50, 900, 600))
        << QRect(4, 36, 632, 440);
    // Width and height are limited separately, so a height below the minimum of 500 does not cost
    // the width anything.
    QTest::newRow("only the height short: the width still preferred")
        << QRect(0, 0, 1280, 480) << preferred << minimum << MaybeRect()
        << QRect(41, 36, 1197, 440);
  }

  void OpensInsideTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QSize, preferred);
    QFETCH(QSize, minimum);
    QFETCH(MaybeRect, remembered);
    QFETCH(QRect, want);
    const QRect got = InitialGeometry(available, preferred, minimum, remembered);
    QCOMPARE(got, want);
    // This checks the rule itself, apart from the expected numbers, so a row with a badly worked
    // rectangle fails too. contains() accepts shared edges, which the rows filling the whole area
    // rely on.
    QVERIFY(available.contains(Framed(got)));
  }

  // The size a first start opens at, from what the screen offers: a
  // share of a larger screen, all of a small one, never beyond it.
  void OpensAtAShareOfTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("want");
    QTest::newRow("1024x600 with a panel: all of it")
        << QRect(0, 24, 1024, 576) << QRect(4, 60, 1016, 536);
    // Nine tenths of 1366x740 is 1229x666, the fraction of the width dropped; with its frame that
    // still fits.
    QTest::newRow("1366x768 with a panel") << QRect(0, 0, 1366, 740) << QRect(68, 53, 1229, 666);
    QTest::newRow("1920x1080: nine tenths, centred")
        << QRect(0, 0, 1920, 1080) << QRect(96, 70, 1728, 972);
    // Nine tenths would be 3456x1944, so both the width and the height are capped here, at
    // 2000x1200.
    QTest::newRow("3840x2160: no wider than names need")
        << QRect(0, 0, 3840, 2160) << QRect(920, 496, 2000, 1200);
    QTest::newRow("640x512 (1280x1024 at scale 2): the free area, above the minimum")
        << QRect(0, 0, 640, 512) << QRect(4, 36, 632, 472);
    // Negative coordinates are ordinary here: -1920 + 92 + 4 = -1824.
    QTest::newRow("a second screen left of the first")
        << QRect(-1920, 0, 1920, 1050) << QRect(-1824, 68, 1728, 945);
  }

  void OpensAtAShareOfTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QRect, want);
    const QRect got =
        InitialGeometry(available, PreferredSize(available), mw::kMinimumWindow, std::nullopt);
    QCOMPARE(got, want);
    QVERIFY(available.contains(Framed(got)));
    QVERIFY(got.width() >= mw::kMinimumWindow.width() &&
            got.height() >= mw::kMinimumWindow.height());
  }

  void ColumnWidthsAreReadBackOrRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<MaybeWidths>("want");
    QTest::newRow("four") << QStringLiteral("260,170,330,380") << 4
                          << MaybeWidths(Widths{260, 170, 330, 380});
    QTest::newRow("three, spaced")
        << QStringLiteral(" 150 , 250,400 ") << 3 << MaybeWidths(Widths{150, 250, 400});
    // Both ends of the accepted range, 1 and 100000, are themselves valid; 0 and 100001 are
    // refused further down.
    QTest::newRow("the edges") << QStringLiteral("1,100000,1") << 3
                               << MaybeWidths(Widths{1, 100000, 1});
    QTest::newRow("empty") << QString() << 3 << MaybeWidths();
    QTest::newRow("too few") << QStringLiteral("260,170,330") << 4 << MaybeWidths();
    // A wrong count refuses the whole text; surplus widths are not cut off, nor missing ones
    // filled in.
    QTest::newRow("too many") << QStringLiteral("260,170,330,380") << 3 << MaybeWidths();
    QTest::newRow("zero") << QStringLiteral("260,0,330") << 3 << MaybeWidths();
    QTest::newRow("negative") << QStringLiteral("260,-170,330") << 3 << MaybeWidths();
    QTest::newRow("beyond 100000") << QStringLiteral("260,100001,330") << 3 << MaybeWidths();
    QTest::newRow("a word") << QStringLiteral("wide,170,330") << 3 << MaybeWidths();
    QTest::newRow("pixels said") << QStringLiteral("260px,170,330") << 3 << MaybeWidths();
    QTest::newRow("another separator") << QStringLiteral("260;170;330") << 3 << MaybeWidths();
    QTest::newRow("beyond an int") << QStringLiteral("99999999999,170,330") << 3 << MaybeWidths();
  }

  void ColumnWidthsAreReadBackOrRefused() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QFETCH(MaybeWidths, want);
    QCOMPARE(ParseColumnWidths(text.toStdString(), static_cast<std::size_t>(count)), want);
    // The round trip compares widths rather than text, because spaced input need not be written
    // back with its spaces. Refused rows have nothing to format and skip it.
    if (want) QCOMPARE(ParseColumnWidths(FormatColumnWidths(*want), want->size()), want);
  }

  void ScreenKeyNamesTheSize() {
    QCOMPARE(ScreenKey(QSize(1024, 600)), std::string("1024x600"));
    QCOMPARE(ScreenKey(QSize(3840, 2160)), std::string("3840x2160"));
  }

  void GeometryIsWrittenAndReadBack_data() {
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QRect(10, 20, 300, 400) << QStringLiteral("10,20,300,400");
    QTest::newRow("left of the primary screen")
        << QRect(-1920, -20, 800, 600) << QStringLiteral("-1920,-20,800,600");
    // Positions may reach 100000 either way from zero, while sizes run from 1 to 100000.
    QTest::newRow("the largest allowed")
        << QRect(-100000, 100000, 100000, 100000) << QStringLiteral("-100000,100000,100000,100000");
  }

  void GeometryIsWrittenAndReadBack() {
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    // Writing is compared with the exact text, so a change of format shows up here even if reading
    // still accepts it.
    QCOMPARE(FormatGeometry(geometry), text.toStdString());
    QCOMPARE(ParseGeometry(text.toStdString()), MaybeRect(geometry));
  }

  void SpacesAroundNumbersAreRead() {
    QCOMPARE(ParseGeometry(" 10, 20 ,300 , 400 "), MaybeRect(QRect(10, 20, 300, 400)));
  }

  void JunkIsRefused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("words") << QStringLiteral("maximised");
    QTest::newRow("three numbers") << QStringLiteral("1,2,3");
    QTest::newRow("five numbers") << QStringLiteral("1,2,3,4,5");
    // The comma leaves an empty fifth piece, which must not be ignored.
    QTest::newRow("trailing comma") << QStringLiteral("1,2,3,4,");
    QTest::newRow("an empty number") << QStringLiteral("1,,3,4");
    // Each piece has to be a number to its end; taking the leading 300 would let this through.
    QTest::newRow("letters after a number") << QStringLiteral("1,2,300px,4");
    QTest::newRow("a fraction") << QStringLiteral("1.5,2,3,4");
    QTest::newRow("another separator") << QStringLiteral("1;2;3;4");
    // Spaces are accepted around a number, as the test above shows, but not within one.
    QTest::newRow("a space inside a number") << QStringLiteral("1,2,3 00,4");
    QTest::newRow("negative width") << QStringLiteral("1,2,-300,400");
    QTest::newRow("negative height") << QStringLiteral("1,2,300,-400");
    QTest::newRow("zero width") << QStringLiteral("1,2,0,400");
    QTest::newRow("width beyond 100000") << QStringLiteral("1,2,100001,400");
    QTest::newRow("position beyond -100000") << QStringLiteral("-100001,2,300,400");
    QTest::newRow("beyond an int") << QStringLiteral("99999999999999999999,2,300,400");
    // This value fits an int but its absolute value does not, so a range check that negates it
    // first would overflow.
    QTest::newRow("the smallest int") << QStringLiteral("-2147483648,2,300,400");
  }

  void JunkIsRefused() {
    QFETCH(QString, text);
    QCOMPARE(ParseGeometry(text.toStdString()), MaybeRect());
  }
};

// The guiless main creates a QCoreApplication, so the test runs without a display; screens are
// plain rectangles here.
QTEST_GUILESS_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
