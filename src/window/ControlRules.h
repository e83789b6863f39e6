#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/SelectedFileEntry.h"
#include "convert/SizeTag.h"

// The main window's rules as plain functions and tables: which controls are
// enabled, which size button is checked.
namespace conveyor::window {

struct ConvertPageInputs {
  int rows = 0;                                   // rows of the Selected Files List
  std::vector<int> selectedRows;                  // in list order
  std::vector<convert::SoundMark> selectedMarks;  // the marks of those rows
  int sourceNames = 0;                            // names in the File Name list
  int sourceSelected = 0;                         // of them selected
  bool waveMode = false;  // "WAVE Files(*.wav)" or the sound files beside it is the type
  bool canUndo = false;   // the list has a change to take back
};

struct ConvertPageStates {
  bool convert = false;         // 1605
  bool removeAll = false;       // 1010 "<<"
  bool removeSelected = false;  // 1009 "<-"
  bool moveUp = false;          // 1011
  bool moveDown = false;        // 1013
  bool addSelected = false;     // 1006 "->"
  bool addAll = false;          // 1008 ">>"
  bool selectSound = false;     // 1666
  bool playSound = false;       // 1667
  bool deleteSound = false;     // 1668
};

ConvertPageStates ComputeConvertPageStates(const ConvertPageInputs& in);

// What the window is doing, as its enabled states see it.
enum class WindowMode {
  kIdle,
  kPreviewing,  // a preview loads on its worker: the lists and what they add stay in use
  kWaiting,     // SoundPick is open: locked but for the Preview box
  kConverting,  // a batch runs: locked, the Preview box too
  kCapturing,   // capture mode is on
};

// How the desktop lets a program have its hot key.
enum class HotKeys {
  kGrabbed,         // X11: the window grabs the key chosen
  kAskedOfDesktop,  // Wayland with the shortcuts portal: the key chosen is asked for
  kBoundByUser,     // Wayland without it: the user binds a key to the capture command
};

// Who decides what a capture takes.
enum class CaptureTaker {
  kOurs,      // X11: the area chosen on the page (CaptureArea)
  kByPortal,  // Wayland: the desktop's screenshot portal asks the user
};

struct WindowState {
  int page = 0;  // 0 convert, 1 capture
  WindowMode mode = WindowMode::kIdle;
  ConvertPageInputs list;  // read when idle on the convert page
  HotKeys hotKeys = HotKeys::kGrabbed;
  CaptureTaker captureTaker = CaptureTaker::kOurs;
};

struct ControlState {
  int id = 0;
  bool enabled = false;
  bool operator==(const ControlState&) const = default;
};

// The enabled state of each control the rules govern in `state`, each named
// once; the controls not named keep theirs.
std::vector<ControlState> EnabledControls(const WindowState& state);

// Whether the list's Undo (Ctrl+Z, its context menu) may take back a
// change: only on the idle convert page, never while a batch, a preview or
// SoundPick holds the list.
bool UndoEnabled(const WindowState& state);

// Every control that one page shows and the other hides.
const std::vector<int>& PageControls();
// The controls `page` shows (the rest of PageControls hide): the Start or
// the Stop button as capture mode says, the engine's own list and command
// line only when `debugLists` (DebugMode 0x2).
std::vector<int> ShownControls(int page, bool capturing, bool debugLists);

// The order the Tab key visits the controls of `page` in: as the page reads,
// left to right and each column top to bottom (the window's top row, the
// source browser's columns as that page places them, the page's own
// controls, the status line). Controls a page hides are in it and skipped.
std::vector<int> TabOrder(int page);

// Whether the progress bar (1612) shows: all through a batch, otherwise
// only while it counts something (a capture being written, names being
// added); idle and empty it would pass for a text field.
bool ProgressShown(WindowMode mode, bool counting);

// Which size button shows a size: 1043, 1044, 1045, or 0 for none.
int SizeButtonFor(convert::SizeTag sizeTag);

struct SizeButtons {
  int checked = 0;                 // 1043, 1044, 1045 or 0 (all unchecked)
  convert::SizeTag currentSize{};  // the current size afterwards
};
// One selected row makes its size the current one; several uncheck every
// button; none show the current size.
SizeButtons ComputeSizeButtons(const std::vector<convert::SizeTag>& selectedSizes,
                               convert::SizeTag currentSize);

// The length limit of a new folder's name: from the volume's longest name
// (255 or more counts as 246) and the length of the parent folder's text;
// 0 or less means no name fits.
int NewFolderNameLimit(long maxNameLength, std::size_t parentLength);

}  // namespace conveyor::window
