/*
 * Translates the rows of a window::SelectedFiles into item roles for a view, keeping no copy of
 * them. The constructor renders the three mark pictures once; data then reads the row afresh on
 * each request. The referenced rows must outlive the model's use, and whoever changes them has to
 * call Refresh, since the model cannot notice.
 */
#include "mainwindow/selection/SelectedFilesModel.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>

#include "app/gui/Art.h"

namespace conveyor::mainwindow {

namespace {
QPixmap Mark(const char* name) {
  return app::RenderSvg(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(name)),
                        QSize(13, 13));
}
}  // namespace

SelectedFilesModel::SelectedFilesModel(const window::SelectedFiles& files, QObject* parent)
    : QAbstractListModel(parent),
      files_(files),
      none_(Mark("sound-none")),
      attached_(Mark("sound-attached")),
      dimmed_(Mark("sound-dimmed")) {}

void SelectedFilesModel::Refresh() {
  // An empty reset: the rows have already changed, and views reread everything, losing selection
  // and caret.
  beginResetModel();
  endResetModel();
}

void SelectedFilesModel::SetGrey(bool grey) {
  if (grey == grey_) return;
  grey_ = grey;
  // An empty list has no first or last index to name. Just the text colour is announced; changed
  // marks need a Refresh.
  if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::ForegroundRole});
}

int SelectedFilesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : files_.size();
}

QVariant SelectedFilesModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const window::SelectedRow& row = files_.row(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      if (row.converted)
        return QString::fromStdString(row.text + "   " +
                                      window::MarkText(*row.converted, files_.lastFolder()));
      return QString::fromStdString(row.text);
    case Qt::ToolTipRole: {
      // The source's whole path, and what the last batch made of it.
      const std::string& path = files_.path(index.row());
      QString tip = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
      if (row.converted)
        tip += QLatin1Char('\n') + QString::fromStdString(window::MarkTip(*row.converted));
      return tip;
    }
    case Qt::DecorationRole:
      // A mark other than these two shows the none_ picture.
      return QIcon(row.mark == convert::SoundMark::SoundAttached ? attached_
                   : row.mark == convert::SoundMark::SoundDimmed ? dimmed_
                                                                 : none_);
    case Qt::ForegroundRole:
      if (grey_) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
      // No value leaves the view its usual text colour.
      return {};
    case kMarkRole:
      return static_cast<int>(row.mark);
    default:
      return {};
  }
}

}  // namespace conveyor::mainwindow
