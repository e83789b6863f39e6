#pragma once

#include <memory>
#include <string>

class QWindow;
struct zxdg_exported_v2;
struct zxdg_imported_v2;

// Windows of two programs placed together on Wayland (xdg-foreign): one
// program exports its window and hands the handle over; the other makes its
// own window the first one's transient, so the compositor keeps it above and
// centred on it. Elsewhere, or where the compositor does not offer the
// protocol, nothing is linked and the windows stand on their own.
namespace conveyor::wayland {

struct ForeignConnection;

// A shown window of ours, known to other programs while this object lives.
class ExportedWindow {
 public:
  // Nullptr when `window` cannot be exported.
  static std::unique_ptr<ExportedWindow> Export(QWindow* window);
  ~ExportedWindow();
  ExportedWindow(const ExportedWindow&) = delete;
  ExportedWindow& operator=(const ExportedWindow&) = delete;

  // What another program needs to place its window over this one.
  const std::string& handle() const { return handle_; }

 private:
  ExportedWindow() = default;
  std::unique_ptr<ForeignConnection> connection_;
  ::zxdg_exported_v2* exported_ = nullptr;
  std::string handle_;
};

// Our shown window `child` made the transient of another program's window,
// while this object lives.
class ForeignParent {
 public:
  // Nullptr when the link cannot be made (then `child` stands alone).
  static std::unique_ptr<ForeignParent> Set(QWindow* child, const std::string& handle);
  ~ForeignParent();
  ForeignParent(const ForeignParent&) = delete;
  ForeignParent& operator=(const ForeignParent&) = delete;

 private:
  ForeignParent() = default;
  std::unique_ptr<ForeignConnection> connection_;
  ::zxdg_imported_v2* imported_ = nullptr;
};

// The variable through which Conveyor hands SoundPick its window's handle
// ("wayland:<handle>").
inline constexpr const char* kParentWindowVariable = "CONVEYOR_PARENT_WINDOW";

}  // namespace conveyor::wayland
