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
  // Names drag out as files (to the Selected Files List, or elsewhere).
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // The names of `folder`.
  void SetNames(std::vector<std::string> names, std::string folder = {});
  // Adds `name` at the end; its row.
  int Append(const std::string& name);
  const std::string& name(int row) const { return names_[static_cast<std::size_t>(row)]; }
  int size() const { return static_cast<int>(names_.size()); }

 private:
  std::vector<std::string> names_;
  std::string folder_;
};

// The paths a drag carries: our own lists' exact bytes when they come from
// this program, else the local files of its URLs.
std::vector<std::string> DraggedPaths(const QMimeData& data);
bool CarriesFiles(const QMimeData& data);

}  // namespace conveyor::mainwindow
