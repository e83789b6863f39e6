/*
 * Talks to the X server over one private xcb connection to grab a hot key and to copy screen
 * pixels into a bottom-up Capture. Connect does the setup that the other methods rely on;
 * AreaRectangle then turns an area code into a clipped rectangle, which Grab reads through shared
 * memory or, failing that, over the socket. The shared segment is kept between grabs and replaced
 * only when a larger one is needed. Key grabs are recorded in grabs_, which both releasing them
 * and counting presses depend on.
 */
#include "capture/X11Screen.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace conveyor::capture {

namespace {

constexpr std::uint32_t kXkF1 = 0xffbe;
constexpr std::uint32_t kXkNumLock = 0xff7f;
constexpr std::uint32_t kXkScrollLock = 0xff14;
// The X error for a key combination that another client has already grabbed.
constexpr std::uint8_t kBadAccess = 10;

// xcb hands out replies and errors as malloc'd blocks that the caller must release with free, not
// delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> Own(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Walks to the screen with this index; null when the server has fewer screens. The result points
// into the connection's setup data, so it is not freed and dies with the connection.
xcb_screen_t* ScreenOf(xcb_connection_t* c, int number) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; it.rem > 0 && i < number; ++i) xcb_screen_next(&it);
  return it.rem > 0 ? it.data : nullptr;
}

// Visuals are listed under the depth they belong to, so each depth has to be searched. Null when
// the id is unknown.
const xcb_visualtype_t* VisualOf(xcb_screen_t* screen, xcb_visualid_t id) {
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0;
       xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0;
         xcb_visualtype_next(&v))
      if (v.data->visual_id == id) return v.data;
  return nullptr;
}

// The depth counts the meaningful bits of a pixel, the format the bits it occupies: depth 24 is
// commonly stored in 32.
const xcb_format_t* FormatOf(xcb_connection_t* c, std::uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < xcb_setup_pixmap_formats_length(setup); ++i)
    if (formats[i].depth == depth) return &formats[i];
  return nullptr;
}

// One colour channel of a true-colour pixel, scaled to 0..255.
struct Channel {
  // A zero mask leaves max at 0, which makes the channel read as 0; the early return also matters
  // because __builtin_ctz is undefined for 0. Mask 0xf800 gives shift 11 and max 31.
  explicit Channel(std::uint32_t mask) {
    if (mask == 0) return;
    shift = static_cast<unsigned>(__builtin_ctz(mask));
    max = mask >> shift;
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint32_t v = (pixel >> shift) & max;
    // Adding max / 2 rounds to nearest: with max 31, the value 16 becomes (4080 + 15) / 31 = 132,
    // and 31 becomes 255. The product is taken in 64 bits as a wide mask would overflow 32.
    return static_cast<std::uint8_t>((std::uint64_t(v) * 255 + max / 2) / max);
  }
  unsigned shift = 0;
  std::uint32_t max = 0;
};

}  // namespace

std::optional<std::uint32_t> KeysymOfVirtualKey(int virtualKey) {
  // Both ranges run without gaps, so an offset is enough: 0x71 (F2) gives 0xffbf.
  if (virtualKey >= 0x70 && virtualKey <= 0x87)  // F1 … F24
    return kXkF1 + static_cast<std::uint32_t>(virtualKey - 0x70);
  // Digit key codes, ASCII and keysyms share the same values.
  if (virtualKey >= '0' && virtualKey <= '9') return static_cast<std::uint32_t>(virtualKey);
  if (virtualKey >= 'A' && virtualKey <= 'Z')  // keysyms name the unshifted letter
    return static_cast<std::uint32_t>(virtualKey - 'A' + 'a');
  return std::nullopt;
}

std::unique_ptr<X11Screen> X11Screen::Connect(const char* display, bool sharedMemory) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object still has to be
  // disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_t* screen = ScreenOf(c, screenNumber);
  if (screen == nullptr) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<X11Screen> self(new X11Screen);
  // From here the object owns the connection and its destructor closes it; the failures above had
  // to do so by hand.
  self->connection_ = c;
  self->screenNumber_ = screenNumber;
  self->root_ = screen->root;
  self->symbols_ = xcb_key_symbols_alloc(c);
  constexpr std::string_view kActive = "_NET_ACTIVE_WINDOW";
  // The atom is created if nobody has interned it yet, so it stays 0 only when the request itself
  // fails. ActiveWindow then goes by the input focus alone.
  if (auto atom = Own(xcb_intern_atom_reply(
          c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(kActive.size()), kActive.data()),
          nullptr)))
    self->activeWindowAtom_ = atom->atom;
  // Shared memory with a passed descriptor (MIT-SHM 1.2): the server writes
  // the pixels straight into our memory instead of sending them over the
  // socket. A remote display has none; then the pixels come as a reply.
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  // The extension data belongs to xcb's cache and must not be freed, unlike the version reply.
  if (sharedMemory && shm != nullptr && shm->present) {
    auto version = Own(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    self->shmUsable_ = version && (version->major_version > 1 ||
                                   (version->major_version == 1 && version->minor_version >= 2));
  }
  return self;
}

