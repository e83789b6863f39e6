#pragma once

#include <QListWidget>

namespace conveyor::mainwindow {

// The File Name list: a sorted multi-selection list whose state packs
// enabled (1), grey text (2) and no highlight (4).
class CFileNameList : public QListWidget {
  Q_OBJECT
 public:
  static constexpr int kNormal = 1;
  static constexpr int kLocked = 6;
  static constexpr int kCapturePage = 7;

  explicit CFileNameList(QWidget* parent = nullptr);
  void SetListState(int state);
  int ListState() const { return state_; }
  bool Grey() const { return (state_ & 2) != 0; }
  bool NoHighlight() const { return (state_ & 4) != 0; }

 private:
  int state_ = kNormal;
};

}  // namespace conveyor::mainwindow
