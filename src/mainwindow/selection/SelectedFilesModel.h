#pragma once

#include <QAbstractListModel>
#include <QPixmap>

#include "window/SelectedFiles.h"

namespace conveyor::mainwindow {

// The Selected Files List's rows for a view: each row's text with what it
// became in the last batch that kept it (its tooltip says where), its
// sound mark as an icon, drawn grey while the window is busy. The rows
// live in a window::SelectedFiles the model reads; Refresh after changing
// them.
class SelectedFilesModel : public QAbstractListModel {
  Q_OBJECT
 public:
  // The role that holds a row's sound mark (convert::SoundMark as int).
  static constexpr int kMarkRole = Qt::UserRole;

  explicit SelectedFilesModel(const window::SelectedFiles& files, QObject* parent = nullptr);

  // The rows changed: the views read them again.
  void Refresh();
  void SetGrey(bool grey);
  bool grey() const { return grey_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  const window::SelectedFiles& files_;
  QPixmap none_, attached_, dimmed_;
  bool grey_ = false;
};

}  // namespace conveyor::mainwindow
