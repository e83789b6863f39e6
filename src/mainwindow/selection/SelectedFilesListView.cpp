/*
 * Shows the rows of a SelectedFilesModel and turns drops, the Delete key, focus and selection
 * changes into signals, leaving changes of the rows to whoever listens. After the rows change,
 * Show is the way back in: it resets the model, then restores the selection and caret it is given.
 */
#include "mainwindow/selection/SelectedFilesListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

#include "mainwindow/browser/NameListModel.h"

namespace conveyor::mainwindow {

SelectedFilesListView::SelectedFilesListView(const window::SelectedFiles& files, QWidget* parent)
    : QListView(parent), model_(new SelectedFilesModel(files, this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(13, 13));
  // The start (size and name) and the end (the camera file) of a long row
  // stay; the tooltip has the whole source.
  setTextElideMode(Qt::ElideMiddle);
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit itemSelectionChanged(); });
}

void SelectedFilesListView::Show(const std::vector<int>& selected, int current) {
  // Blocks the view's own signals, so itemSelectionChanged stays quiet, while the model and
  // selection model still reach the view. The earlier state is put back at the end, so a caller's
  // own block survives.
  const bool blocked = blockSignals(true);
  setUpdatesEnabled(false);
  // The reset drops selection and caret, so both are set after it; rows out of range are skipped.
  model_->Refresh();
  QItemSelection selection;
  for (const int i : selected)
    if (i >= 0 && i < model_->rowCount()) selection.select(model_->index(i), model_->index(i));
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // NoUpdate moves the caret without touching the selection just made.
  if (current >= 0 && current < model_->rowCount())
    selectionModel()->setCurrentIndex(model_->index(current), QItemSelectionModel::NoUpdate);
  setUpdatesEnabled(true);
  blockSignals(blocked);
}

void SelectedFilesListView::SetGrey(bool grey) { model_->SetGrey(grey); }

std::vector<int> SelectedFilesListView::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model gives rows in the order of its ranges, not of the list.
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool SelectedFilesListView::IsSelected(int row) const {
  return selectionModel()->isRowSelected(row, {});
}

void SelectedFilesListView::dragEnterEvent(QDragEnterEvent* event) {
  if (CarriesFiles(*event->mimeData())) event->acceptProposedAction();
}

void SelectedFilesListView::dragMoveEvent(QDragMoveEvent* event) {
  if (CarriesFiles(*event->mimeData())) event->acceptProposedAction();
}

void SelectedFilesListView::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = DraggedPaths(*event->mimeData());
  if (paths.empty()) return;
  // Copy, even if a move was proposed, so the source has no reason to remove its files.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  emit filesDropped(paths);
}

void SelectedFilesListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  emit focused();
}

void SelectedFilesListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Delete) {
    emit deletePressed();
    return;
  }
  QListView::keyPressEvent(event);
}

}  // namespace conveyor::mainwindow
