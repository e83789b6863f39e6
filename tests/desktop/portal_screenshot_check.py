#!/usr/bin/python3
"""Asks the desktop's Screenshot portal for a screenshot without a dialog and
prints the response as JSON: {"code": 0, "results": {"uri": ...}, "seconds": ...}.
Exits 0 only when the portal answers with code 0 and a uri.

Run it on a desktop with a session bus, e.g. inside tests/desktop/with-wayland.sh:
    with-wayland.sh /usr/bin/python3 portal_screenshot_check.py [--timeout 10]
"""
import argparse
import json
import secrets
import sys
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--timeout", type=float, default=10.0, help="seconds to wait for the answer")
    args = parser.parse_args()

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    token = "check_" + secrets.token_hex(8)
    sender = bus.get_unique_name()[1:].replace(".", "_")
    request_path = f"{PORTAL_PATH}/request/{sender}/{token}"
    loop = GLib.MainLoop()
    answer = {}

    def on_response(_bus, _sender, _path, _iface, _signal, params):
        answer["code"], answer["results"] = params.unpack()
        loop.quit()

    # Subscribed before the call, or a quick answer would be missed.
    bus.signal_subscribe(None, "org.freedesktop.portal.Request", "Response", request_path,
                         None, Gio.DBusSignalFlags.NONE, on_response)
    started = time.monotonic()
    options = {"handle_token": GLib.Variant("s", token), "interactive": GLib.Variant("b", False)}
    handle = bus.call_sync(PORTAL, PORTAL_PATH, "org.freedesktop.portal.Screenshot", "Screenshot",
                           GLib.Variant("(sa{sv})", ("", options)), GLib.VariantType("(o)"),
                           Gio.DBusCallFlags.NONE, int(args.timeout * 1000), None).unpack()[0]
    if handle != request_path:
        print(f"portal answered on {handle}, not {request_path}", file=sys.stderr)
        return 1
    GLib.timeout_add(int(args.timeout * 1000), loop.quit)
    if "code" not in answer:
        loop.run()
    if "code" not in answer:
        print(f"no answer from the portal within {args.timeout} s", file=sys.stderr)
        return 1
    answer["seconds"] = round(time.monotonic() - started, 3)
    print(json.dumps(answer, default=str))
    return 0 if answer["code"] == 0 and "uri" in answer["results"] else 1


if __name__ == "__main__":
    sys.exit(main())
