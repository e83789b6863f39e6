#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "capture/CaptureStore.h"

struct xcb_connection_t;
struct _XCBKeySymbols;

// The X11 side of screen capture, on a connection of its own: the global
// hot key (a passive key grab on the root window) and the pixels of the
// screen, the active window or its client area.
namespace conveyor::capture {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Codes a failed grab of pixels gives (shown after the capture error).
enum CaptureError : int {
  kCaptureConnectionLost = -1,
  kCaptureUnsupportedScreen = -9,  // a pixel format we cannot read
  kCaptureEmptyArea = -13,
};

// What the capture areas mean: 1 the active window with its frame, 2 its
// client area, anything else the whole screen.
enum CaptureArea : int { kAreaWindowWithFrame = 1, kAreaClient = 2 };

// The X keysym of a Windows virtual-key code as the profile stores it:
// F1–F24, the digits and the letters; nothing for other codes.
std::optional<std::uint32_t> KeysymOfVirtualKey(int virtualKey);

class X11Screen {
 public:
  // Nothing when no X server answers at `display` (nullptr: $DISPLAY).
  // Without `sharedMemory` the pixels always come over the connection, as
  // they must from a remote server.
  static std::unique_ptr<X11Screen> Connect(const char* display = nullptr,
                                            bool sharedMemory = true);
  ~X11Screen();
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  // The connection's socket, to watch for hot-key presses.
  int fd() const;

  enum class GrabResult { Grabbed, Taken, Failed };
  // Grabs `virtualKey` (a Windows key code, see KeysymOfVirtualKey) with
  // `modifiers` (1 Alt, 2 Ctrl, 4 Shift) on the root window, also with
  // NumLock, CapsLock and ScrollLock on, so that those do not keep it from
  // working. Taken: another client holds one of the combinations (nothing
  // stays grabbed then); Failed: a key this keyboard does not have.
  GrabResult GrabHotKey(int virtualKey, int modifiers);
  void ReleaseHotKey();
  bool hotKeyGrabbed() const { return !grabs_.empty(); }

  // Reads what the server has sent; the number of hot-key presses in it.
  // Call it when fd() is readable and after every other use of the
  // connection (replies can bring events along with them).
  int TakeHotKeyPresses();

  // The rectangle of `area` in screen coordinates, clipped to the screen;
  // the whole screen when no window is active; nothing when the window lies
  // wholly off the screen.
  std::optional<Rect> AreaRectangle(int area);
  Rect ScreenRectangle() const;
  // The pixels of `rect` as they are on the screen: 24 bits, or 8 bits with
  // the colour map's entries as palette on a screen of 8 bits or fewer.
  std::expected<Capture, int> Grab(const Rect& rect);
  // Does once, before the first capture, what would otherwise make it wait:
  // the shared memory for a whole screen, and a first read of the screen.
  void Prepare();

 private:
  X11Screen() = default;
  std::uint32_t ActiveWindow();
  std::uint16_t ModifierMaskOf(std::uint32_t keysym);
  bool EnsureShm(std::size_t size);
  void DropShm();

  struct KeyGrab {
    std::uint8_t keycode;
    std::uint16_t modifiers;
  };
  xcb_connection_t* connection_ = nullptr;
  _XCBKeySymbols* symbols_ = nullptr;
  std::uint32_t root_ = 0;
  int screenNumber_ = 0;
  std::uint32_t activeWindowAtom_ = 0;
  std::vector<KeyGrab> grabs_;
  bool shmUsable_ = false;
  std::uint32_t shmSegment_ = 0;
  void* shmData_ = nullptr;
  std::size_t shmSize_ = 0;
};

}  // namespace conveyor::capture