// The connection goes last, because releasing the key and detaching the segment still send
// requests on it.
X11Screen::~X11Screen() {
  ReleaseHotKey();
  DropShm();
  if (symbols_ != nullptr) xcb_key_symbols_free(symbols_);
  xcb_disconnect(connection_);
}

int X11Screen::fd() const { return xcb_get_file_descriptor(connection_); }

// Finds the modifier bit that a key such as NumLock is bound to. The mapping is a table of eight
// rows, one for each modifier bit, with perModifier keycodes in each; a match in row 4 gives 1 <<
// 4 = 16. Returns 0 when the key is missing or bound to no modifier. It reads symbols_, so
// GrabHotKey renews that table first.
std::uint16_t X11Screen::ModifierMaskOf(std::uint32_t keysym) {
  Reply<xcb_keycode_t> codes = Own(xcb_key_symbols_get_keycode(symbols_, keysym));
  auto map = Own(
      xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr));
  if (!codes || !map) return 0;
  const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
  const int perModifier = map->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int k = 0; k < perModifier; ++k)
      for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code)
        if (keys[modifier * perModifier + k] == *code)
          return static_cast<std::uint16_t>(1u << modifier);
  return 0;
}

// Grabs all combinations or none: any refusal releases those that succeeded. The previous hot key
// is let go at the start, so it is gone even if the new one fails.
X11Screen::GrabResult X11Screen::GrabHotKey(int virtualKey, int modifiers) {
  ReleaseHotKey();
  const std::optional<std::uint32_t> keysym = KeysymOfVirtualKey(virtualKey);
  if (!keysym) return GrabResult::Failed;
  xcb_key_symbols_free(symbols_);  // the keyboard map may have changed since
  symbols_ = xcb_key_symbols_alloc(connection_);
  Reply<xcb_keycode_t> codes = Own(xcb_key_symbols_get_keycode(symbols_, *keysym));
  if (!codes || *codes == XCB_NO_SYMBOL) return GrabResult::Failed;

  std::uint16_t mask = 0;
  // Alt is taken to be the first modifier, Mod1.
  if (modifiers & 1) mask |= XCB_MOD_MASK_1;
  if (modifiers & 2) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & 4) mask |= XCB_MOD_MASK_SHIFT;
  // The locks change the modifier state the server compares with the grab.
  std::vector<std::uint16_t> locks = {XCB_MOD_MASK_LOCK, ModifierMaskOf(kXkNumLock),
                                      ModifierMaskOf(kXkScrollLock)};
  // A lock that is bound to no modifier (0) or already part of the hot key would only repeat the
  // same combinations.
  std::erase_if(locks, [mask](std::uint16_t l) { return l == 0 || (l & mask) != 0; });
  // Two locks may share a modifier bit; sorting brings equal masks together for unique to drop.
  std::sort(locks.begin(), locks.end());
  locks.erase(std::unique(locks.begin(), locks.end()), locks.end());

  // Every request is sent before the first result is read, so the loop does not wait for the
  // server between grabs.
  std::vector<std::pair<KeyGrab, xcb_void_cookie_t>> requests;
  // A keysym may sit on several keycodes, and each is grabbed with every subset of the locks. With
  // CapsLock 2 and NumLock 16 that is four grabs per keycode: mask, mask|2, mask|16 and mask|18.
  for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code)
    for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
      std::uint16_t m = mask;
      for (std::size_t i = 0; i < locks.size(); ++i)
        if (subset & (1u << i)) m |= locks[i];
      requests.push_back({{*code, m},
                          xcb_grab_key_checked(connection_, 1, root_, m, *code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC)});
    }
  GrabResult result = GrabResult::Grabbed;
  for (auto& [grab, cookie] : requests) {
    if (auto error = Own(xcb_request_check(connection_, cookie))) {
      // The first error decides the result. The loop still runs to the end, so that later grabs
      // that succeeded are recorded and can be undone below.
      if (result == GrabResult::Grabbed)
        result = error->error_code == kBadAccess ? GrabResult::Taken : GrabResult::Failed;
      continue;
    }
    grabs_.push_back(grab);
  }
  if (result != GrabResult::Grabbed) ReleaseHotKey();
  return result;
}

