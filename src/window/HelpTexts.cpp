/*
 * Turns hover, status, product and notice calls into the text of the help line at the bottom of
 * the window. HelpStringFor picks a string number from the control and the page, and
 * HelpLine::Handle loads that string or takes the call's own text, putting one blank in front. The
 * last call handled and the pin set by a notice carry over between calls and decide whether the
 * line changes at all.
 */
#include "window/HelpTexts.h"

#include "app/Strings.h"
#include "window/ControlIds.h"

namespace conveyor::window {

int HelpStringFor(int controlId, int tabPage, bool portalCaptures) {
  struct Row {
    int id, text;
  };
  static constexpr Row kTable[] = {
      {2, 751},    {1006, 709}, {1007, 731}, {1008, 708}, {1009, 710}, {1010, 711}, {1011, 716},
      {1012, 713}, {1013, 717}, {1017, 714}, {1633, 714}, {1043, 721}, {1044, 755}, {1045, 748},
      {1137, 707}, {1605, 754}, {1606, 725}, {1607, 726}, {1610, 735}, {1612, 733}, {1618, 727},
      {1625, 732}, {1627, 729}, {1628, 730}, {1630, 728}, {1631, 734}, {1634, 747}, {1638, 715},
      {1657, 702}, {1700, 756}, {1701, 757}, {1702, 758}, {1666, 744}, {1667, 745}, {1668, 746},
  };
  if (controlId == id::kFileNameList) return tabPage == 0 ? 753 : 750;
  if (controlId == id::kFolderList) return tabPage == 0 ? 752 : 704;
  if (controlId == id::kCaptureArea) return portalCaptures ? 737 : 736;
  for (const Row& row : kTable)
    if (row.id == controlId) return row.text;
  return 749;
}

std::string FirstStepsText() {
  return "To begin: choose pictures on the left, add them to the Selected Files List with -> "
         "(the selected ones) or >> (all of them), then click Convert.";
}

std::optional<std::string> HelpLine::Handle(const Call& call, bool busy, int tabPage) {
  if (last_ && *last_ == call) return std::nullopt;
  if (call.kind == Call::kNotice) {
    pinned_ = true;
    last_ = call;
    return " " + call.status;
  }
  if (pinned_ && call.kind == Call::kHover) return std::nullopt;
  pinned_ = false;  // a status or the product call takes the line over
  std::string_view text;
  if (busy) {
    if (call.kind == Call::kHover) return std::nullopt;
    if (call.wParam != 0 && call.kind == Call::kStatus)
      text = call.status;
    else
      text = app::LoadString(749);
  } else {
    // The product call's wParam 0 has no row in the table, so it ends at 749.
    text = app::LoadString(HelpStringFor(call.wParam, tabPage, portalCaptures_));
  }
  // Stored before the test for empty text, so a repeat of such a call also stops at the first
  // check.
  last_ = call;
  if (text.empty()) return std::nullopt;
  return " " + std::string(text);
}

}  // namespace conveyor::window
