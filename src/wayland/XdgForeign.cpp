/*
 * Links windows of separate Wayland clients through the xdg-foreign protocol: Export obtains a
 * handle string for a window of ours, and Set makes a window of ours the child of the one a handle
 * names. Both start with Connect, which finds the compositor's globals on a private queue, and
 * then make a second roundtrip for their own request. The returned object owns its connection and
 * must be kept for as long as the export or the parent link is to last.
 */
#include "wayland/XdgForeign.h"

#include <wayland-client.h>

#include <qpa/qplatformnativeinterface.h>
#include <QGuiApplication>
#include <QWindow>

#include <cstring>

#include "xdg-foreign-unstable-v2-client-protocol.h"

namespace conveyor::wayland {

// Our own event queue on Qt's connection to the compositor: what we ask
// and what answers us never pass through Qt's dispatching.
struct ForeignConnection {
  // Borrowed from Qt, so it is flushed but never disconnected here.
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_display* wrapper = nullptr;
  wl_registry* registry = nullptr;
  // This and importer stay null when the compositor does not offer the global.
  zxdg_exporter_v2* exporter = nullptr;
  zxdg_importer_v2* importer = nullptr;

  // Proxies go before the queue they are attached to. The flush sends the destroy requests, which
  // would otherwise wait in the buffer for Qt's next one. The null tests let a half-built
  // connection from Connect be destroyed too.
  ~ForeignConnection() {
    if (exporter != nullptr) zxdg_exporter_v2_destroy(exporter);
    if (importer != nullptr) zxdg_importer_v2_destroy(importer);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (wrapper != nullptr) wl_proxy_wrapper_destroy(wrapper);
    if (display != nullptr) wl_display_flush(display);
    if (queue != nullptr) wl_event_queue_destroy(queue);
  }
  // Blocks until the compositor has handled every request sent so far, dispatching our queue
  // meanwhile; false means the connection failed.
  bool Roundtrip() { return wl_display_roundtrip_queue(display, queue) >= 0; }
};

namespace {

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t /*version*/) {
  auto* c = static_cast<ForeignConnection*>(data);
  // The null test keeps the first global if an interface is announced twice.
  if (std::strcmp(interface, zxdg_exporter_v2_interface.name) == 0 && c->exporter == nullptr)
    c->exporter = static_cast<zxdg_exporter_v2*>(
        wl_registry_bind(registry, name, &zxdg_exporter_v2_interface, 1));
  else if (std::strcmp(interface, zxdg_importer_v2_interface.name) == 0 && c->importer == nullptr)
    c->importer = static_cast<zxdg_importer_v2*>(
        wl_registry_bind(registry, name, &zxdg_importer_v2_interface, 1));
}

// Has to exist although it does nothing, since libwayland aborts on an event whose listener entry
// is null.
void OnGlobalRemoved(void*, wl_registry*, uint32_t) {}

constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemoved};

// The surface of a shown window of ours, and a connection of our own to
// the compositor that holds it; nothing off Wayland.
std::unique_ptr<ForeignConnection> Connect(QWindow* window, wl_surface** surface) {
  // A prefix test, because Qt also has platform names such as "wayland-egl".
  if (window == nullptr || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    return nullptr;
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  if (native == nullptr) return nullptr;
  auto c = std::make_unique<ForeignConnection>();
  c->display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
  *surface = static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window));
  if (c->display == nullptr || *surface == nullptr) return nullptr;
  c->queue = wl_display_create_queue(c->display);
  c->wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(c->display));
  if (c->queue == nullptr || c->wrapper == nullptr) return nullptr;
  // Must precede the registry request: the registry, and all that is bound from it, takes its
  // queue from the wrapper at creation.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(c->wrapper), c->queue);
  c->registry = wl_display_get_registry(c->wrapper);
  wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
  // The globals are announced during this roundtrip, so afterwards a null exporter or importer
  // means it is not available.
  if (!c->Roundtrip()) return nullptr;
  return c;
}

// The text belongs to the event and is gone after the callback, so it is copied into handle_.
void OnHandle(void* data, zxdg_exported_v2*, const char* handle) {
  *static_cast<std::string*>(data) = handle;
}

constexpr zxdg_exported_v2_listener kExportedListener = {OnHandle};

}  // namespace

std::unique_ptr<ExportedWindow> ExportedWindow::Export(QWindow* window) {
  wl_surface* surface = nullptr;
  std::unique_ptr<ForeignConnection> c = Connect(window, &surface);
  if (!c || c->exporter == nullptr) return nullptr;
  std::unique_ptr<ExportedWindow> exported(new ExportedWindow);
  exported->exported_ = zxdg_exporter_v2_export_toplevel(c->exporter, surface);
  exported->connection_ = std::move(c);
  zxdg_exported_v2_add_listener(exported->exported_, &kExportedListener, &exported->handle_);
  // The handle event arrives ahead of the roundtrip's own answer, so one trip is enough and an
  // empty handle counts as failure.
  if (!exported->connection_->Roundtrip() || exported->handle_.empty()) return nullptr;
  return exported;
}

// The body runs before connection_ is released, so the proxy goes while its queue still exists,
// and the connection's flush sends this request too.
ExportedWindow::~ExportedWindow() {
  if (exported_ != nullptr) zxdg_exported_v2_destroy(exported_);
}

std::unique_ptr<ForeignParent> ForeignParent::Set(QWindow* child, const std::string& handle) {
  if (handle.empty()) return nullptr;
  wl_surface* surface = nullptr;
  std::unique_ptr<ForeignConnection> c = Connect(child, &surface);
  if (!c || c->importer == nullptr) return nullptr;
  std::unique_ptr<ForeignParent> parent(new ForeignParent);
  parent->imported_ = zxdg_importer_v2_import_toplevel(c->importer, handle.c_str());
  zxdg_imported_v2_set_parent_of(parent->imported_, surface);
  parent->connection_ = std::move(c);
  // Sends the two requests above and shows whether the connection survived them.
  if (!parent->connection_->Roundtrip()) return nullptr;
  return parent;
}

// Destroying the import also ends the parent relation, in the same order as for ExportedWindow.
ForeignParent::~ForeignParent() {
  if (imported_ != nullptr) zxdg_imported_v2_destroy(imported_);
}

}  // namespace conveyor::wayland
