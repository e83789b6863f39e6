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

GlobalShortcuts (left out with --without-shortcuts): CreateSession opens a
session, BindShortcuts answers as its parent-window argument asks:
  "bind:ok"      bound, the trigger described as "<preferred> (fake)", and
                 the shortcut pressed once 100 ms later (Activated)
  "bind:refuse"  Response 1, as when the user declines
The Screenshot interface's "sessions" property counts the open sessions.

  fake_portal.py [--without-shortcuts] COMMAND [ARGS...]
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
    <property name="sessions" type="u" access="read"/>
  </interface>
</node>
"""
SHORTCUTS_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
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
sessions = {}
with_shortcuts = True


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
    return GLib.Variant("u", {"version": 1, "closed": closed[0], "sessions": len(sessions)}[prop])


def on_session_call(conn, sender, path, iface, method, params, invocation):
    invocation.return_value(None)
    conn.unregister_object(sessions.pop(path))


def respond(conn, sender, handle, code, results):
    conn.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (code, results)))


def on_shortcuts_call(conn, sender, path, iface, method, params, invocation):
    if method == "CreateSession":
        (options,) = params.unpack()
        handle = handle_path(sender, options["handle_token"])
        session = "/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), options["session_handle_token"])
        sessions[session] = conn.register_object(
            session, Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0], on_session_call)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        respond(conn, sender, handle, 0, {"session_handle": GLib.Variant("s", session)})
        return
    session, shortcuts, parent, options = params.unpack()
    handle = handle_path(sender, options["handle_token"])
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if parent != "bind:ok":
        respond(conn, sender, handle, 1, {})
        return
    bound = [(i, {"description": GLib.Variant("s", p["description"]),
                  "trigger_description": GLib.Variant("s", p["preferred_trigger"] + " (fake)")})
             for i, p in shortcuts]
    respond(conn, sender, handle, 0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})

    def press():
        if session in sessions:
            conn.emit_signal(sender, "/org/freedesktop/portal/desktop",
                             "org.freedesktop.portal.GlobalShortcuts", "Activated",
                             GLib.Variant("(osta{sv})", (session, shortcuts[0][0], 0, {})))
        return False
    GLib.timeout_add(100, press)


def on_exit(pid, wait_status):
    code = os.waitstatus_to_exitcode(wait_status)
    status[0] = code if code >= 0 else 128 - code
    loop.quit()


def on_name(conn, name):
    try:
        pid, *_ = GLib.spawn_async(command, flags=GLib.SpawnFlags.DO_NOT_REAP_CHILD |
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
    if with_shortcuts:
        conn.register_object("/org/freedesktop/portal/desktop",
                             Gio.DBusNodeInfo.new_for_xml(SHORTCUTS_XML).interfaces[0],
                             on_shortcuts_call, on_get)


def on_lost(conn, name):
    print("fake_portal: could not own " + name, file=sys.stderr)
    loop.quit()


command = sys.argv[1:]
if command[:1] == ["--without-shortcuts"]:
    with_shortcuts = False
    command = command[1:]
if not command:
    print(__doc__, file=sys.stderr)
    sys.exit(2)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop",
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
loop.run()
sys.exit(status[0])
