#!/usr/bin/python3
"""Prints an xdg-activation token from the Wayland compositor, as a desktop
launcher hands one to the program it starts (XDG_ACTIVATION_TOKEN).
Talks to the compositor through libwayland-client directly; exits 1 when
the compositor offers no xdg_activation_v1.
"""
import ctypes
import sys

wl = ctypes.CDLL("libwayland-client.so.0")


class Message(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("signature", ctypes.c_char_p),
                ("types", ctypes.POINTER(ctypes.c_void_p))]


class Interface(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("version", ctypes.c_int),
                ("method_count", ctypes.c_int), ("methods", ctypes.POINTER(Message)),
                ("event_count", ctypes.c_int), ("events", ctypes.POINTER(Message))]


def messages(*pairs):
    array = (Message * len(pairs))()
    for i, (name, signature, types) in enumerate(pairs):
        array[i].name, array[i].signature = name, signature
        array[i].types = (ctypes.c_void_p * max(1, len(types)))(*types)
    return array


token_interface = Interface()
token_methods = messages((b"set_serial", b"uo", [None, None]), (b"set_app_id", b"s", [None]),
                         (b"set_surface", b"o", [None]), (b"commit", b"", []), (b"destroy", b"", []))
token_events = messages((b"done", b"s", [None]))
token_interface.name, token_interface.version = b"xdg_activation_token_v1", 1
token_interface.method_count, token_interface.methods = 5, token_methods
token_interface.event_count, token_interface.events = 1, token_events

activation_interface = Interface()
activation_methods = messages((b"destroy", b"", []),
                              (b"get_activation_token", b"n", [ctypes.addressof(token_interface)]),
                              (b"activate", b"so", [None, None]))
activation_interface.name, activation_interface.version = b"xdg_activation_v1", 1
activation_interface.method_count, activation_interface.methods = 3, activation_methods
activation_interface.event_count = 0

wl.wl_display_connect.restype = ctypes.c_void_p
wl.wl_display_connect.argtypes = [ctypes.c_char_p]
wl.wl_display_roundtrip.argtypes = [ctypes.c_void_p]
wl.wl_proxy_add_listener.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
wl.wl_proxy_marshal_constructor.restype = ctypes.c_void_p
wl.wl_proxy_marshal_constructor_versioned.restype = ctypes.c_void_p
registry_interface = ctypes.c_void_p.in_dll(wl, "wl_registry_interface")

display = wl.wl_display_connect(None)
if not display:
    sys.exit("activation_token: no Wayland display")

found = {}
GLOBAL = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                          ctypes.c_char_p, ctypes.c_uint32)
REMOVE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)


def on_global(data, registry, name, interface, version):
    if interface == b"xdg_activation_v1":
        found["name"] = name


keep = [GLOBAL(on_global), REMOVE(lambda *a: None)]  # alive while libwayland calls them
registry_listener = (ctypes.c_void_p * 2)(*(ctypes.cast(f, ctypes.c_void_p) for f in keep))
# wl_display.get_registry is request 1 of the display.
registry = wl.wl_proxy_marshal_constructor(ctypes.c_void_p(display), ctypes.c_uint32(1),
                                           ctypes.c_void_p(ctypes.addressof(registry_interface)),
                                           ctypes.c_void_p(None))
wl.wl_proxy_add_listener(registry, registry_listener, None)
wl.wl_display_roundtrip(display)
if "name" not in found:
    sys.exit("activation_token: the compositor offers no xdg_activation_v1")

# wl_registry.bind (request 0): name, then interface name, version, new id.
activation = wl.wl_proxy_marshal_constructor_versioned(
    ctypes.c_void_p(registry), ctypes.c_uint32(0), ctypes.byref(activation_interface),
    ctypes.c_uint32(1), ctypes.c_uint32(found["name"]), ctypes.c_char_p(b"xdg_activation_v1"),
    ctypes.c_uint32(1), ctypes.c_void_p(None))
token = wl.wl_proxy_marshal_constructor(ctypes.c_void_p(activation), ctypes.c_uint32(1),
                                        ctypes.byref(token_interface), ctypes.c_void_p(None))
DONE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p)
result = {}
keep.append(DONE(lambda data, proxy, text: result.update(token=text.decode())))
token_listener = (ctypes.c_void_p * 1)(ctypes.cast(keep[-1], ctypes.c_void_p))
wl.wl_proxy_add_listener(token, token_listener, None)
wl.wl_proxy_marshal.argtypes = None
wl.wl_proxy_marshal(ctypes.c_void_p(token), ctypes.c_uint32(3))  # commit
for _ in range(10):
    if "token" in result:
        break
    wl.wl_display_roundtrip(display)
if "token" not in result:
    sys.exit("activation_token: the compositor gave no token")
print(result["token"])
