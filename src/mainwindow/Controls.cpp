/*
 * Small widgets that the window's panels share, and the numeric ids by which the window finds
 * them. An id is written on a widget twice, as object name and as property, so it can be looked up
 * downwards by name or upwards from whatever child was hit. The two lists keep their selection
 * apart from how it looks: a delegate or the model greys the rows while the selection itself stays
 * as it was. The button and the path label paint themselves from their current state at each paint
 * event.
 */
#include "mainwindow/Controls.h"

#include <QPainter>
#include <QVariant>

#include <algorithm>

#include "app/gui/Art.h"

namespace conveyor::mainwindow {
namespace {

// Draws rows without the selection colour while the list asks for no highlight.
class NoHighlightDelegate : public QStyledItemDelegate {
 public:
  explicit NoHighlightDelegate(CFileNameList* list) : QStyledItemDelegate(list), list_(list) {}
  // Changes a copy of the style option, so the model's selection survives and shows again once the
  // list state drops the flag.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    if (list_->NoHighlight()) opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    // Borrows the palette's disabled text colour, so a list that is still enabled can look grey
    // too.
    if (list_->Grey())
      opt.palette.setColor(QPalette::Text, opt.palette.color(QPalette::Disabled, QPalette::Text));
    QStyledItemDelegate::paint(painter, opt, index);
  }

 private:
  CFileNameList* list_;
};

}  // namespace

QString ControlName(int id) { return QStringLiteral("id%1").arg(id); }

void TagControl(QWidget* widget, int id) {
  widget->setObjectName(ControlName(id));
  widget->setProperty("controlId", id);
}

// Climbs from the object through its parents to the first one that carries an id, so a child
// inside a tagged control answers with that control's id. The window itself is still asked before
// the climb stops there; 0 means no id was found.
int ControlId(const QObject* object) {
  for (; object != nullptr; object = object->parent()) {
    const QVariant id = object->property("controlId");
    if (id.isValid()) return id.toInt();
    if (object->isWidgetType() && static_cast<const QWidget*>(object)->isWindow()) break;
  }
  return 0;
}

// Asks for about eight characters of width instead of the whole text, so a long path cannot force
// the layout wider.
QSize CPathLabel::minimumSizeHint() const {
  return {fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height()};
}

void CPathLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideLeft, area.width()));
}

CHelpBitmapButton::CHelpBitmapButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent) {
  // The picture's path is caption plus letter: "UPEXE" with 'D' loads ":/buttons/UPEXED.svg".
  const auto load = [&](char letter) {
    return app::RenderSvg(QStringLiteral(":/buttons/%1%2.svg").arg(caption).arg(QChar(letter)), {},
                          devicePixelRatioF());
  };
  up_ = load('U');
  down_ = load('D');
  focused_ = load('F');
  disabled_ = load('X');
  // The size comes from the up picture in device-independent pixels: 160 pixels at ratio 2 make a
  // button 80 wide.
  size_ = up_.deviceIndependentSize().toSize();
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(size_);
}

QSize CHelpBitmapButton::sizeHint() const { return size_; }

// The order decides when several states hold at once: disabled beats pressed, and pressed beats
// focused.
char CHelpBitmapButton::State() const {
  if (!isEnabled()) return 'X';
  if (isDown()) return 'D';
  if (hasFocus()) return 'F';
  return 'U';
}

void CHelpBitmapButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  switch (State()) {
    case 'X':
      painter.drawPixmap(0, 0, disabled_);
      break;
    case 'D':
      painter.drawPixmap(0, 0, down_);
      break;
    case 'F':
      painter.drawPixmap(0, 0, focused_);
      break;
    default:
      painter.drawPixmap(0, 0, up_);
  }
}

CFileNameList::CFileNameList(QWidget* parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setItemDelegate(new NoHighlightDelegate(this));
}

void CFileNameList::SetListState(int state) {
  state_ = state;
  setEnabled((state & 1) != 0);
  // Going from 1 to 7 leaves the enabled bit alone, so setEnabled repaints nothing; the new look
  // needs this update.
  viewport()->update();
}

CSelectedFilesList::CSelectedFilesList(const window::SelectedFiles& files, QWidget* parent)
    : QListView(parent), model_(new SelectedFilesModel(files, this)) {
  setModel(model_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setUniformItemSizes(true);
  setIconSize(QSize(13, 13));
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { emit itemSelectionChanged(); });
}

// Only this view's own signals are blocked, so itemSelectionChanged stays quiet while the
// selection model still tells the view what to redraw. The earlier block state is put back at the
// end, which keeps a caller's own block in force.
void CSelectedFilesList::Show(const std::vector<int>& selected, int current) {
  const bool blocked = blockSignals(true);
  setUpdatesEnabled(false);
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

void CSelectedFilesList::SetGrey(bool grey) { model_->SetGrey(grey); }

std::vector<int> CSelectedFilesList::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model gives rows in no promised order; callers get them ascending.
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool CSelectedFilesList::IsSelected(int row) const {
  return selectionModel()->isRowSelected(row, {});
}

}  // namespace conveyor::mainwindow
