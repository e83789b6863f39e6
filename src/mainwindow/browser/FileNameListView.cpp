/*
 * Shows the names held by a NameListModel as a multi-selection list and turns Qt's selection,
 * focus, Enter and double-click events into signals of its own. A packed state number decides
 * whether the list is enabled; the delegate reads the same number at each paint to fade the text
 * or hide the highlight. Refilling, reselecting and trimming the selection block the view's
 * signals meanwhile, so a listener to itemSelectionChanged is not called back by them.
 */
#include "mainwindow/browser/FileNameListView.h"

#include <QKeyEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace conveyor::mainwindow {
namespace {

// Draws rows without the selection colour while the list asks for no highlight.
class NoHighlightDelegate : public QStyledItemDelegate {
 public:
  explicit NoHighlightDelegate(FileNameListView* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    // Only this copy of the option changes: the rows stay selected in the selection model, so
    // Names and selectedCount still report them.
    if (list_->NoHighlight()) opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (list_->Grey())
      opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
    QStyledItemDelegate::paint(painter, opt, index);
  }

 private:
  FileNameListView* list_;
};

}  // namespace

FileNameListView::FileNameListView(QWidget* parent)
    : QListView(parent), model_(new NameListModel(this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  // A long name keeps its start and its end; the whole of it is its tooltip.
  setTextElideMode(Qt::ElideMiddle);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setItemDelegate(new NoHighlightDelegate(this));
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  setDefaultDropAction(Qt::CopyAction);
  connect(this, &QAbstractItemView::doubleClicked, this, &FileNameListView::namesChosen);
  // This has to follow setModel, which gives the view a new selection model; a connection made
  // earlier would listen to one no longer in use.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FileNameListView::itemSelectionChanged);
}

void FileNameListView::SetListState(int state) {
  state_ = state;
  // Bit 1 alone decides this: kLocked (6 = 2 + 4) disables the list, while kCapturePage (7 = 1 + 2
  // + 4) leaves it usable though grey and without highlight.
  setEnabled((state & 1) != 0);
  viewport()->update();
}

void FileNameListView::SetNames(std::vector<std::string> names, std::string folder) {
  const bool blocked = blockSignals(true);
  model_->SetNames(std::move(names), std::move(folder));
  blockSignals(blocked);
}

std::vector<std::string> FileNameListView::Names(bool selectedOnly) const {
  std::vector<std::string> names;
  if (!selectedOnly) {
    for (int row = 0; row < count(); ++row) names.push_back(model_->name(row));
    return names;
  }
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection does not promise list order: rows reported as 7, 2, 5 become 2, 5, 7 here.
  std::sort(rows.begin(), rows.end());
  for (const int row : rows) names.push_back(model_->name(row));
  return names;
}

int FileNameListView::selectedCount() const {
  return static_cast<int>(selectionModel()->selectedRows().size());
}

std::optional<std::string> FileNameListView::CaretName() const {
  const QModelIndex caret = currentIndex();
  // The caret can rest on a row that is not selected, for example after a Ctrl+click took that row
  // out of the selection.
  if (!caret.isValid() || !selectionModel()->isSelected(caret)) return std::nullopt;
  return model_->name(caret.row());
}

void FileNameListView::AppendSelected(const std::string& name) {
  const QModelIndex added = model_->index(model_->Append(name));
  selectionModel()->select(added, QItemSelectionModel::Select);
  scrollTo(added);
}

void FileNameListView::Reselect(const std::vector<std::string>& names,
                                const std::optional<std::string>& caret) {
  const bool blocked = blockSignals(true);
  QItemSelection selection;
  for (int row = 0; row < count(); ++row) {
    const std::string& name = model_->name(row);
    if (std::find(names.begin(), names.end(), name) != names.end())
      selection.select(model_->index(row), model_->index(row));
    // NoUpdate moves the caret without touching the selection, which is replaced in one step after
    // the loop. A name no longer listed matches no row and simply drops out.
    if (caret && *caret == name)
      selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  blockSignals(blocked);
}

void FileNameListView::KeepFirstSelected() {
  const QModelIndexList chosen = selectionModel()->selectedRows();
  if (chosen.size() <= 1) return;
  QModelIndex first = chosen.front();
  for (const QModelIndex& index : chosen)
    if (index.row() < first.row()) first = index;
  const bool blocked = blockSignals(true);
  selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
  blockSignals(blocked);
}

void FileNameListView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && selectedCount() > 0) {
    emit namesChosen();
    return;
  }
  QListView::keyPressEvent(event);
}

void FileNameListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  emit focused();
}

}  // namespace conveyor::mainwindow
