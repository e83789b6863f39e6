/*
 * Keeps the rows of files picked for a batch and the text each row shows. Add builds a row, the
 * other calls address it by its index, and Entries copies path, size, sound and mark out for the
 * conversion. Path and size tag together feed RowText, so whatever changes the tag has to rebuild
 * the text too. Remove and Move shift rows, so a caller must not hold on to old indexes.
 */
#include "window/SelectedFiles.h"

#include <algorithm>

namespace conveyor::window {

using convert::SizeTag;
using convert::SoundMark;

std::string RowText(const std::string& path, SizeTag sizeTag) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::string(convert::SizePrefix(sizeTag)) + name;
}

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

SelectedFiles::AddResult SelectedFiles::Add(const std::string& path, SizeTag sizeTag) {
  if (path.empty() || path.back() == '/') return AddResult::EmptyName;
  // Checked before the count, so a path already listed reports Duplicate even when the list is
  // full.
  if (std::any_of(rows_.begin(), rows_.end(), [&](const SelectedRow& r) { return r.path == path; }))
    return AddResult::Duplicate;
  if (rows_.size() >= convert::kMaxListEntries) return AddResult::Full;
  rows_.push_back({path, RowText(path, sizeTag), SoundMark::NoSound, sizeTag, {}});
  return AddResult::Added;
}

void SelectedFiles::Remove(std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Highest index first: erasing row 1 before row 3 would shift row 3 down to 2 and take out the
  // wrong file.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (*it < 0 || *it >= size()) continue;
    rows_.erase(rows_.begin() + *it);
  }
}

void SelectedFiles::Clear() { rows_.clear(); }

int SelectedFiles::Move(int row, int delta) {
  const int target = row + delta;
  if (row < 0 || row >= size() || target < 0 || target >= size() || path(row).empty()) return -1;
  const auto i = static_cast<std::size_t>(row), j = static_cast<std::size_t>(target);
  std::swap(rows_[i], rows_[j]);
  return target;
}

std::vector<int> SelectedFiles::ApplySizeTag(const std::vector<int>& rows, SizeTag sizeTag) {
  std::vector<int> changed;
  for (const int i : rows) {
    if (i < 0 || i >= size()) continue;
    SelectedRow& r = rows_[static_cast<std::size_t>(i)];
    if (r.sizeTag == sizeTag) continue;
    // Built from the path rather than by cutting four characters off the
    // old text: a row whose size had no prefix keeps its whole name.
    r.text = RowText(path(i), sizeTag);
    r.sizeTag = sizeTag;
    changed.push_back(i);
  }
  return changed;
}

void SelectedFiles::SetDimmed(bool dimmed) {
  // Rows with NoSound match neither mark and stay as they are, and a second call with the same
  // value changes nothing.
  const SoundMark from = dimmed ? SoundMark::SoundAttached : SoundMark::SoundDimmed;
  const SoundMark to = dimmed ? SoundMark::SoundDimmed : SoundMark::SoundAttached;
  for (SelectedRow& r : rows_)
    if (r.mark == from) r.mark = to;
}

void SelectedFiles::AttachSound(int row, const std::string& soundPath) {
  // Unlike the calls that skip a bad index, at() throws std::out_of_range here; a negative row
  // turns into a huge index and throws too.
  SelectedRow& r = rows_.at(static_cast<std::size_t>(row));
  r.soundPath = soundPath;
  r.mark = soundPath.empty() ? SoundMark::NoSound : SoundMark::SoundAttached;
}

void SelectedFiles::DetachSound(int row) { AttachSound(row, {}); }

std::vector<convert::SelectedFileEntry> SelectedFiles::Entries() const {
  std::vector<convert::SelectedFileEntry> entries;
  entries.reserve(rows_.size());
  for (const SelectedRow& r : rows_) entries.push_back({r.path, r.sizeTag, r.soundPath, r.mark});
  return entries;
}

}  // namespace conveyor::window
