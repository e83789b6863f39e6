#pragma once

#include <QWidget>

#include "window/ControlRules.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace conveyor::mainwindow {

// The window's bottom line: the help text, the progress bar and Close.
class StatusLine : public QWidget {
  Q_OBJECT
 public:
  explicit StatusLine(QWidget* parent = nullptr);

  QString text() const;
  void SetText(const QString& text);
  // The bar counts `done` of `total`; (0, 0) empties it.
  void ShowCount(int done, int total);
  void ShowPercent(int percent);
  QProgressBar* progress() const { return progress_; }
  // The window's mode: the bar shows only while there is progress to show.
  void SetMode(window::WindowMode mode);
  bool closeEnabled() const;
  // "Eject the card" beside Close, offered after a batch onto a card.
  void OfferEject(const QString& cardName);
  void WithdrawEject();
  bool ejectOffered() const;

 signals:
  void closeClicked();
  void ejectClicked();

 private:
  QLabel* help_;
  QProgressBar* progress_;
  QPushButton* close_;
  QPushButton* eject_;
  window::WindowMode mode_ = window::WindowMode::kIdle;
  void UpdateProgressShown();
};

}  // namespace conveyor::mainwindow
