#pragma once

#include <optional>
#include <string>

// What the help line at the bottom of the window says.
namespace conveyor::window {

// The string number of a control's help text on a page (0 convert,
// 1 capture); 749 for anything without its own. `portalCaptures`: the
// desktop's portal, not the page, decides what a capture takes.
int HelpStringFor(int controlId, int tabPage, bool portalCaptures = false);

// What the help line says when a fresh profile first opens the window: the
// first steps of a conversion.
std::string FirstStepsText();

// The help line: hover calls name a control, status calls bring a text,
// "product" calls (wParam 0, lParam 1) bring back the product name.
class HelpLine {
 public:
  struct Call {
    int wParam = 0;
    enum Kind { kHover, kProduct, kStatus, kNotice } kind = kHover;
    std::string status;
    bool operator==(const Call&) const = default;

    static Call Hover(int controlId) { return {controlId, kHover, {}}; }
    static Call Product() { return {0, kProduct, {}}; }
    static Call Status(int entry, std::string text) { return {entry, kStatus, std::move(text)}; }
    // Something the user should read (how a batch went, a capture saved): it
    // stays, whatever the mouse passes over, until Unpin.
    static Call Notice(std::string text) { return {0, kNotice, std::move(text)}; }
  };
  // What the help area shows after the call (one blank and the text), or
  // nothing when it stays as it is. `busy`: a batch or a capture runs.
  std::optional<std::string> Handle(const Call& call, bool busy, int tabPage);
  // Whether the portal decides what a capture takes (Wayland).
  void SetPortalCaptures(bool portal) { portalCaptures_ = portal; }
  void Forget() { last_.reset(); }
  // The user did something: hovering shows help again.
  void Unpin() {
    if (pinned_) last_.reset();
    pinned_ = false;
  }
  bool pinned() const { return pinned_; }

 private:
  std::optional<Call> last_;
  bool pinned_ = false;
  bool portalCaptures_ = false;
};

}  // namespace conveyor::window
