#include "mainwindow/widgets/Palettes.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/gui/Art.h"

namespace conveyor::mainwindow {

namespace {

// Text must read at least this well on its background.
constexpr double kTextContrast = 4.5;
// Pictures without words (the Start dot, the Convert arrow) a little less.
constexpr double kMarkContrast = 3.0;
// A disabled button's picture: faint, yet there.
constexpr double kDimContrast = 2.0;
// Below it, white text reads better than black.
constexpr double kMidLuminance = 0.18;

double Luminance(const QColor& colour) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = colour.toRgb();
  return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor Mix(const QColor& a, const QColor& b, double towardsB) {
  const auto mix = [towardsB](int x, int y) {
    return static_cast<int>(std::lround(x + (y - x) * towardsB));
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// `colour` with its lightness moved away from `background` until it reads
// on it; black or white when no lightness of its hue does.
QColor Readable(const QColor& colour, const QColor& background, double wanted) {
  if (ContrastRatio(colour, background) >= wanted) return colour;
  const bool lighter = Luminance(background) < kMidLuminance;
  float hue = 0, saturation = 0, lightness = 0;
  colour.toHsl().getHslF(&hue, &saturation, &lightness);
  for (int step = 0; step <= 100; ++step) {
    lightness = std::clamp(lightness + (lighter ? 0.01F : -0.01F), 0.0F, 1.0F);
    const QColor moved = QColor::fromHslF(hue, saturation, lightness).toRgb();
    if (ContrastRatio(moved, background) >= wanted) return moved;
  }
  return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

// The colours the button drawings are made of (resources/art/make_art.py)
// and what each becomes on a dark palette. The bevel's shades come from the
// face itself, so a palette that sets only its main colours still works.
QHash<QByteArray, QByteArray> DarkButtonColours(const QPalette& palette) {
  const QColor face = palette.color(QPalette::Active, QPalette::Button);
  const QColor pressedFace = face.darker(115);
  // Dimmed on purpose, but no dimmer than the light drawings' own.
  const QColor disabledInk =
      Readable(palette.color(QPalette::Disabled, QPalette::ButtonText), face, kDimContrast);
  // The ink keeps its hue with its lightness turned over, as far as it
  // still reads on the face.
  const auto ink = [](const char* drawn, const QColor& on, double wanted) {
    float hue = 0, saturation = 0, lightness = 0;
    QColor(QLatin1String(drawn)).toHsl().getHslF(&hue, &saturation, &lightness);
    return Readable(QColor::fromHslF(hue, saturation, 1.0F - lightness).toRgb(), on, wanted);
  };
  const auto name = [](const QColor& colour) { return colour.name().toLatin1(); };
  return {
      {"#eef1f5", name(face)},
      {"#dfe4ea", name(pressedFace)},
      {"#5b6573", name(face.darker(200))},
      {"#ffffff", name(face.lighter(150))},
      {"#7d8796", name(face.darker(150))},
      {"#1f4e8c", name(ink("#1f4e8c", face, kTextContrast))},
      {"#17396a", name(ink("#17396a", pressedFace, kTextContrast))},
      {"#d9342b", name(ink("#d9342b", face, kMarkContrast))},
      {"#a9261f", name(ink("#a9261f", pressedFace, kMarkContrast))},
      {"#a3a9b1", name(disabledInk)},
      {"#b7bcc2", name(Mix(disabledInk, face, 0.25))},
  };
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Keeps a widget's derived palette up to date with the one it inherits.
class PaletteFollower : public QObject {
 public:
  PaletteFollower(QWidget* widget, QPalette (*derive)(const QPalette&))
      : QObject(widget), derive_(derive) {}

  void Apply(QWidget* widget) {
    const QPalette inherited = widget->parentWidget() != nullptr ? widget->parentWidget()->palette()
                                                                 : QApplication::palette(widget);
    const QPalette derived = derive_(inherited);
    // Setting it sends another PaletteChange; an equal palette ends that.
    if (widget->palette() != derived) widget->setPalette(derived);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::PaletteChange:
      case QEvent::ApplicationPaletteChange:
      case QEvent::ParentChange:
        Apply(static_cast<QWidget*>(watched));
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QPalette (*derive_)(const QPalette&);
};

}  // namespace

bool IsDarkPalette(const QPalette& palette) {
  return Luminance(palette.color(QPalette::Active, QPalette::Window)) <
         Luminance(palette.color(QPalette::Active, QPalette::WindowText));
}

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette HelpLinePalette(const QPalette& base) {
  // The cream is white with a little green and more blue taken away. A
  // light Base is warmed the same way, so a white one gives the cream
  // itself; a dark one, with no light to take, gets the same warmth added
  // as red and a little green.
  const QColor cream = app::FromColorRef(app::kHelpBackground);
  const QColor from = base.color(QPalette::Active, QPalette::Base);
  const bool dark = Luminance(from) < kMidLuminance;
  const int least = std::min({cream.red(), cream.green(), cream.blue()});
  const auto warm = [&](int channel, int creamChannel) {
    return std::clamp(dark ? channel + (creamChannel - least) : channel - (255 - creamChannel), 0,
                      255);
  };
  const QColor background(warm(from.red(), cream.red()), warm(from.green(), cream.green()),
                          warm(from.blue(), cream.blue()));
  QPalette colours = base;
  colours.setColor(QPalette::Window, background);
  colours.setColor(QPalette::WindowText, Readable(base.color(QPalette::Active, QPalette::Text),
                                                  background, kTextContrast));
  return colours;
}

QPalette GuidePalette(const QPalette& base) {
  // A shade under the window, as the grey guide always was on a grey desktop.
  const QColor background = base.color(QPalette::Active, QPalette::Window).darker(125);
  QPalette colours = base;
  colours.setColor(QPalette::Window, background);
  colours.setColor(
      QPalette::WindowText,
      Readable(base.color(QPalette::Active, QPalette::WindowText), background, kTextContrast));
  return colours;
}

QByteArray ButtonArtFor(const QByteArray& svg, const QPalette& palette) {
  if (!IsDarkPalette(palette)) return svg;
  const QHash<QByteArray, QByteArray> colours = DarkButtonColours(palette);
  QByteArray out;
  out.reserve(svg.size());
  for (qsizetype i = 0; i < svg.size(); ++i) {
    if (svg[i] == '#' && i + 7 <= svg.size()) {
      const QByteArray hex = svg.mid(i, 7).toLower();
      const auto found = colours.constFind(hex);
      if (std::all_of(hex.begin() + 1, hex.end(), IsHexDigit) && found != colours.constEnd()) {
        out += *found;
        i += 6;
        continue;
      }
    }
    out += svg[i];
  }
  return out;
}

void FollowPalette(QWidget* widget, QPalette (*derive)(const QPalette& inherited)) {
  auto* follower = new PaletteFollower(widget, derive);
  widget->installEventFilter(follower);
  follower->Apply(widget);
}

}  // namespace conveyor::mainwindow
