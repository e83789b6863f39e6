#!/usr/bin/python3
"""Stand-ins on a private session bus for what the desktop and the system
offer about cards: UDisks2 (org.freedesktop.UDisks2, its ObjectManager,
Filesystem.Mount/Unmount, Drive.PowerOff/Eject) and the notification
service (org.freedesktop.Notifications); it also records the launcher's
com.canonical.Unity.LauncherEntry Update signals. It runs the command given
with DBUS_SYSTEM_BUS_ADDRESS pointing at the same bus, and exits with its
status.

The cards are read anew from the JSON file $FAKE_CARDS at every call, a
list of objects:
  {"name": "sdb1", "label": "CAMERA", "size": 1900000000, "bus": "sdio",
   "mount": "/path" or "", "mountAt": "/path" (where Mount puts it),
   "removable": true, "busy": "", "unmount": "ok" | "gone" | "refuse",
   "canPowerOff": true, "ejectable": false}
Every call and signal is appended to $FAKE_LOG as one JSON line.

  fake_services.py COMMAND [ARGS...]
"""
import json
import os
import subprocess
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ROOT = "/org/freedesktop/UDisks2"
BLOCK = "org.freedesktop.UDisks2.Block"
FS = "org.freedesktop.UDisks2.Filesystem"
DRIVE = "org.freedesktop.UDisks2.Drive"


def log(**entry):
    with open(os.environ["FAKE_LOG"], "a") as f:
        f.write(json.dumps(entry) + "\n")


def cards():
    try:
        with open(os.environ["FAKE_CARDS"]) as f:
            return json.load(f)
    except FileNotFoundError:
        return []


def save(all_cards):
    with open(os.environ["FAKE_CARDS"], "w") as f:
        json.dump(all_cards, f)


def card_named(name):
    for card in cards():
        if card["name"] == name:
            return card
    raise dbus.exceptions.DBusException(
        "No such object: " + name, name="org.freedesktop.DBus.Error.UnknownObject")


def update(name, **changes):
    all_cards = cards()
    for card in all_cards:
        if card["name"] == name:
            card.update(changes)
    save(all_cards)


def path_bytes(text):
    return dbus.Array([dbus.Byte(b) for b in text.encode() + b"\0"], signature="y")


class UDisks(dbus.service.Object):
    @dbus.service.method("org.freedesktop.DBus.ObjectManager", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        objects = {}
        # A fixed disk beside the cards, which is never listed.
        objects[ROOT + "/drives/fixed"] = {DRIVE: {"Removable": False, "MediaRemovable": False,
                                                   "ConnectionBus": "", "CanPowerOff": False,
                                                   "Ejectable": False}}
        objects[ROOT + "/block_devices/sda1"] = {
            BLOCK: {"Device": path_bytes("/dev/sda1"), "PreferredDevice": path_bytes("/dev/sda1"),
                    "IdLabel": "root", "Size": dbus.UInt64(10 ** 12),
                    "Drive": dbus.ObjectPath(ROOT + "/drives/fixed"), "HintIgnore": False},
            FS: {"MountPoints": dbus.Array([path_bytes("/")], signature="ay")}}
        for card in cards():
            drive = ROOT + "/drives/" + card["name"]
            objects[drive] = {DRIVE: {
                "Removable": card.get("removable", True),
                "MediaRemovable": card.get("removable", True),
                "ConnectionBus": card.get("bus", "usb"),
                "CanPowerOff": card.get("canPowerOff", True),
                "Ejectable": card.get("ejectable", False)}}
            points = [path_bytes(card["mount"])] if card.get("mount") else []
            objects[ROOT + "/block_devices/" + card["name"]] = {
                BLOCK: {"Device": path_bytes("/dev/" + card["name"]),
                        "PreferredDevice": path_bytes("/dev/" + card["name"]),
                        "IdLabel": card.get("label", ""), "Size": dbus.UInt64(card.get("size", 0)),
                        "Drive": dbus.ObjectPath(drive), "HintIgnore": False},
                FS: {"MountPoints": dbus.Array(points, signature="ay")}}
        return objects


class Devices(dbus.service.FallbackObject):
    @dbus.service.method(FS, in_signature="a{sv}", out_signature="s", rel_path_keyword="path")
    def Mount(self, options, path):
        name = path.rsplit("/", 1)[-1]
        card = card_named(name)
        log(call="Mount", name=name)
        update(name, mount=card["mountAt"])
        return card["mountAt"]

    @dbus.service.method(FS, in_signature="a{sv}", rel_path_keyword="path")
    def Unmount(self, options, path):
        name = path.rsplit("/", 1)[-1]
        card = card_named(name)
        log(call="Unmount", name=name)
        if card.get("busy"):
            raise dbus.exceptions.DBusException(
                "Error unmounting /dev/%s: target is busy: %s" % (name, card["busy"]),
                name="org.freedesktop.UDisks2.Error.DeviceBusy")
        if card.get("unmount") == "gone":
            save([c for c in cards() if c["name"] != name])
            raise dbus.exceptions.DBusException(
                "Object does not exist at path " + path,
                name="org.freedesktop.DBus.Error.UnknownObject")
        if card.get("unmount") == "refuse":
            raise dbus.exceptions.DBusException(
                "Not authorized to perform operation",
                name="org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")
        update(name, mount="")

    @dbus.service.method(DRIVE, in_signature="a{sv}", rel_path_keyword="path")
    def PowerOff(self, options, path):
        name = path.rsplit("/", 1)[-1]
        card_named(name)
        log(call="PowerOff", name=name)
        save([c for c in cards() if c["name"] != name])

    @dbus.service.method(DRIVE, in_signature="a{sv}", rel_path_keyword="path")
    def Eject(self, options, path):
        name = path.rsplit("/", 1)[-1]
        card_named(name)
        log(call="Eject", name=name)
        save([c for c in cards() if c["name"] != name])


class Notifications(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                         out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        log(call="Notify", app=str(app), icon=str(icon), summary=str(summary), body=str(body),
            desktop=str(hints.get("desktop-entry", "")))
        return dbus.UInt32(7)

    @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
    def GetCapabilities(self):
        return ["body"]


def on_launcher(uri, properties, path=None):
    entry = {"signal": "LauncherEntry", "uri": str(uri), "path": str(path)}
    for key in ("progress", "progress-visible", "count-visible"):
        if key in properties:
            entry[key] = float(properties[key]) if key == "progress" else bool(properties[key])
    log(**entry)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    udisks = dbus.service.BusName("org.freedesktop.UDisks2", bus)
    notifications = dbus.service.BusName("org.freedesktop.Notifications", bus)
    keep = [UDisks(udisks, ROOT), Devices(bus, ROOT + "/block_devices"),
            Devices(bus, ROOT + "/drives"), Notifications(notifications,
                                                             "/org/freedesktop/Notifications")]
    bus.add_signal_receiver(on_launcher, "Update", "com.canonical.Unity.LauncherEntry",
                            path_keyword="path")
    env = dict(os.environ)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    loop = GLib.MainLoop()
    child = subprocess.Popen(sys.argv[1:], env=env)
    status = []

    def check():
        code = child.poll()
        if code is None:
            return True
        status.append(code)
        loop.quit()
        return False

    GLib.timeout_add(50, check)
    loop.run()
    del keep
    sys.exit(status[0] if status[0] >= 0 else 128 - status[0])


if __name__ == "__main__":
    main()
