/*
 * Tests screen capture and the hot key against private X servers, so that the results do not
 * depend on the desktop the tests run on. A second client plays the window manager: it maps
 * windows and names the active one, with a round trip after each change so that the code under
 * test, on its own connection, sees it. Pixels are compared with those of an outside program,
 * which would not share a mistake in row or channel order. Key presses are sent by xdotool.
 */
#include "capture/X11Screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/Pnm.h"
#include "support/Subprocess.h"

namespace conveyor::capture {
namespace {

using namespace std::chrono_literals;

// A private X server for one test, on a display it chose itself.
class XServer {
 public:
  explicit XServer(const std::string& screen)
      : program_({"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}) {
    // With -displayfd the server picks a free display and writes its number to standard output
    // once it is ready, so reading the line also waits for the start. Without a line the display
    // stays empty, which the tests check first.
    const std::string number = program_.ReadLine();
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    program_.Signal(SIGTERM);
    program_.Wait();
  }
  const std::string& display() const { return display_; }

 private:
  test::RunningProgram program_;
  std::string display_;
};

// Another client of the same server: draws windows and sets properties the
// way a window manager would.
class Client {
 public:
  explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    // Points into setup data owned by the connection, so it is valid until xcb_disconnect.
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Client() { xcb_disconnect(c_); }
  xcb_connection_t* get() const { return c_; }
  std::uint32_t root() const { return screen_->root; }

  // A mapped window filled with `pixel`.
  std::uint32_t Window(std::uint32_t parent, int x, int y, int w, int h, int border,
                       std::uint32_t pixel) {
    const std::uint32_t id = xcb_generate_id(c_);
    // The values must stand in the order of the mask bits, background before border.
    const std::uint32_t values[] = {pixel, 0x123456};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(w), std::uint16_t(h), std::uint16_t(border),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL, values);
    xcb_map_window(c_, id);
    Sync();
    return id;
  }
  void SetActive(std::uint32_t window) {
    const char name[] = "_NET_ACTIVE_WINDOW";
    // The length leaves out the terminating zero. The 0 before it has the atom created when the
    // server does not know the name yet.
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, sizeof name - 1, name), nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root(), atom->atom, XCB_ATOM_WINDOW, 32, 1,
                        &window);
    std::free(atom);
    Sync();
  }
  // The server handles one client's requests in order, so this reply shows that those sent before
  // it have been carried out. Without the wait, another connection might look too early.
  void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// The screen as an independent program sees it, top-down R, G, B.
test::RgbImage ScreenAsImportSeesIt(const std::string& display) {
  const test::ProcessResult shot =
      test::RunProgram({"import", "-display", display, "-window", "root", "-depth", "8", "ppm:-"});
  return test::ParsePnm(shot.out);
}

// The capture's pixels of (x, y) counted from its top, as R, G, B.
std::array<std::uint8_t, 3> PixelOf(Capture& capture, int x, int y) {
  const std::uint8_t* p = capture.row(capture.height - 1 - y) + x * 3;
  return {p[2], p[1], p[0]};
}

TEST(X11Screen, VirtualKeysOfTheProfileBecomeKeysyms) {
  const struct {
    int virtualKey;
    std::optional<std::uint32_t> keysym;
  } cases[] = {{0x70, 0xffbe},    {0x74, 0xffc2},       {0x75, 0xffc3},      {0x79, 0xffc7},
               {0x87, 0xffd5},    {'0', '0'},           {'A', 'a'},          {'Z', 'z'},
               {0, std::nullopt}, {0x88, std::nullopt}, {0x20, std::nullopt}};
  // Function keys keep their distance: 0x70 becomes 0xffbe, and 0x87, which is 0x17 further on,
  // becomes 0xffd5. Letters turn into lower case and digits stay as they are, while 0, 0x20 and
  // 0x88 have no keysym.
  for (const auto& c : cases) EXPECT_EQ(KeysymOfVirtualKey(c.virtualKey), c.keysym) << c.virtualKey;
}

TEST(X11Screen, HotKeyTakenByAnotherClientIsRefusedAndHoldsNothing) {
  XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty());
  auto first = X11Screen::Connect(server.display().c_str());
  auto second = X11Screen::Connect(server.display().c_str());
  ASSERT_TRUE(first && second);
  using Result = X11Screen::GrabResult;
  EXPECT_EQ(first->GrabHotKey(0x76, 2), Result::Grabbed);  // Ctrl+F7
  EXPECT_EQ(second->GrabHotKey(0x76, 2), Result::Taken);
  EXPECT_FALSE(second->hotKeyGrabbed());
  EXPECT_EQ(second->GrabHotKey(0x76, 4), Result::Grabbed);  // Shift+F7 is free
  EXPECT_EQ(second->GrabHotKey(0x7F, 0), Result::Failed);   // not a function key we offer
  first->ReleaseHotKey();
  EXPECT_EQ(second->GrabHotKey(0x76, 2), Result::Grabbed);
}

