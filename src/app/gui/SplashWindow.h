#pragma once

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace conveyor::app {

// The product picture shown while the main window starts: borderless,
// centred on the screen, gone after 1.5 s, on a key press anywhere in the
// program (a release alone does not count) or on a click on it. At most one
// exists; a missing picture means no splash and no message.
class SplashWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPeriodMs = 1500;
  static inline const QString kPicture = QStringLiteral(":/pictures/product.svg");

  static void EnableSplash(bool enable);
  // Shows the splash unless it is switched off or one is up; `picture`
  // replaces the product picture (tests).
  static void ShowSplash(QWidget* parent, const QString& picture = kPicture);
  static SplashWindow* Live();

  ~SplashWindow() override;

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SplashWindow(QWidget* parent, QPixmap picture);
  void Close();

  QPixmap picture_;
  QTimer timer_{this};  // a child: tests find it
  bool closing_ = false;
};

}  // namespace conveyor::app
