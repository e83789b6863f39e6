#pragma once

#include <QWidget>

class QTabBar;

namespace conveyor::mainwindow {

// The strip over the window's pages: a tab for each page ("Convert to the
// DCF file", "Screen Capture"), and About at its right.
class PageTabs : public QWidget {
  Q_OBJECT
 public:
  explicit PageTabs(QWidget* parent = nullptr);

  int page() const;
  void ShowPage(int page);
  void FocusTabs();
  // About, for the enabled states (it has no help text of its own).
  QWidget* about() const { return about_; }

 signals:
  void pageChosen(int page);
  void aboutClicked();

 private:
  QTabBar* tabs_;
  QWidget* about_;
};

}  // namespace conveyor::mainwindow
