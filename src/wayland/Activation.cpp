/*
 * Builds the environment entry that ties a program about to start to the user's last input, and
 * applies it inside the started program. ActivationEnvironment goes by Qt's platform name: on xcb
 * it packs an input time from Qt into a startup id, on Wayland it asks the compositor for a token
 * over a short-lived event queue. On the started side AdoptLaunchTime unpacks that time and gives
 * it to Qt, while MarkStartupId writes the whole id on a window. Failures show only as an empty or
 * zero result or a quiet return.
 */
#include "wayland/Activation.h"

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "xdg-activation-v1-client-protocol.h"

namespace conveyor::wayland {

namespace {

// Our own event queue on Qt's connection, as for xdg-foreign.
struct ActivationConnection {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  // Proxies made through the wrapper are on our queue from birth. Moving the registry over after
  // its creation would leave a moment in which its events could land on Qt's queue.
  wl_display* wrapper = nullptr;
  wl_registry* registry = nullptr;
  xdg_activation_v1* activation = nullptr;
  xdg_activation_token_v1* token = nullptr;
  std::string given;
  bool done = false;

  // Also runs on a half-built connection, hence the null checks. The proxies go before the queue
  // they are attached to, and the flush sends their buffered destroy requests. The display is Qt's
  // and is not disconnected here.
  ~ActivationConnection() {
    if (token != nullptr) xdg_activation_token_v1_destroy(token);
    if (activation != nullptr) xdg_activation_v1_destroy(activation);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (wrapper != nullptr) wl_proxy_wrapper_destroy(wrapper);
    if (display != nullptr) wl_display_flush(display);
    if (queue != nullptr) wl_event_queue_destroy(queue);
  }
  bool Roundtrip() { return wl_display_roundtrip_queue(display, queue) >= 0; }
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t /*version*/) {
  auto* c = static_cast<ActivationConnection*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0 && c->activation == nullptr)
    c->activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

// Empty but needed: libwayland aborts when an event arrives for a null listener entry.
void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemoved};

// Runs inside Roundtrip; `done` ends the waiting loop in WaylandToken.
void OnToken(void* data, xdg_activation_token_v1*, const char* token) {
  auto* c = static_cast<ActivationConnection*>(data);
  c->given = token;
  c->done = true;
}

constexpr xdg_activation_token_v1_listener kTokenListener = {OnToken};

// A token for `launcher`'s surface and the seat's last input, when the
// compositor offers the protocol; else empty.
std::string WaylandToken(QWindow* launcher, std::string_view program) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  // A window without a platform handle has no wl_surface to name in the request yet.
  if (native == nullptr || launcher == nullptr || launcher->handle() == nullptr) return {};
  ActivationConnection c;
  c.display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
  auto* surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", launcher));
  if (c.display == nullptr || surface == nullptr) return {};
  c.queue = wl_display_create_queue(c.display);
  c.wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(c.display));
  if (c.queue == nullptr || c.wrapper == nullptr) return {};
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c.wrapper), c.queue);
  c.registry = wl_display_get_registry(c.wrapper);
  wl_registry_add_listener(c.registry, &kRegistryListener, &c);
  // The registry's globals arrive during this round trip, so OnGlobal has bound `activation` by
  // its end if the compositor offers it.
  if (!c.Roundtrip() || c.activation == nullptr) return {};
  c.token = xdg_activation_v1_get_activation_token(c.activation);
  xdg_activation_token_v1_add_listener(c.token, &kTokenListener, &c);
  // The input that asked (the key or click on Select Sound) is what lets
  // the compositor hand the focus on.
  auto* seat = static_cast<wl_seat*>(native->nativeResourceForIntegration("wl_seat"));
  // Qt returns the serial itself in the pointer's value, not an address to read from; 0 means
  // there is none to pass.
  const auto serial = static_cast<std::uint32_t>(
      reinterpret_cast<quintptr>(native->nativeResourceForIntegration("serial")));
  if (seat != nullptr && serial != 0) xdg_activation_token_v1_set_serial(c.token, serial, seat);
  xdg_activation_token_v1_set_surface(c.token, surface);
  const std::string appId(program);
  xdg_activation_token_v1_set_app_id(c.token, appId.c_str());
  // Serial, surface and app id must all be set before the commit, which is what makes the
  // compositor answer with the token.
  xdg_activation_token_v1_commit(c.token);
  // Bounded, so a compositor that answers round trips but sends no token can't keep us here; after
  // three tries `given` is still empty.
  for (int tries = 0; tries < 3 && !c.done; ++tries)
    if (!c.Roundtrip()) return {};
  return c.given;
}

