/*
 * Applies a packed state number to a list widget. SetListState stores the number and switches the
 * widget on or off by its lowest bit, while the delegate asks the list for the other two bits
 * whenever it paints a row.
 */
#include "mainwindow/browser/CFileNameList.h"

#include <QStyledItemDelegate>

namespace conveyor::mainwindow {
namespace {

// Draws rows without the selection colour while the list asks for no highlight.
class NoHighlightDelegate : public QStyledItemDelegate {
 public:
  explicit NoHighlightDelegate(CFileNameList* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The caller's option is const, so the changes for this row go into a copy.
    QStyleOptionViewItem opt(option);
    if (list_->NoHighlight()) opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (list_->Grey())
      opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
    QStyledItemDelegate::paint(painter, opt, index);
  }

 private:
  CFileNameList* list_;
};

}  // namespace

CFileNameList::CFileNameList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new NoHighlightDelegate(this));
}

void CFileNameList::SetListState(int state) {
  state_ = state;
  setEnabled((state & 1) != 0);
  // Going from 7 to 1 leaves the enabled bit as it was, so the repaint has to be asked for here.
  viewport()->update();
}

}  // namespace conveyor::mainwindow
