/*
 * Holds a folder's names as bytes, decodes them for display and packs the dragged ones into mime
 * data. A drag carries two forms of the same paths: URLs that other programs understand, and the
 * exact bytes in a private type, which DraggedPaths prefers when it reads a drop.
 */
#include "mainwindow/browser/NameListModel.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "window/FolderListing.h"

namespace conveyor::mainwindow {

int NameListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : size();
}

QVariant NameListModel::data(const QModelIndex& index, int role) const {
  // name() does no range check of its own, so an invalid or outdated index has to be stopped here.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
    return {};
  const std::string& text = name(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:  // the whole name, where the row shows it cut
      return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    default:
      return {};
  }
}

void NameListModel::SetNames(std::vector<std::string> names, std::string folder) {
  // The reset makes attached views forget their selection and caret; whoever wants to keep them
  // must read them before this call.
  beginResetModel();
  names_ = std::move(names);
  folder_ = std::move(folder);
  endResetModel();
}

namespace {
// Paths as bytes, each ended by a NUL: names need not be UTF-8.
constexpr const char* kPathsType = "application/x-conveyor-paths";
}  // namespace

Qt::ItemFlags NameListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = QAbstractListModel::flags(index);
  // Without a folder no full path can be built, so the names then cannot be dragged.
  if (index.isValid() && !folder_.empty()) flags |= Qt::ItemIsDragEnabled;
  return flags;
}

QStringList NameListModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list"), QString::fromLatin1(kPathsType)};
}

QMimeData* NameListModel::mimeData(const QModelIndexList& indexes) const {
  QModelIndexList rows = indexes;
  // The indexes may come in the order they were selected; sorted, the files arrive in list order.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QList<QUrl> urls;
  QByteArray paths;
  for (const QModelIndex& index : rows) {
    if (!index.isValid()) continue;
    const std::string path = window::JoinPath(folder_, name(index.row()));
    urls << QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path)));
    paths += QByteArray::fromStdString(path);
    paths += '\0';
  }
  auto* data = new QMimeData;
  data->setUrls(urls);
  data->setData(QString::fromLatin1(kPathsType), paths);
  return data;
}

bool CarriesFiles(const QMimeData& data) {
  if (data.hasFormat(QString::fromLatin1(kPathsType))) return true;
  const QList<QUrl> urls = data.urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

std::vector<std::string> DraggedPaths(const QMimeData& data) {
  std::vector<std::string> paths;
  if (data.hasFormat(QString::fromLatin1(kPathsType))) {
    const QByteArray bytes = data.data(QString::fromLatin1(kPathsType));
    // Every path ends in a NUL, so "/a/x" and "/a/y" split into three pieces, the last one empty;
    // the check below drops it.
    for (const QByteArray& path : bytes.split('\0'))
      if (!path.isEmpty()) paths.push_back(path.toStdString());
    return paths;
  }
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  return paths;
}

int NameListModel::Append(const std::string& name) {
  const int row = size();
  // Views must be told before the vector grows; the new row's number is the old size, so a fourth
  // name gets row 3.
  beginInsertRows({}, row, row);
  names_.push_back(name);
  endInsertRows();
  return row;
}

}  // namespace conveyor::mainwindow
