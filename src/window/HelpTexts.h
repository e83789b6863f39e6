#pragma once

#include <optional>
#include <string>

// What the help line at the bottom of the window says.
namespace conveyor::window {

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

}  // namespace conveyor::window
