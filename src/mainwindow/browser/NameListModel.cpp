#include "mainwindow/browser/NameListModel.h"

namespace conveyor::mainwindow {

int NameListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : size();
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const std::string& text = name(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    default:
      return {};
  }
}

void NameListModel::SetNames(std::vector<std::string> names) {
  beginResetModel();
  names_ = std::move(names);
  endResetModel();
}

int NameListModel::Append(const std::string& name) {
  const int row = size();
  beginInsertRows({}, row, row);
  names_.push_back(name);
  endInsertRows();
  return row;
}

}  // namespace conveyor::mainwindow
