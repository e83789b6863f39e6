#include "window/ControlRules.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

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
  // The count is tested first, so selectedRows[0] is read only when it exists. With 3 rows, row 0
  // can only move down, row 2 only up, and row 1 both ways.
  s.moveUp = selected == 1 && in.selectedRows[0] > 0;
  s.moveDown = selected == 1 && in.selectedRows[0] < in.rows - 1;
  s.addSelected = in.sourceSelected > 0 && !in.waveMode;
  s.addAll = in.sourceNames > 0 && !in.waveMode;

  const auto hasSound = [](SoundMark m) { return m != SoundMark::NoSound; };
  s.selectSound = selected == 1;
  if (selected == 1) {
    // selectedMarks must run parallel to selectedRows: at(0) throws when a row is selected without
    // its mark.
    s.playSound = s.deleteSound = hasSound(in.selectedMarks.at(0));
  } else if (selected > 1) {
    // With several rows, Delete Sound is there whenever any of them has a sound.
    s.deleteSound = std::any_of(in.selectedMarks.begin(), in.selectedMarks.end(), hasSound);
  }
  return s;
}

namespace {

// Locked while SoundPick is open or a batch runs.
constexpr int kLockedWhileWaiting[] = {
    id::kConvert,       id::kClose,          id::kTabStrip,      id::kFilesTypeList,
    id::kFileNameLabel, id::kFilesTypeLabel, id::kFolderLabel,   id::kFolderList,
    id::kFolderPath,    id::kPlaces,         id::kDriveLabel,    id::kDriveList,
    id::kSizeGroup,     id::kSize640,        id::kSizeAutomatic, id::kSize2048,
    id::kSoundGroup,    id::kSelectSound,    id::kPlaySound,     id::kDeleteSound,
    id::kSelectedLabel, id::kAddAll,         id::kAddSelected,   id::kRemoveSelected,
    id::kRemoveAll,     id::kSortLabel,      id::kMoveUp,        id::kMoveDown,
    id::kPreviewFrame,  id::kPreviewSize,    id::kAbout};
// Off while a preview loads: what starts other work or leaves the page. The
// lists, their buttons and the sizes stay as when idle, so that the keys and
// clicks on the names go on while the picture is decoded.
constexpr int kLockedWhilePreviewing[] = {id::kConvert,     id::kClose,     id::kTabStrip,
                                          id::kSelectSound, id::kPlaySound, id::kDeleteSound,
                                          id::kAbout};
// On whenever the convert page is idle, whatever the lists hold.
constexpr int kOnWhenIdle[] = {
    id::kClose,          id::kTabStrip,      id::kFilesTypeList, id::kFileNameLabel,
    id::kFilesTypeLabel, id::kFolderLabel,   id::kFolderList,    id::kFolderPath,
    id::kPlaces,         id::kDriveLabel,    id::kDriveList,     id::kSizeGroup,
    id::kSize640,        id::kSizeAutomatic, id::kSoundGroup,    id::kSelectedLabel,
    id::kSortLabel,      id::kPreviewFrame,  id::kPreviewSize,   id::kAbout};
// Locked while capture mode is on; on again when it ends.
constexpr int kLockedWhileCapturing[] = {
    id::kClose,       id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt,
    id::kCtrl,        id::kShift,       id::kNewFolder,       id::kTabStrip,
    id::kFolderLabel, id::kFolderList,  id::kFolderPath,      id::kPlaces,
    id::kDriveLabel,  id::kDriveList,   id::kFilesTypeList,   id::kCaptureArea};

// The choice of the hot key.
constexpr int kHotKeyControls[] = {id::kHotKeyGroup, id::kFunctionKeyList, id::kAlt, id::kCtrl,
                                   id::kShift};

}  // namespace

bool UndoEnabled(const WindowState& state) {
  return state.mode == WindowMode::kIdle && state.page == 0 && state.list.canUndo;
}

// Both pages show the source browser.
constexpr int kSourceBrowser[] = {id::kFolderLabel, id::kFolderPath, id::kPlaces,
                                  id::kFolderList,  id::kDriveLabel, id::kDriveList,
                                  id::kFileNameList};
constexpr int kConvertPageOnly[] = {id::kSizeGroup,      id::kSoundGroup,   id::kSelectedLabel,
                                    id::kSelectedList,   id::kAddAll,       id::kAddSelected,
                                    id::kRemoveSelected, id::kRemoveAll,    id::kSortLabel,
                                    id::kMoveUp,         id::kMoveDown,     id::kPreviewCheck,
                                    id::kPreviewFrame,   id::kConvert,      id::kFilesTypeList,
                                    id::kFilesTypeLabel, id::kFileNameLabel};
constexpr int kCapturePageOnly[] = {id::kHotKeyGroup, id::kCaptureArea, id::kNewFolder,
                                    id::kCaptureGuide};
constexpr int kDebugLists[] = {id::kStandardFileList, id::kFileNameEdit};

const std::vector<int>& PageControls() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const std::vector<int> all = [] {
    std::vector<int> ids;
    for (const auto& group :
         {std::span<const int>(kSourceBrowser), std::span<const int>(kConvertPageOnly),
          std::span<const int>(kCapturePageOnly), std::span<const int>(kDebugLists)})
      ids.insert(ids.end(), group.begin(), group.end());
    // Shown by the preview or by no page at all.
    for (const int control : {id::kPreviewSize, id::kSize2048, id::kCaptureStart, id::kCaptureStop})
      ids.push_back(control);
    return ids;
  }();
  return all;
}

