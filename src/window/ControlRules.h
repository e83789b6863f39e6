#pragma once

#include <optional>
#include <string>
#include <vector>

#include "convert/SelectedFileEntry.h"
#include "convert/SizeTag.h"

// The main window's rules as plain functions: which controls are enabled,
// which size button is checked, which help text a control has.
namespace conveyor::window {

struct ConvertPageInputs {
  int rows = 0;                                   // rows of the Selected Files List
  std::vector<int> selectedRows;                  // in list order
  std::vector<convert::SoundMark> selectedMarks;  // the marks of those rows
  int sourceNames = 0;                            // names in the File Name list
  int sourceSelected = 0;                         // of them selected
  bool waveMode = false;                          // "WAVE Files(*.wav)" is the type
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

// The string number of a control's help text on a page (0 convert,
// 1 capture); 749 for anything without its own.
int HelpStringFor(int controlId, int tabPage);

// The help line: hover calls name a control, status calls bring a text,
// "product" calls (wParam 0, lParam 1) bring back the product name.
class HelpLine {
 public:
  struct Call {
    int wParam = 0;
    enum Kind { kHover, kProduct, kStatus } kind = kHover;
    std::string status;
    bool operator==(const Call&) const = default;

    static Call Hover(int controlId) { return {controlId, kHover, {}}; }
    static Call Product() { return {0, kProduct, {}}; }
    static Call Status(int entry, std::string text) { return {entry, kStatus, std::move(text)}; }
  };
  // What the help area shows after the call (one blank and the text), or
  // nothing when it stays as it is. `busy`: a batch or a capture runs.
  std::optional<std::string> Handle(const Call& call, bool busy, int tabPage);
  void Forget() { last_.reset(); }

 private:
  std::optional<Call> last_;
};

// The length limit of a new folder's name: from the volume's longest name
// (255 or more counts as 246) and the length of the parent folder's text;
// 0 or less means no name fits.
int NewFolderNameLimit(long maxNameLength, std::size_t parentLength);

}  // namespace conveyor::window
