/*
 * Keeps the list of chosen pictures, with their sizes, memos and conversion marks, and can step
 * back through its changes. Operations that alter the list first drop requests that would change
 * nothing, then call Remember to copy the whole list, then edit rows_. Undo swaps such a copy back
 * in and carries newer conversion marks over to rows that are still the same. MarkConverted writes
 * marks without a copy, so they are no undo step. The adding_ flag joins successive adds into one
 * step, and the other recorded changes clear it.
 */
#include "window/SelectedFiles.h"

#include <algorithm>
#include <unordered_map>

namespace conveyor::window {

using convert::SizeTag;
using convert::SoundMark;

std::string RowText(const std::string& path, SizeTag sizeTag) {
  // A path without a slash is taken whole as the name.
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::string(convert::SizePrefix(sizeTag)) + name;
}

// The tag packs the width in its upper 16 bits and the height in its lower 16: 0x050003C0 is
// 0x0500 by 0x03C0, that is 1280 by 960. Tags not listed here pass through unchanged.
SizeTag OfferedSize(SizeTag sizeTag) {
  switch (sizeTag) {
    case 0x04000180:  // 1024 x 384
    case 0x04000300:  // 1024 x 768
    case 0x050001E0:  // 1280 x 480
    case 0x050003C0:  // 1280 x 960
    case 0x064004B0:  // 1600 x 1200
      return convert::kTagAutomatic;
    default:
      return sizeTag;
  }
}

std::string MarkText(const ConvertedMark& mark, const std::string& lastFolder) {
  std::string text = "\u2192 " + mark.picture;
  if (mark.folder != lastFolder) text += " in " + mark.folder;
  return text;
}

std::string MarkTip(const ConvertedMark& mark) {
  return "Converted into " + mark.folder + "/" + mark.picture;
}

std::string ConvertAgainQuestion(int marked, const std::vector<std::string>& folders) {
  std::string into;
  // Joins the folders as a sentence would: A, B and C come out as "A, B and C", two as "A and B",
  // one alone without a separator.
  for (std::size_t i = 0; i < folders.size(); ++i)
    into += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
  return std::to_string(marked) + " of these pictures were converted already (into " + into +
         "). Convert them again, or skip them?";
}

// Must run before rows_ is touched, because it copies the rows as they stand. With kUndoLevels at
// 100, the 101st change pushes out the first.
void SelectedFiles::Remember(std::vector<int> concerned) {
  undo_.push_back({rows_, std::move(concerned)});
  if (undo_.size() > kUndoLevels) undo_.erase(undo_.begin());
}

void SelectedFiles::BeginAdding() { adding_ = false; }

SelectedFiles::AddResult SelectedFiles::Add(const std::string& path, SizeTag sizeTag) {
  // A path ending in a slash has no file name, so its row would show nothing but the size prefix.
  if (path.empty() || path.back() == '/') return AddResult::EmptyName;
  if (std::any_of(rows_.begin(), rows_.end(), [&](const SelectedRow& r) { return r.path == path; }))
    return AddResult::Duplicate;
  if (rows_.size() >= convert::kMaxListEntries) return AddResult::Full;
  // Taken after the refusals above, so an add that is refused leaves no undo step. Three adds in a
  // row share the copy made by the first, and one Undo removes all three. No row existing before
  // is concerned, hence the empty list.
  if (!adding_) Remember({});
  adding_ = true;
  rows_.push_back({path, RowText(path, sizeTag), SoundMark::NoSound, sizeTag, {}, {}});
  return AddResult::Added;
}

void SelectedFiles::Remove(std::vector<int> rows) {
  // Sorting lets unique drop repeated indices, and the ascending order is what the erasing loop
  // below relies on. If no valid index is left, no undo step is recorded.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::erase_if(rows, [this](int i) { return i < 0 || i >= size(); });
  if (rows.empty()) return;
  Remember(rows);
  adding_ = false;
  // Goes from the highest index down so that the indices still to come stay valid: for rows 1 and
  // 3, erasing 1 first would shift the old row 3 to 2.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) rows_.erase(rows_.begin() + *it);
}

void SelectedFiles::Clear() {
  if (rows_.empty()) return;
  std::vector<int> all(rows_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  Remember(std::move(all));
  adding_ = false;
  rows_.clear();
}

int SelectedFiles::Move(int row, int delta) {
  const int target = row + delta;
  if (row < 0 || row >= size() || target < 0 || target >= size() || path(row).empty()) return -1;
  Remember({row});
  adding_ = false;
  const auto i = static_cast<std::size_t>(row), j = static_cast<std::size_t>(target);
  std::swap(rows_[i], rows_[j]);
  // Both now stand where the other was numbered.
  rows_[i].converted.reset();
  rows_[j].converted.reset();
  return target;
}

std::vector<int> SelectedFiles::ApplySizeTag(const std::vector<int>& rows, SizeTag sizeTag) {
  // Collects just the rows whose size really differs, each once, so that choosing the size they
  // already have neither uses up an undo step nor clears their marks.
  std::vector<int> changed;
  for (const int i : rows)
    if (i >= 0 && i < size() && row(i).sizeTag != sizeTag &&
        std::find(changed.begin(), changed.end(), i) == changed.end())
      changed.push_back(i);
  if (changed.empty()) return changed;
  Remember(changed);
  adding_ = false;
  for (const int i : changed) {
    SelectedRow& r = rows_[static_cast<std::size_t>(i)];
    // Built from the path rather than by cutting four characters off the
    // old text: a row whose size had no prefix keeps its whole name.
    r.text = RowText(r.path, sizeTag);
    r.sizeTag = sizeTag;
    r.converted.reset();
  }
  return changed;
}

void SelectedFiles::SetDimmed(bool dimmed) {
  // Rows with NoSound match neither value and stay as they are, and repeating the call with the
  // same argument changes nothing.
  const SoundMark from = dimmed ? SoundMark::SoundAttached : SoundMark::SoundDimmed;
  const SoundMark to = dimmed ? SoundMark::SoundDimmed : SoundMark::SoundAttached;
  for (SelectedRow& r : rows_)
    if (r.mark == from) r.mark = to;
}

void SelectedFiles::SetSound(int row, const std::string& soundPath) {
  SelectedRow& r = rows_.at(static_cast<std::size_t>(row));
  r.soundPath = soundPath;
  r.mark = soundPath.empty() ? SoundMark::NoSound : SoundMark::SoundAttached;
  r.converted.reset();  // its picture went without this memo
}

void SelectedFiles::AttachSound(int row, const std::string& soundPath) {
  // Attaching the memo the row already has would otherwise clear its mark and cost an undo step.
  // The at() call throws for a bad row before anything is recorded.
  if (rows_.at(static_cast<std::size_t>(row)).soundPath == soundPath) return;
  Remember({row});
  adding_ = false;
  SetSound(row, soundPath);
}

void SelectedFiles::DetachSound(int row) { AttachSound(row, {}); }

void SelectedFiles::DetachSounds(const std::vector<int>& rows) {
  std::vector<int> with;
  for (const int i : rows)
    if (i >= 0 && i < size() && !row(i).soundPath.empty() &&
        std::find(with.begin(), with.end(), i) == with.end())
      with.push_back(i);
  if (with.empty()) return;
  Remember(with);
  adding_ = false;
  // Calls SetSound directly, since DetachSound would record a separate undo step for each row.
  for (const int i : with) SetSound(i, {});
}

std::optional<std::vector<int>> SelectedFiles::Undo() {
  if (undo_.empty()) return std::nullopt;
  Change change = std::move(undo_.back());
  undo_.pop_back();
  adding_ = false;
  // Holds pointers into rows_, so it may be used only until rows_ is replaced below. Add refuses
  // duplicates, so a path identifies one row.
  std::unordered_map<std::string, const SelectedRow*> now;
  for (const SelectedRow& r : rows_) now.emplace(r.path, &r);
  for (SelectedRow& back : change.rows) {
    const auto it = now.find(back.path);
    if (it == now.end()) continue;
    const SelectedRow& current = *it->second;
    // A mark belongs to a given size and memo. If either differs now, the current mark describes
    // another picture and the restored row keeps the one it had then.
    if (current.sizeTag != back.sizeTag || current.soundPath != back.soundPath) continue;
    // The same row: a batch since may have converted it.
    if (current.converted && (!back.converted || current.converted->batch > back.converted->batch))
      back.converted = current.converted;
  }
  rows_ = std::move(change.rows);
  return std::move(change.concerned);
}

void SelectedFiles::MarkConverted(const std::string& folder,
                                  const std::vector<ConvertedRow>& pictures) {
  if (pictures.empty()) return;
  // A batch that wrote nothing has returned already, so it neither advances the number nor
  // replaces lastFolder_.
  ++batch_;
  lastFolder_ = folder;
  for (const ConvertedRow& p : pictures) {
    if (p.row < 0 || p.row >= size()) continue;
    const std::size_t slash = p.picture.rfind('/');
    rows_[static_cast<std::size_t>(p.row)].converted = ConvertedMark{
        folder, slash == std::string::npos ? p.picture : p.picture.substr(slash + 1), batch_};
  }
}

std::vector<int> SelectedFiles::MarkedRows() const {
  std::vector<int> marked;
  for (int i = 0; i < size(); ++i)
    if (row(i).converted) marked.push_back(i);
  return marked;
}

std::vector<int> SelectedFiles::UnmarkedRows() const {
  std::vector<int> rows;
  for (int i = 0; i < size(); ++i)
    if (!row(i).converted) rows.push_back(i);
  return rows;
}

std::vector<std::string> SelectedFiles::MarkedFolders() const {
  std::vector<std::string> folders;
  for (const SelectedRow& r : rows_)
    if (r.converted &&
        std::find(folders.begin(), folders.end(), r.converted->folder) == folders.end())
      folders.push_back(r.converted->folder);
  return folders;
}

std::vector<convert::SelectedFileEntry> SelectedFiles::Entries() const {
  std::vector<convert::SelectedFileEntry> entries;
  entries.reserve(rows_.size());
  for (const SelectedRow& r : rows_) entries.push_back({r.path, r.sizeTag, r.soundPath, r.mark});
  return entries;
}

std::vector<convert::SelectedFileEntry> SelectedFiles::Entries(const std::vector<int>& rows) const {
  std::vector<convert::SelectedFileEntry> entries;
  entries.reserve(rows.size());
  for (const int i : rows) {
    // row() checks the index and throws when it is out of range. The result follows the order of
    // the given indices, repeats included.
    const SelectedRow& r = row(i);
    entries.push_back({r.path, r.sizeTag, r.soundPath, r.mark});
  }
  return entries;
}

}  // namespace conveyor::window