TEST(X11Screen, PressesOfTheKeyArriveAlsoWithNumLockOn) {
  XServer server("320x240x24");
  ASSERT_FALSE(server.display().empty());
  auto screen = X11Screen::Connect(server.display().c_str());
  ASSERT_TRUE(screen);
  ASSERT_EQ(screen->GrabHotKey(0x74, 1), X11Screen::GrabResult::Grabbed);  // Alt+F5
  auto pressesAfter = [&](const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool"};
    for (const std::string& k : keys) argv.insert(argv.end(), {"key", "--clearmodifiers", k});
    ::setenv("DISPLAY", server.display().c_str(), 1);
    EXPECT_EQ(test::RunProgram(argv).exitCode, 0);
    int presses = 0;
    pollfd p{screen->fd(), POLLIN, 0};
    while (::poll(&p, 1, 300) == 1) presses += screen->TakeHotKeyPresses();
    // xcb may already have read events into its own queue, where poll on the socket cannot see
    // them; this last call collects those.
    return presses + screen->TakeHotKeyPresses();
  };
  EXPECT_EQ(pressesAfter({"alt+F5"}), 1);
  EXPECT_EQ(pressesAfter({"F5", "ctrl+F5"}), 0);  // other combinations are not ours
  // X matches the modifiers of a grab exactly and Num Lock counts as one, so the key has to be
  // grabbed with it as well. The last Num_Lock turns it off again for the next check.
  EXPECT_EQ(pressesAfter({"Num_Lock", "alt+F5", "alt+F5", "Num_Lock"}), 2);
  screen->ReleaseHotKey();
  EXPECT_EQ(pressesAfter({"alt+F5"}), 0);
}

