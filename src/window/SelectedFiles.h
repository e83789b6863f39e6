#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/SelectedFileEntry.h"
#include "convert/SizeTag.h"

namespace conveyor::window {

// What a row became in a batch that kept its pictures: the camera file in
// its folder. `batch` orders the marks (a later batch's is higher).
struct ConvertedMark {
  std::string folder;   // without a trailing separator
  std::string picture;  // the camera file's name, "Krvi0012.jpg"
  int batch = 0;
  bool operator==(const ConvertedMark&) const = default;
};

// One row of the Selected Files List: the file, what it shows and its
// entry record.
struct SelectedRow {
  std::string path;
  std::string text;  // size prefix and the file's name
  convert::SoundMark mark = convert::SoundMark::NoSound;
  convert::SizeTag sizeTag = 0;
  std::string soundPath;                   // empty: no memo
  std::optional<ConvertedMark> converted;  // none: not converted since it last changed
};

// A picture a batch wrote for list row `row`.
struct ConvertedRow {
  int row = 0;
  std::string picture;  // its full path
};

// The Selected Files List without its widget: one vector of rows, the
// marks of what they became, and the changes that can be undone.
//
// A row's mark lasts until that row changes: its size, its memo, its place
// (both rows of a move) or its removal. Adding leaves the other rows'
// marks, and a batch into another folder keeps the marks of the rows it did
// not convert. Every change but a mark can be undone, the last first.
class SelectedFiles {
 public:
  enum class AddResult { Added, Duplicate, Full, EmptyName };
  // How many changes Undo can take back; the oldest go first.
  static constexpr std::size_t kUndoLevels = 100;

  // Appends `path` with `sizeTag`. A path already in the list is skipped;
  // the list refuses once it holds more than 1000 rows.
  AddResult Add(const std::string& path, convert::SizeTag sizeTag);
  // Removes the given rows (any order, duplicates ignored).
  void Remove(std::vector<int> rows);
  void Clear();
  // Moves `row` by -1 or +1; returns the new index, or -1 when the move
  // would leave the list or the row's path is empty.
  int Move(int row, int delta);
  // Gives the rows `sizeTag` and the prefix that goes with it; returns the
  // rows that changed.
  std::vector<int> ApplySizeTag(const std::vector<int>& rows, convert::SizeTag sizeTag);
  // SoundAttached <-> SoundDimmed for every row (the window is busy or not).
  void SetDimmed(bool dimmed);
  void AttachSound(int row, const std::string& soundPath);
  void DetachSound(int row);
  // Takes the memos off `rows`, as one change.
  void DetachSounds(const std::vector<int>& rows);

  // Adds that follow each other are one change for Undo; this starts a
  // new one (call it before each command that adds).
  void BeginAdding();
  // Takes back the last change. Returns the rows it concerned, as the list
  // now holds them (to select), or none when there was nothing to undo. A
  // row comes back with the newest of its marks: the one it has now, when
  // it is the same row (path, size, memo), or the one it had then.
  std::optional<std::vector<int>> Undo();
  bool canUndo() const { return !undo_.empty(); }
  int undoLevels() const { return static_cast<int>(undo_.size()); }

  // Marks what a batch kept into `folder`: each row its camera file, in
  // place of an older mark. Not a change of the list (no undo).
  void MarkConverted(const std::string& folder, const std::vector<ConvertedRow>& pictures);
  // The marked rows, in list order, and the folders of their marks (each
  // once, in list order).
  std::vector<int> MarkedRows() const;
  std::vector<std::string> MarkedFolders() const;
  // The rows without a mark, in list order.
  std::vector<int> UnmarkedRows() const;
  // The folder of the last batch that marked rows (empty: none yet).
  const std::string& lastFolder() const { return lastFolder_; }

  int size() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  const SelectedRow& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
  const std::string& path(int i) const { return row(i).path; }
  // What a batch converts, in list order: every row, or the rows given.
  std::vector<convert::SelectedFileEntry> Entries() const;
  std::vector<convert::SelectedFileEntry> Entries(const std::vector<int>& rows) const;

 private:
  struct Change {
    std::vector<SelectedRow> rows;  // the list before it
    std::vector<int> concerned;     // rows it concerned, indices before it
  };
  void Remember(std::vector<int> concerned);
  void SetSound(int row, const std::string& soundPath);

  std::vector<SelectedRow> rows_;
  std::vector<Change> undo_;
  bool adding_ = false;  // the last change is a run of Add still going on
  int batch_ = 0;        // the number of the last batch that marked rows
  std::string lastFolder_;
};

// What a mark shows after the row's text: the camera file, and its folder
// when that is not the last batch's.
std::string MarkText(const ConvertedMark& mark, const std::string& lastFolder);
// The row's tooltip: where its picture went, in full.
std::string MarkTip(const ConvertedMark& mark);

// The question Convert asks when `marked` rows were converted already, into
// `folders` (each once).
std::string ConvertAgainQuestion(int marked, const std::vector<std::string>& folders);

// The row text of a path: the size's prefix and the file's name.
std::string RowText(const std::string& path, convert::SizeTag sizeTag);

// The current size brought into the offered set: every automatic or large
// camera size but 2048 x 1536 becomes the automatic one.
convert::SizeTag OfferedSize(convert::SizeTag sizeTag);

}  // namespace conveyor::window