// The X server's time of the user's last key or click in this program,
// else the server's time now.
std::uint32_t X11UserTime(QWindow* launcher) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  QScreen* screen = launcher != nullptr ? launcher->screen() : QGuiApplication::primaryScreen();
  if (native == nullptr || screen == nullptr) return 0;
  auto time = static_cast<std::uint32_t>(
      reinterpret_cast<quintptr>(native->nativeResourceForScreen("appusertime", screen)));
  // 0 stands for no input seen yet, so the server is asked for its current time.
  if (time == 0)
    time = static_cast<std::uint32_t>(
        reinterpret_cast<quintptr>(native->nativeResourceForScreen("gettimestamp", screen)));
  return time;
}

}  // namespace

// For example "SoundPick", 4242, 1 and 987654 give "SoundPick-4242-1_TIME987654"; StartupIdTime
// reads the number back.
std::string MakeStartupId(std::string_view program, long pid, int serial, std::uint32_t time) {
  return std::string(program) + '-' + std::to_string(pid) + '-' + std::to_string(serial) + "_TIME" +
         std::to_string(time);
}

std::optional<std::uint32_t> StartupIdTime(std::string_view id) {
  // The last "_TIME" counts, so a program name that contains the same letters does not mislead the
  // search.
  const std::size_t at = id.rfind("_TIME");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = id.substr(at + 5);
  std::uint32_t time = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, time);
  // The digits must run to the end and fit 32 bits: "_TIME12x" stops early and "_TIME4294967296"
  // is out of range, so both give nothing. "_TIME0" does parse, as 0.
  if (digits.empty() || error != std::errc() || stop != end) return std::nullopt;
  return time;
}

std::vector<std::string> ActivationEnvironment(QWindow* launcher, std::string_view program) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb")) {
    // Counts the ids made by this process, so two launches with the same input time still differ.
    // A launch without a time uses up no number.
    static int started = 0;
    const std::uint32_t time = X11UserTime(launcher);
    if (time == 0) return {};
    return {std::string(kStartupIdVariable) + '=' +
            MakeStartupId(program, QCoreApplication::applicationPid(), ++started, time)};
  }
  // The entry is returned even when the token is empty, as "NAME=", which replaces a value the
  // child would otherwise inherit.
  if (platform.startsWith(QLatin1String("wayland")))
    return {std::string(kActivationTokenVariable) + '=' + WaylandToken(launcher, program)};
  return {};
}

void AdoptLaunchTime(std::string_view startupId) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const std::optional<std::uint32_t> time = StartupIdTime(startupId);
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  QScreen* screen = QGuiApplication::primaryScreen();
  // A time of 0 is treated like a missing one: X11 reads a user time of 0 as a wish not to be
  // focused when mapped.
  if (!time || *time == 0 || native == nullptr || screen == nullptr) return;
  // Qt's X11 platform keeps the time it puts in _NET_WM_USER_TIME and in
  // its _NET_ACTIVE_WINDOW requests; a later event only moves it on.
  // The platform hands its functions out under a generic type; these take
  // the screen and an X11 time.
  using SetTime = void (*)(QScreen*, std::uint32_t);
  using Generic = void (*)();
  // Each function is looked up by name and skipped when the platform plugin does not have it.
  for (const char* function : {"setappusertime", "setapptime"})
    if (auto found = native->nativeResourceFunctionForScreen(function))
      reinterpret_cast<SetTime>(reinterpret_cast<Generic>(found))(screen, *time);
}

// An empty id leaves the window unmarked. winId() creates the native window if there is none, so
// this works before the window is shown.
void MarkStartupId(QWindow* window, std::string_view startupId) {
  if (window == nullptr || startupId.empty() ||
      QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) return;
  // Waits for the server's reply, and creates the atom if it does not exist yet. The reply is
  // malloc'ed by xcb and ours to free; a failed request gives a null reply and so XCB_ATOM_NONE.
  const auto atom = [connection](const char* name) -> xcb_atom_t {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  };
  const xcb_atom_t property = atom("_NET_STARTUP_ID"), utf8 = atom("UTF8_STRING");
  if (property == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
  // Format 8 means the length counts bytes; no terminating zero is sent, so a string_view will do.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()),
                      property, utf8, 8, static_cast<std::uint32_t>(startupId.size()),
                      startupId.data());
  // xcb only buffers the request; the flush sends it now.
  xcb_flush(connection);
}

}  // namespace conveyor::wayland