void X11Screen::ReleaseHotKey() {
  // Without grabs there is nothing to undo, and the round trip below is spared.
  if (grabs_.empty()) return;
  for (const KeyGrab& g : grabs_) xcb_ungrab_key(connection_, g.keycode, root_, g.modifiers);
  grabs_.clear();
  // A round trip: once this returns the server has let the key go, so a
  // grab by another client that follows is not refused for ours.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// Drains the queue without blocking. Events other than key presses are freed and dropped, so
// nothing else can wait for events on this connection.
int X11Screen::TakeHotKeyPresses() {
  int presses = 0;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit only marks events sent by another client and is not part of the type.
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
      const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
      // Comparing the keycode is enough to tell the hot key whatever locks are on. After
      // ReleaseHotKey the list is empty, so presses still queued count for nothing.
      if (std::any_of(grabs_.begin(), grabs_.end(),
                      [key](const KeyGrab& g) { return g.keycode == key->detail; }))
        ++presses;
    }
    std::free(event);
  }
  return presses;
}

// Asks the window manager's root property first, then the input focus. Returns 0 when neither
// names a window, which AreaRectangle treats as the whole screen.
std::uint32_t X11Screen::ActiveWindow() {
  if (activeWindowAtom_ != 0) {
    auto reply = Own(xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    // A property that does not exist comes back with format 0 and no data, so both are checked
    // before four bytes are read.
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
      std::uint32_t window = 0;
      std::memcpy(&window, xcb_get_property_value(reply.get()), 4);
      if (window != 0) return window;
    }
  }
  // No window manager says which is active: the window with the input focus.
  auto focus =
      Own(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  // The focus may be nothing, the "follow the pointer" value or the root itself; none of these is
  // an application's window.
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == root_)
    return 0;
  return focus->focus;
}

void X11Screen::DropShm() {
  if (shmData_ == nullptr) return;
  // The segment id is needed for the detach, so this comes before the state is reset; the flush
  // pushes it out even if no other request follows.
  xcb_shm_detach(connection_, shmSegment_);
  xcb_flush(connection_);
  ::munmap(shmData_, shmSize_);
  shmData_ = nullptr;
  // A size of 0 makes the next EnsureShm map a new segment.
  shmSize_ = 0;
}

// Makes the segment hold at least size bytes. A larger one is reused as it is, so it only ever
// grows. Any failure clears shmUsable_ for good, and Grab then uses the socket for the rest of
// this object's life.
bool X11Screen::EnsureShm(std::size_t size) {
  if (!shmUsable_) return false;
  if (shmSize_ >= size) return true;
  DropShm();
  const int fd = ::memfd_create("conveyor-capture", MFD_CLOEXEC);
  // A new memfd has length 0, so it must be given its size before the mapping can be touched.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0) ::close(fd);
    shmUsable_ = false;
    return false;
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    shmUsable_ = false;
    return false;
  }
  // The last argument of the attach below, 0, means not read-only: the server has to write the
  // pixels into it.
  const std::uint32_t segment = xcb_generate_id(connection_);
  // xcb sends the descriptor and closes it.
  if (auto error = Own(
          xcb_request_check(connection_, xcb_shm_attach_fd_checked(connection_, segment, fd, 0)))) {
    ::munmap(data, size);
    shmUsable_ = false;
    return false;
  }
  // Touched now, so that no capture waits for its pages.
  std::memset(data, 0, size);
  // Stored only once the server has attached, so a non-null shmData_ means there is both a mapping
  // to unmap and a segment to detach.
  shmData_ = data;
  shmSize_ = size;
  shmSegment_ = segment;
  return true;
}

void X11Screen::Prepare() {
  const Rect screen = ScreenRectangle();
  // Four bytes a pixel is the same reckoning Grab uses, so a later grab within the screen fits
  // without a new segment: 1920 x 1080 needs 8,294,400 bytes.
  EnsureShm(std::size_t(screen.width) * std::size_t(screen.height) * 4);
  (void)Grab(screen);
}

Rect X11Screen::ScreenRectangle() const {
  // Read from the setup data, without a request. Connect has already made sure that the screen
  // exists.
  const xcb_screen_t* screen = ScreenOf(connection_, screenNumber_);
  return {0, 0, screen->width_in_pixels, screen->height_in_pixels};
}

