#pragma once

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace conveyor::mainwindow {

// The names of a folder listing as a list model. Names stay the bytes the
// folder holds; only what is shown is decoded (invalid UTF-8 shows as
// replacement characters).
class NameListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void SetNames(std::vector<std::string> names);
  // Adds `name` at the end; its row.
  int Append(const std::string& name);
  const std::string& name(int row) const { return names_[static_cast<std::size_t>(row)]; }
  int size() const { return static_cast<int>(names_.size()); }

 private:
  std::vector<std::string> names_;
};

}  // namespace conveyor::mainwindow