std::vector<int> ShownControls(int page, bool capturing, bool debugLists) {
  std::vector<int> shown;
  const auto add = [&](std::span<const int> ids) {
    shown.insert(shown.end(), ids.begin(), ids.end());
  };
  // Any page other than 0 counts as the capture page, here and in EnabledControls.
  if (page == 0) {
    add(kConvertPageOnly);
  } else {
    add(kCapturePageOnly);
    // Only one of the two buttons is named; PageControls holds both, so the other one hides.
    shown.push_back(capturing ? id::kCaptureStop : id::kCaptureStart);
  }
  add(kSourceBrowser);
  if (debugLists) add(kDebugLists);
  return shown;
}

std::vector<ControlState> EnabledControls(const WindowState& state) {
  std::vector<ControlState> states;
  const auto all = [&](const auto& ids, bool enabled) {
    for (const int control : ids) states.push_back({control, enabled});
  };
  switch (state.mode) {
    case WindowMode::kWaiting:
    case WindowMode::kConverting:
      all(kLockedWhileWaiting, false);
      if (state.mode == WindowMode::kConverting) states.push_back({id::kPreviewCheck, false});
      return states;
    case WindowMode::kCapturing:
      all(kLockedWhileCapturing, false);
      return states;
    case WindowMode::kIdle:
    case WindowMode::kPreviewing:
      break;
  }
  if (state.page != 0) {
    // Where the user binds the key in the desktop's settings, choosing one
    // here would do nothing.
    const bool keyOurs = state.hotKeys != HotKeys::kBoundByUser;
    for (const int control : kLockedWhileCapturing)
      states.push_back({control, keyOurs || std::ranges::find(kHotKeyControls, control) ==
                                                std::end(kHotKeyControls)});
    // Where the portal asks the user what to take, the area chosen here
    // would be ignored.
    for (ControlState& control : states)
      if (control.id == id::kCaptureArea)
        control.enabled = state.captureTaker == CaptureTaker::kOurs;
    return states;
  }
  all(kOnWhenIdle, true);
  states.push_back({id::kSize2048, false});  // offered by no page
  const ConvertPageStates s = ComputeConvertPageStates(state.list);
  for (const auto& [control, enabled] : {std::pair{id::kConvert, s.convert},
                                         {id::kRemoveAll, s.removeAll},
                                         {id::kRemoveSelected, s.removeSelected},
                                         {id::kMoveUp, s.moveUp},
                                         {id::kMoveDown, s.moveDown},
                                         {id::kAddSelected, s.addSelected},
                                         {id::kAddAll, s.addAll},
                                         {id::kSelectSound, s.selectSound},
                                         {id::kPlaySound, s.playSound},
                                         {id::kDeleteSound, s.deleteSound}})
    states.push_back({control, enabled});
  // WAVE files are listed to be played, never previewed or added.
  states.push_back({id::kPreviewCheck, !state.list.waveMode});
  if (state.mode == WindowMode::kPreviewing)
    for (ControlState& control : states)
      if (std::ranges::find(kLockedWhilePreviewing, control.id) != std::end(kLockedWhilePreviewing))
        control.enabled = false;
  return states;
}

// Several sizes share a button; a size not listed gives 0, so no button is checked for it.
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
  // The current size survives although no button shows it, and decides the button again once no
  // row is selected.
  if (selectedSizes.size() > 1) return {0, currentSize};
  return {SizeButtonFor(currentSize), currentSize};
}

int NewFolderNameLimit(long maxNameLength, std::size_t parentLength) {
  // A limit of 255 becomes 246, and a parent text of length 20 then leaves 226. A long parent can
  // push the result below zero.
  const long length = maxNameLength >= 255 ? 246 : maxNameLength;
  // Volumes whose names hold 12 or fewer get 8, whatever the parent's length.
  if (length <= 12) return 8;
  return static_cast<int>(length - static_cast<long>(parentLength));
}

std::vector<int> TabOrder(int page) {
  // The File Name column is left of the Folder column on the convert page
  // and right of it on the capture page.
  constexpr int kNameColumn[] = {id::kFileNameList, id::kStandardFileList, id::kFilesTypeList};
  constexpr int kFolderColumn[] = {id::kFolderList, id::kDriveList};
  // Beside the source browser: the Selected Files List's buttons, the list
  // and its Sort buttons, the Image Size and Sound boxes, the preview and
  // Convert; the capture page's hot key, New Folder and Start or Stop.
  constexpr int kPages[] = {
      id::kAddAll,        id::kAddSelected,  id::kRemoveSelected, id::kRemoveAll,
      id::kSelectedList,  id::kMoveUp,       id::kMoveDown,       id::kSize640,
      id::kSizeAutomatic, id::kSize2048,     id::kSelectSound,    id::kPlaySound,
      id::kDeleteSound,   id::kPreviewCheck, id::kConvert,        id::kFunctionKeyList,
      id::kAlt,           id::kCtrl,         id::kShift,          id::kCaptureArea,
      id::kNewFolder,     id::kCaptureStart, id::kCaptureStop};
  // The path field and Places head the source browser, across both columns.
  std::vector<int> order = {id::kTabStrip, id::kAbout, id::kFileNameEdit, id::kFolderPath,
                            id::kPlaces};
  const auto add = [&](std::span<const int> ids) {
    order.insert(order.end(), ids.begin(), ids.end());
  };
  add(page == 0 ? std::span<const int>(kNameColumn) : std::span<const int>(kFolderColumn));
  add(page == 0 ? std::span<const int>(kFolderColumn) : std::span<const int>(kNameColumn));
  add(kPages);
  order.push_back(id::kClose);
  return order;
}

bool ProgressShown(WindowMode mode, bool counting) {
  return mode == WindowMode::kConverting || counting;
}

}  // namespace conveyor::window