// Starts from the whole screen and narrows to the window only if the server answers for it; a
// window that closes in between leaves the whole screen.
std::optional<Rect> X11Screen::AreaRectangle(int area) {
  const Rect screen = ScreenRectangle();
  std::uint32_t window = area == kAreaWindowWithFrame || area == kAreaClient ? ActiveWindow() : 0;
  Rect rect = screen;
  if (window != 0) {
    if (area == kAreaWindowWithFrame) {
      // The frame a window manager put around it: the ancestor just below the root.
      for (;;) {
        auto tree =
            Own(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        // A failed query ends the climb too, keeping the last window reached.
        if (!tree || tree->parent == root_ || tree->parent == XCB_NONE) break;
        window = tree->parent;
      }
    }
    // A window's own position is relative to its parent, so only size and border are taken from
    // the geometry; the place on the screen comes from translating its corner to the root.
    auto geometry =
        Own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    auto origin = Own(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
    if (geometry && origin) {
      if (area == kAreaWindowWithFrame) {
        // The border lies outside the window's own origin.
        const int border = geometry->border_width;
        // The border is added on both sides: origin (100, 50), size 400 x 300 and border 2 give
        // (98, 48) and 404 x 304.
        rect = {origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                geometry->height + 2 * border};
      } else {
        rect = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
      }
    }
  }
  // Keeps the part that is on the screen: a window at x = -20, 100 wide, becomes left 0 and width
  // 80.
  const int left = std::max(rect.x, screen.x), top = std::max(rect.y, screen.y);
  const int right = std::min(rect.x + rect.width, screen.x + screen.width);
  const int bottom = std::min(rect.y + rect.height, screen.y + screen.height);
  // Touching edges leave no pixels either, hence <= rather than <.
  if (right <= left || bottom <= top) return std::nullopt;
  return Rect{left, top, right - left, bottom - top};
}

// Fetches the pixels, works out their layout from the server's formats and visuals, then converts
// them top row first into a bottom-up Capture. The rectangle should lie on the screen, as
// AreaRectangle ensures; the server refuses one that reaches outside.
std::expected<Capture, int> X11Screen::Grab(const Rect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::unexpected(kCaptureEmptyArea);
  const auto left = static_cast<std::int16_t>(rect.x), top = static_cast<std::int16_t>(rect.y);
  const auto w = static_cast<std::uint16_t>(rect.width),
             h = static_cast<std::uint16_t>(rect.height);
  xcb_screen_t* screen = ScreenOf(connection_, screenNumber_);
  const std::uint8_t* data = nullptr;
  std::size_t dataLength = 0;
  std::uint8_t depth = 0;
  xcb_visualid_t visualId = 0;
  // Declared out here because data may point into this reply, which has to live until the rows are
  // copied.
  Reply<xcb_get_image_reply_t> image = Own<xcb_get_image_reply_t>(nullptr);
  xcb_generic_error_t* error = nullptr;
  // Four bytes a pixel covers the widest format accepted below, 32 bits.
  if (EnsureShm(std::size_t(w) * std::size_t(h) * 4)) {
    auto shm =
        Own(xcb_shm_get_image_reply(connection_,
                                    xcb_shm_get_image(connection_, root_, left, top, w, h, ~0u,
                                                      XCB_IMAGE_FORMAT_Z_PIXMAP, shmSegment_, 0),
                                    &error));
    if (shm) {
      data = static_cast<const std::uint8_t*>(shmData_);
      // Never counts more bytes than are mapped, whatever size the server reports.
      dataLength = std::min<std::size_t>(shm->size, shmSize_);
      depth = shm->depth;
      visualId = shm->visual;
    } else {
      std::free(error);  // tried again the plain way below
      error = nullptr;
    }
  }
  if (data == nullptr) {
    image = Own(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, left, top, w, h, ~0u),
        &error));
    if (!image) {
      // A reply missing without an error means the connection broke. Otherwise the caller gets the
      // server's error number, which is positive and so distinct from the negative CaptureError
      // codes.
      const int code = error != nullptr ? int{error->error_code} : int{kCaptureConnectionLost};
      std::free(error);
      return std::unexpected(code);
    }
    data = xcb_get_image_data(image.get());
    dataLength = std::size_t(xcb_get_image_data_length(image.get()));
    depth = image->depth;
    visualId = image->visual;
  }
  const xcb_format_t* format = FormatOf(connection_, depth);
  // A reply may name no visual; the root window's own is used then.
  const xcb_visualtype_t* visual = VisualOf(screen, visualId != 0 ? visualId : screen->root_visual);
  if (format == nullptr || visual == nullptr) return std::unexpected(kCaptureUnsupportedScreen);
  const unsigned bpp = format->bits_per_pixel;
  // Rows are padded to scanline_pad bits. Five pixels of 24 bits with a pad of 32 give (120 + 31)
  // / 32 * 32 / 8 = 16 bytes.
  const std::size_t sourceStride = (std::size_t(rect.width) * bpp + format->scanline_pad - 1) /
                                   format->scanline_pad * format->scanline_pad / 8;
  // The copying loops below rely on this check to stay inside the data.
  if (dataLength < sourceStride * std::size_t(rect.height))
    return std::unexpected(kCaptureUnsupportedScreen);

  Capture capture;
  capture.width = rect.width;
  capture.height = rect.height;
  // Both classes split a pixel into channels by masks, so they share the conversion below.
  const bool trueColour = visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR ||
                          visual->_class == XCB_VISUAL_CLASS_DIRECT_COLOR;
  if (!trueColour) {
    // A screen of colour-map indices: the BMP keeps the indices and the map.
    if (bpp != 8) return std::unexpected(kCaptureUnsupportedScreen);
    capture.bitsPerPixel = 8;
    // One palette entry for each value the depth can hold: depth 4 gives 16, depth 8 gives 256.
    const unsigned entries = std::min(256u, 1u << std::min<unsigned>(depth, 8));
    std::vector<std::uint32_t> pixels(entries);
    // Asking for 0, 1, 2 and so on in order puts each colour at the palette position its pixel
    // value names.
    for (unsigned i = 0; i < entries; ++i) pixels[i] = i;
    auto colours = Own(xcb_query_colors_reply(
        connection_,
        xcb_query_colors(connection_, screen->default_colormap, entries, pixels.data()), nullptr));
    if (!colours) return std::unexpected(kCaptureConnectionLost);
    // The server gives 16 bits a channel and the high byte is kept. Green's is already in place at
    // bits 8 to 15: red 0xffff, green 0x8000, blue 0x1234 become 0x1280ff.
    const xcb_rgb_t* rgb = xcb_query_colors_colors(colours.get());
    for (int i = 0; i < xcb_query_colors_colors_length(colours.get()); ++i)
      capture.palette.push_back((rgb[i].red >> 8) | (rgb[i].green & 0xff00) |
                                std::uint32_t(rgb[i].blue >> 8) << 16);
    // Filled with zeros, as the copy below leaves the padding of each row untouched.
    capture.rows.assign(capture.stride() * std::size_t(rect.height), 0);
    // The server sends the top row first: with height 3, y = 0 goes to row 2.
    for (int y = 0; y < rect.height; ++y)
      std::memcpy(capture.row(rect.height - 1 - y), data + sourceStride * std::size_t(y),
                  std::size_t(rect.width));
    return capture;
  }

  if (bpp != 16 && bpp != 24 && bpp != 32) return std::unexpected(kCaptureUnsupportedScreen);
  capture.bitsPerPixel = 24;
  capture.rows.resize(capture.stride() * std::size_t(rect.height));
  // The server's byte order, which need not be this machine's.
  const bool lsbFirst = xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  const unsigned bytes = bpp / 8;
  // Here the bytes already lie in BMP order at full 8 bits, so they can be copied without masks or
  // scaling.
  const bool plain = lsbFirst && bpp == 32 && visual->red_mask == 0xff0000 &&
                     visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  for (int y = 0; y < rect.height; ++y) {
    const std::uint8_t* in = data + sourceStride * std::size_t(y);
    std::uint8_t* out = capture.row(rect.height - 1 - y);
    if (plain) {  // B, G, R, pad: the common case, kept simple for the compiler
      for (int x = 0; x < rect.width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    } else {
      for (int x = 0; x < rect.width; ++x, in += bytes, out += 3) {
        std::uint32_t pixel = 0;
        // Builds the pixel from its lowest byte up. With the high byte first, the bytes 0x12 0x34
        // are read from the end: 0x34, then 0x12 << 8, giving 0x1234.
        for (unsigned b = 0; b < bytes; ++b)
          pixel |= std::uint32_t(in[lsbFirst ? b : bytes - 1 - b]) << (8 * b);
        out[0] = blue(pixel);
        out[1] = green(pixel);
        out[2] = red(pixel);
      }
    }
    // By now out stands just past the last pixel, and the rest of the row is padding: width 5 uses
    // 15 of 16 bytes.
    std::fill(out, capture.row(rect.height - 1 - y) + capture.stride(), std::uint8_t{0});
  }
  return capture;
}

}  // namespace conveyor::capture