TEST(X11Screen, AreasFollowTheActiveWindowItsFrameAndTheScreen) {
  XServer server("400x300x24");
  ASSERT_FALSE(server.display().empty());
  Client wm(server.display());
  // A frame as a window manager makes it, with the client inside it.
  const std::uint32_t frame = wm.Window(wm.root(), 50, 40, 200, 150, 2, 0x0000ff);
  const std::uint32_t client = wm.Window(frame, 5, 20, 190, 125, 0, 0xff8000);
  wm.Window(wm.root(), 350, 250, 100, 100, 0, 0x00ff00);  // half off the screen
  auto screen = X11Screen::Connect(server.display().c_str());
  ASSERT_TRUE(screen);

  struct Case {
    const char* what;
    std::uint32_t active;
    int area;
    // X places a window by the outer corner of its border. The frame is therefore 200 + 2 * 2 =
    // 204 wide and 150 + 2 * 2 = 154 high, and the client starts at 50 + 2 + 5 = 57 and 40 + 2 +
    // 20 = 62.
    Rect expected;
  } cases[] = {
      {"whole screen", client, 0, {0, 0, 400, 300}},
      {"window with its frame and border", client, kAreaWindowWithFrame, {50, 40, 204, 154}},
      {"client area", client, kAreaClient, {57, 62, 190, 125}},
      {"no active window: the whole screen", 0, kAreaClient, {0, 0, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wm.SetActive(c.active);
    EXPECT_EQ(screen->AreaRectangle(c.area), c.expected);
  }

  // The pixels are those an independent grabber sees at the same place.
  wm.SetActive(client);
  const test::RgbImage shot = ScreenAsImportSeesIt(server.display());
  ASSERT_TRUE(shot.ok) << shot.error;
  auto overSocket = X11Screen::Connect(server.display().c_str(), false);
  ASSERT_TRUE(overSocket);
  for (auto [area, reader] : {std::pair{0, screen.get()},
                              {kAreaWindowWithFrame, screen.get()},
                              {kAreaClient, screen.get()},
                              {0, overSocket.get()},
                              {kAreaClient, overSocket.get()}}) {
    SCOPED_TRACE(testing::Message()
                 << "area " << area << (reader == screen.get() ? "" : ", no shared memory"));
    // Asked of the first connection for both readers, so that they differ only in how the pixels
    // are fetched.
    const Rect rect = *screen->AreaRectangle(area);
    std::expected<Capture, int> capture = reader->Grab(rect);
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_EQ(capture->bitsPerPixel, 24);
    int differing = 0;
    for (int y = 0; y < rect.height; ++y)
      for (int x = 0; x < rect.width; ++x) {
        // The shot covers the whole screen, while the capture starts at its own corner. The first
        // pixel of the client area lies (62 * 400 + 57) * 3 = 74571 bytes into the shot.
        const std::uint8_t* expected =
            &shot.rgb[(std::size_t(rect.y + y) * std::size_t(shot.width) +
                       std::size_t(rect.x + x)) *
                      3];
        const auto got = PixelOf(*capture, x, y);
        differing += !std::equal(got.begin(), got.end(), expected);
      }
    EXPECT_EQ(differing, 0);
  }
  std::expected<Capture, int> client_ = screen->Grab(*screen->AreaRectangle(kAreaClient));
  ASSERT_TRUE(client_);
  // The fill colour 0xff8000 is known from above, so this shows that the area really holds the
  // client window and not just something both grabbers agree on.
  EXPECT_EQ(PixelOf(*client_, 10, 10), (std::array<std::uint8_t, 3>{0xff, 0x80, 0x00}));

  // A window wholly off the screen has nothing to capture.
  const std::uint32_t away = wm.Window(wm.root(), 500, 500, 20, 20, 0, 0);
  wm.SetActive(away);
  EXPECT_EQ(screen->AreaRectangle(kAreaClient), std::nullopt);
}

TEST(X11Screen, ScreenOfEightBitsKeepsIndicesAndColourMap) {
  XServer server("160x120x8");
  ASSERT_FALSE(server.display().empty());
  Client wm(server.display());
  wm.Window(wm.root(), 10, 10, 50, 40, 0, 7);  // colour-map entry 7
  auto screen = X11Screen::Connect(server.display().c_str());
  ASSERT_TRUE(screen);
  std::expected<Capture, int> capture = screen->Grab(screen->ScreenRectangle());
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->bitsPerPixel, 8);
  ASSERT_EQ(capture->palette.size(), 256u);
  EXPECT_EQ(capture->row(capture->height - 1 - 20)[30], 7);  // inside the window

  // The palette entry is the colour the server shows for that index.
  const test::RgbImage shot = ScreenAsImportSeesIt(server.display());
  ASSERT_TRUE(shot.ok) << shot.error;
  const std::uint8_t* rgb = &shot.rgb[(20 * std::size_t(shot.width) + 30) * 3];
  // An entry has red in its lowest byte, so its bytes are compared from low to high with the
  // shot's R, G, B.
  const std::uint32_t entry = capture->palette[7];
  EXPECT_EQ(entry & 0xff, rgb[0]);
  EXPECT_EQ((entry >> 8) & 0xff, rgb[1]);
  EXPECT_EQ((entry >> 16) & 0xff, rgb[2]);
}

}  // namespace
}  // namespace conveyor::capture
