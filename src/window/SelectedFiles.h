#pragma once

#include <string>
#include <vector>

#include "convert/SelectedFileEntry.h"
#include "convert/SizeTag.h"

namespace conveyor::window {

// One row of the Selected Files List: the file, what it shows and its
// entry record.
struct SelectedRow {
  std::string path;
  std::string text;  // size prefix and the file's name
  convert::SoundMark mark = convert::SoundMark::NoSound;
  convert::SizeTag sizeTag = 0;
  std::string soundPath;  // empty: no memo
};

// The Selected Files List without its widget: one vector of rows.
class SelectedFiles {
 public:
  enum class AddResult { Added, Duplicate, Full, EmptyName };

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

  int size() const { return static_cast<int>(rows_.size()); }
  bool empty() const { return rows_.empty(); }
  const SelectedRow& row(int i) const { return rows_.at(static_cast<std::size_t>(i)); }
  const std::string& path(int i) const { return row(i).path; }
  // What a batch converts, in list order.
  std::vector<convert::SelectedFileEntry> Entries() const;

 private:
  std::vector<SelectedRow> rows_;
};

// The row text of a path: the size's prefix and the file's name.
std::string RowText(const std::string& path, convert::SizeTag sizeTag);

// The current size brought into the offered set: every automatic or large
// camera size but 2048 x 1536 becomes the automatic one.
convert::SizeTag OfferedSize(convert::SizeTag sizeTag);

}  // namespace conveyor::window
