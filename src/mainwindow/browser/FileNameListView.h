#pragma once

#include <QListView>

#include <optional>
#include <string>
#include <vector>

#include "mainwindow/browser/NameListModel.h"

namespace conveyor::mainwindow {

// The File Name list: a multi-selection list over the listed names whose
// state packs enabled (1), grey text (2) and no highlight (4).
class FileNameListView : public QListView {
  Q_OBJECT
 public:
  static constexpr int kNormal = 1;
  static constexpr int kLocked = 6;
  static constexpr int kCapturePage = 7;

  explicit FileNameListView(QWidget* parent = nullptr);
  void SetListState(int state);
  int ListState() const { return state_; }
  bool Grey() const { return (state_ & 2) != 0; }
  bool NoHighlight() const { return (state_ & 4) != 0; }

  NameListModel* names() const { return model_; }
  void SetNames(std::vector<std::string> names, std::string folder = {});
  int count() const { return model_->size(); }
  // The names (all, or the selected ones) in list order.
  std::vector<std::string> Names(bool selectedOnly) const;
  int selectedCount() const;
  // The caret's name when the caret row is selected.
  std::optional<std::string> CaretName() const;
  // Adds `name` at the end, selected with the rest, and shows it.
  void AppendSelected(const std::string& name);
  // Selects the rows named `names` and puts the caret on `caret` (quietly):
  // after the same folder was listed again.
  void Reselect(const std::vector<std::string>& names, const std::optional<std::string>& caret);
  // Keeps only the first selected row selected (quietly).
  void KeepFirstSelected();

 signals:
  void itemSelectionChanged();
  void focused();
  // Enter, or a double click on a name: the user wants the selected names.
  void namesChosen();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  NameListModel* model_;
  int state_ = kNormal;
};

}  // namespace conveyor::mainwindow
