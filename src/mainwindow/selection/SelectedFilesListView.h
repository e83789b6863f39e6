#pragma once

#include <QListView>

#include <string>
#include <vector>

#include "mainwindow/selection/SelectedFilesModel.h"
#include "window/SelectedFiles.h"

namespace conveyor::mainwindow {

// The Selected Files List's view: rows with a sound mark and a text, drawn
// grey while the window is busy, from a SelectedFilesModel.
class SelectedFilesListView : public QListView {
  Q_OBJECT
 public:
  SelectedFilesListView(const window::SelectedFiles& files, QWidget* parent = nullptr);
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
  // Files were dropped on the list (from a file manager or the File Name list).
  void filesDropped(const std::vector<std::string>& paths);
  void deletePressed();
  void focused();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  SelectedFilesModel* model_;
};

}  // namespace conveyor::mainwindow
