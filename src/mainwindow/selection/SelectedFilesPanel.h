#pragma once

#include <QGroupBox>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "convert/SizeTag.h"
#include "window/ControlRules.h"
#include "window/SelectedFiles.h"

class QAction;
class QButtonGroup;

namespace conveyor::mainwindow {

class SelectedFilesListView;

// The Selected Files List with its commands: the transfer buttons (>> -> <-
// <<), the list, and the sort arrows. It holds the rows.
class SelectedFilesPanel : public QWidget {
  Q_OBJECT
 public:
  explicit SelectedFilesPanel(QWidget* parent = nullptr);

  const window::SelectedFiles& files() const { return files_; }
  // What the rules read of this list: its rows, the selected ones and their marks.
  window::ConvertPageInputs ruleInputs() const;
  std::vector<convert::SizeTag> selectedSizes() const;
  // The selected rows in list order, and the caret row (-1: none).
  std::vector<int> selectedRows() const;
  int currentRow() const;
  // The picture the preview shows for this list: the caret row's, when that
  // row is selected.
  std::optional<std::string> previewPath() const;
  void ClearSelection();
  void FocusList();
  // Repaints the rows (a memo's mark shows playing).
  void RepaintRows();

  // What Add did: the rows it added (names already listed are skipped),
  // and whether the list filled up before the last name.
  struct Added {
    int rows = 0;
    bool full = false;
  };
  // Adds `paths` with `sizeTag` (the selection is kept); a list that fills
  // up keeps the rows added until then.
  Added Add(const std::vector<std::string>& paths, convert::SizeTag sizeTag);
  void RemoveSelected();
  void RemoveAll();
  void MoveSelected(int delta);
  void ApplySizeTag(convert::SizeTag sizeTag);
  void AttachSound(int row, const std::string& soundPath);
  void DetachSelectedSounds();
  // Takes back the last change of the list (Ctrl+Z, the list's menu), when
  // the rules let it.
  void Undo();
  void SetUndoEnabled(bool enabled);
  // Marks the rows a batch kept into `folder` with what each became.
  void MarkConverted(const std::string& folder, const std::vector<window::ConvertedRow>& pictures);
  // Grey rows and dimmed sound marks while the window is busy.
  void SetDimmed(bool dimmed);
  void Show(const std::vector<int>& selected, int current = -1);

 signals:
  // >> (all) or -> (the selected names) was clicked.
  void addRequested(bool all);
  void removed();
  void moved();
  // A change was taken back.
  void undone();
  void selectionChanged();
  void focused();
  // Files dropped on the list: the window adds them as >> would.
  void pathsDropped(const std::vector<std::string>& paths);
  // `done` of `total` paths added; (0, 0) when done.
  void adding(int done, int total);

 private:
  window::SelectedFiles files_;
  SelectedFilesListView* list_ = nullptr;
  QAction* undo_ = nullptr;
};

// The Image Size box: the size of the selected rows, and the size new rows
// get.
class ImageSizeBox : public QGroupBox {
  Q_OBJECT
 public:
  explicit ImageSizeBox(QWidget* parent = nullptr);
  // Checks the button with control id `checkedId` (none for 0).
  void Show(int checkedId);
  // Shows the size of the `selected` rows' sizes, or `current` for none;
  // returns the current size afterwards.
  convert::SizeTag ShowFor(const std::vector<convert::SizeTag>& selected, convert::SizeTag current);

 signals:
  // The user checked a size (any way: click, keys, assistive tools).
  void chosen(conveyor::convert::SizeTag sizeTag);

 private:
  QButtonGroup* buttons_;
  bool showing_ = false;
};

}  // namespace conveyor::mainwindow
