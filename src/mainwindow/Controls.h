#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "mainwindow/selection/SelectedFilesModel.h"
#include "window/SelectedFiles.h"

namespace conveyor::mainwindow {

// The id a control is known by: its object name is "id<number>" and the
// number is kept as the property "controlId".
void TagControl(QWidget* widget, int id);
int ControlId(const QObject* object);
QString ControlName(int id);

// A picture button: four pictures named after its caption with "U" (up),
// "D" (pressed), "F" (focused) and "X" (disabled) added.
class CHelpBitmapButton : public QAbstractButton {
  Q_OBJECT
 public:
  CHelpBitmapButton(const QString& caption, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Which picture is showing: 'U', 'D', 'F' or 'X'.
  char State() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap up_, down_, focused_, disabled_;
  QSize size_;
};

// A one-line text that, when too long, shows its end ("…/Pictures/Trip")
// rather than its start; its text (and accessible name) stays whole.
class CPathLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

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

// The Selected Files List's view: rows with a sound mark and a text, drawn
// grey while the window is busy, from a SelectedFilesModel.
class CSelectedFilesList : public QListView {
  Q_OBJECT
 public:
  CSelectedFilesList(const window::SelectedFiles& files, QWidget* parent = nullptr);
  // Reads the rows again and selects `selected`; `current` is the caret row
  // (-1: keep none).
  void Show(const std::vector<int>& selected, int current = -1);
  void SetGrey(bool grey);
  bool Grey() const { return model_->grey(); }
  std::vector<int> SelectedRows() const;
  bool IsSelected(int row) const;
  int currentRow() const { return currentIndex().row(); }
  SelectedFilesModel* model() const { return model_; }

 signals:
  // The selection changed (not while Show rebuilds it).
  void itemSelectionChanged();

 private:
  SelectedFilesModel* model_;
};

}  // namespace conveyor::mainwindow
