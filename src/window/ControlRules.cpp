#include "window/ControlRules.h"

#include <algorithm>

#include "app/Strings.h"
#include "window/ControlIds.h"

namespace conveyor::window {

using convert::SizeTag;
using convert::SoundMark;

ConvertPageStates ComputeConvertPageStates(const ConvertPageInputs& in) {
  ConvertPageStates s;
  const int selected = static_cast<int>(in.selectedRows.size());
  s.convert = in.rows > 0;
  s.removeAll = in.rows > 0;
  s.removeSelected = selected > 0;
  s.moveUp = selected == 1 && in.selectedRows[0] > 0;
  s.moveDown = selected == 1 && in.selectedRows[0] < in.rows - 1;
  s.addSelected = in.sourceSelected > 0 && !in.waveMode;
  s.addAll = in.sourceNames > 0 && !in.waveMode;

  const auto hasSound = [](SoundMark m) { return m != SoundMark::NoSound; };
  s.selectSound = selected == 1;
  if (selected == 1) {
    s.playSound = s.deleteSound = hasSound(in.selectedMarks.at(0));
  } else if (selected > 1) {
    // With several rows, Delete Sound is there whenever any of them has a sound.
    s.deleteSound = std::any_of(in.selectedMarks.begin(), in.selectedMarks.end(), hasSound);
  }
  return s;
}

int SizeButtonFor(SizeTag sizeTag) {
  switch (sizeTag) {
    case 0x028001E0:
      return id::kSize640;
    case 0x04000300:
    case 0x050001E0:
    case 0x064004B0:
      return id::kSizeAutomatic;
    case 0x04000180:
    case 0x050003C0:
    case 0x06400258:
    case 0x08000600:
      return id::kSize2048;
    default:
      return 0;
  }
}

SizeButtons ComputeSizeButtons(const std::vector<SizeTag>& selectedSizes, SizeTag currentSize) {
  if (selectedSizes.size() == 1) return {SizeButtonFor(selectedSizes[0]), selectedSizes[0]};
  if (selectedSizes.size() > 1) return {0, currentSize};
  return {SizeButtonFor(currentSize), currentSize};
}

int HelpStringFor(int controlId, int tabPage) {
  struct Row {
    int id, text;
  };
  static constexpr Row kTable[] = {
      {2, 751},    {1006, 709}, {1007, 731}, {1008, 708}, {1009, 710}, {1010, 711}, {1011, 716},
      {1012, 713}, {1013, 717}, {1017, 714}, {1633, 714}, {1043, 721}, {1044, 755}, {1045, 748},
      {1088, 701}, {1137, 707}, {1605, 754}, {1606, 725}, {1607, 726}, {1610, 735}, {1612, 733},
      {1618, 727}, {1625, 732}, {1627, 729}, {1628, 730}, {1630, 728}, {1631, 734}, {1634, 747},
      {1638, 715}, {1657, 702}, {1666, 744}, {1667, 745}, {1668, 746},
  };
  if (controlId == id::kFileNameList) return tabPage == 0 ? 753 : 750;
  if (controlId == id::kFolderList) return tabPage == 0 ? 752 : 704;
  for (const Row& row : kTable)
    if (row.id == controlId) return row.text;
  return 749;
}

std::optional<std::string> HelpLine::Handle(const Call& call, bool busy, int tabPage) {
  if (last_ && *last_ == call) return std::nullopt;
  std::string_view text;
  if (busy) {
    if (call.kind == Call::kHover) return std::nullopt;
    if (call.wParam != 0 && call.kind == Call::kStatus)
      text = call.status;
    else
      text = app::LoadString(749);
  } else {
    text = app::LoadString(HelpStringFor(call.wParam, tabPage));
  }
  last_ = call;
  if (text.empty()) return std::nullopt;
  return " " + std::string(text);
}

int NewFolderNameLimit(long maxNameLength, std::size_t parentLength) {
  const long length = maxNameLength >= 255 ? 246 : maxNameLength;
  if (length <= 12) return 8;
  return static_cast<int>(length - static_cast<long>(parentLength));
}

}  // namespace conveyor::window
