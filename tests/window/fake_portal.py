#!/usr/bin/python3
"""A stand-in for the desktop portal on a private session bus: owns
org.freedesktop.portal.Desktop, answers Screenshot the way the test asks,
runs the command given and exits with its status.

The test says what to answer through the parent-window argument:
  "answer:<code>:<path>"  Response <code>, with file://<path> as the uri
  "answer:<code>:"        Response <code>, without a uri
  "error"                 the call itself fails
  "silent"                a handle, and no Response ever
Requests it was asked to close are counted in the interface's "closed"
property.

  fake_portal.py COMMAND [ARGS...]
"""
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
    <property name="closed" type="u" access="read"/>
  </interface>
</node>
"""
REQUEST_XML = """
<node>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
  </interface>
</node>
"""

loop = GLib.MainLoop()
status = [1]
closed = [0]
requests = {}


def handle_path(sender, token):
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (
        sender[1:].replace(".", "_"), token)


def on_request_call(conn, sender, path, iface, method, params, invocation):
    closed[0] += 1
    invocation.return_value(None)
    conn.unregister_object(requests.pop(path))


def on_call(conn, sender, path, iface, method, params, invocation):
    parent, options = params.unpack()
    token = options.get("handle_token", "t")
    handle = handle_path(sender, token)
    if parent == "error":
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotAllowed",
                                     "screenshots are not allowed here")
        return
    request = conn.register_object(
        handle, Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0], on_request_call)
    requests[handle] = request
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if parent.startswith("answer:"):
        _, code, path = parent.split(":", 2)
        results = {}
        if path:
            results["uri"] = GLib.Variant("s", "file://" + path)
        conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                         GLib.Variant("(ua{sv})", (int(code), results)))
        conn.unregister_object(requests.pop(handle))


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 2 if prop == "version" else closed[0])


def on_exit(pid, wait_status):
    code = os.waitstatus_to_exitcode(wait_status)
    status[0] = code if code >= 0 else 128 - code
    loop.quit()


def on_name(conn, name):
    try:
        pid, *_ = GLib.spawn_async(sys.argv[1:], flags=GLib.SpawnFlags.DO_NOT_REAP_CHILD |
                                   GLib.SpawnFlags.SEARCH_PATH |
                                   GLib.SpawnFlags.CHILD_INHERITS_STDIN)
    except GLib.Error as error:
        print("fake_portal: " + error.message, file=sys.stderr)
        loop.quit()
        return
    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, pid, on_exit)


def on_bus(conn, name):
    conn.register_object("/org/freedesktop/portal/desktop",
                         Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], on_call, on_get)


def on_lost(conn, name):
    print("fake_portal: could not own " + name, file=sys.stderr)
    loop.quit()


if len(sys.argv) < 2:
    print(__doc__, file=sys.stderr)
    sys.exit(2)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
sys.exit(status[0])
