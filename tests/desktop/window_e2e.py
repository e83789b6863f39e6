#!/usr/bin/python3
"""The window used as a person would: the real program on a private X
desktop, found and driven through its accessibility tree (the path screen
readers take), with xdotool where a real key press matters.

Run it inside tests/desktop/with-desktop.sh:
    with-desktop.sh /usr/bin/python3 window_e2e.py --program build/bin/conveyor --artifacts DIR
"""
import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi

ARGS = None
RESULTS = []


def poll(what, fn, timeout=10.0):
    """Polls fn() every 50 ms until it returns something true."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the tree changes under us; try again
            last_error = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))


def find_app(name="conveyor"):
    desktop = pyatspi.Registry.getDesktop(0)
    return [a for a in desktop if a is not None and a.name == name]


def find(node, role, name=None, description=None):
    """First descendant with the role (and name, or description start)."""
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name) and (
                description is None or child.description.startswith(description)):
            return child
        found = find(child, role, name, description)
        if found is not None:
            return found
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "Toggle", "toggle", "click", "Click"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def items(list_node):
    return [c.name for c in list_node if c is not None]


def select_rows(list_node, rows):
    table = list_node.queryTable()
    for row in table.getSelectedRows():
        table.removeRowSelection(row)
    for row in rows:
        table.addRowSelection(row)


def screenshot(name):
    # The splash goes after 1.5 s; a picture of the window wants it gone.
    poll("the splash to close", lambda: not [w for w in find_app() for c in w
                                            if c is not None and c.name == "Splash"])
    os.makedirs(ARGS.artifacts, exist_ok=True)
    path = os.path.join(ARGS.artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def test(fn):
    RESULTS.append(fn)
    return fn


class Session:
    """A user's home with pictures, and the program running in it."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="conveyor-e2e-")
        self.pictures = os.path.join(self.home, "Pictures")
        self.captures = os.path.join(self.home, "Captures")
        os.makedirs(self.pictures)
        os.makedirs(self.captures)
        os.makedirs(os.path.join(self.pictures, "Holiday"))
        examples = os.path.join(ARGS.source, "examples")
        for name in sorted(os.listdir(examples)):
            shutil.copy(os.path.join(examples, name), self.pictures)
        open(os.path.join(self.pictures, "notes.txt"), "w").write("not a picture")
        shutil.copy(os.path.join(examples, "meadow.bmp"), os.path.join(self.captures, "cap0001.bmp"))
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        self.ini = os.path.join(self.config, "conveyor.ini")
        with open(self.ini, "w") as f:
            f.write(f"[Upload]\nPathSelect={self.pictures}\n[Capture]\nPathCapture={self.captures}\n")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.config)
        self.process = None

    def start(self):
        self.process = subprocess.Popen([ARGS.program], env=self.env)
        self.app = poll("the application in the accessibility tree", lambda: (find_app() or [None])[0])
        self.window = poll("the main window", lambda: find(self.app, "filler", "KORVI Image Conveyor"))
        self.names = poll("the File Name list", lambda: find(self.window, "list", "File Name"))
        poll("the first listing", lambda: len(items(self.names)) == 3)
        self.selected = find(self.window, "list", "Selected Files List")

    def button(self, name):
        return poll(f"button {name}", lambda: find(self.window, "push button", name))

    def close(self):
        if self.process and self.process.poll() is None:
            press(self.button("Close"))
            self.process.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)


@test
def second_start_leaves_the_first_alone(s):
    second = subprocess.run([ARGS.program], env=s.env, timeout=20)
    assert second.returncode == 0, second.returncode
    time.sleep(0.3)
    assert len(find_app()) == 1, "a second window appeared"
    assert s.process.poll() is None, "the first instance ended"


@test
def convert_page_lists_pictures_and_builds_the_list(s):
    assert items(s.names) == ["meadow.bmp", "sunset.jpg", "tower.jpg"], items(s.names)
    folders = find(s.window, "list", "Folder")
    assert items(folders) == ["..", "Holiday"], items(folders)
    help_line = find(s.window, "label", description="Pointing to a graphical element")
    assert help_line.name.strip() == "KORVI Image Conveyor", help_line.name

    assert not enabled(s.button("Convert"))
    select_rows(s.names, [1])
    poll("'Add selected' enabled", lambda: enabled(s.button("Add selected")))
    press(s.button("Add selected"))
    poll("one row", lambda: items(s.selected) == ["[V] sunset.jpg"])
    press(s.button("Add all"))
    poll("three rows, no duplicate",
         lambda: items(s.selected) == ["[V] sunset.jpg", "[V] meadow.bmp", "[V] tower.jpg"])
    assert enabled(s.button("Convert"))

    # Reorder: the first row down.
    select_rows(s.selected, [0])
    poll("'Move down' enabled", lambda: enabled(s.button("Move down")))
    assert not enabled(s.button("Move up"))
    press(s.button("Move down"))
    poll("moved", lambda: items(s.selected) == ["[V] meadow.bmp", "[V] sunset.jpg", "[V] tower.jpg"])

    # The third row to the automatic size.
    select_rows(s.selected, [2])
    automatic = find(s.window, "radio button", "Automatic(A)")
    poll("size buttons enabled", lambda: enabled(automatic))
    press(automatic)
    poll("size tag", lambda: items(s.selected)[2] == "[A] tower.jpg")
    screenshot("convert-page")


@test
def escape_while_idle_does_nothing(s):
    subprocess.run(["xdotool", "search", "--sync", "--name", "KORVI Image Conveyor",
                    "windowactivate", "--sync"], check=False, timeout=10)
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    time.sleep(0.5)
    assert s.process.poll() is None, "ESC closed the window"
    assert find(s.app, "alert") is None, "ESC asked something while idle"


@test
def capture_page_shows_its_folder_and_back(s):
    press(find(s.window, "page tab", "Screen Capture"))
    poll("the capture page", lambda: showing(s.button("Start capture")))
    poll("the captures listed", lambda: items(s.names) == ["cap0001.bmp"])
    assert not showing(s.selected), "the Selected Files List is still shown"
    folder = find(s.window, "label", description="This field displays")
    assert folder.name == s.captures, folder.name
    screenshot("capture-page")
    press(find(s.window, "page tab", "Convert to the DCF file"))
    poll("the convert page", lambda: showing(s.selected) and len(items(s.names)) == 3)
    assert items(s.selected)[2] == "[A] tower.jpg", "the list lost its entries"


@test
def closing_writes_the_settings(s):
    press(s.button("Close"))
    assert s.process.wait(timeout=10) == 0
    profile = configparser.ConfigParser(interpolation=None)
    profile.optionxform = str
    profile.read(s.ini)
    assert profile["Upload"]["PathSelect"] == s.pictures, dict(profile["Upload"])
    assert profile["Upload"]["JpegSize"] == str(0x064004B0), profile["Upload"]["JpegSize"]
    assert profile["Capture"]["PathCapture"] == s.captures
    assert "PathTempLog" in profile["Upload"]


@test
def settings_come_back_and_a_kill_still_writes_them(s):
    s.start()  # the same home: the profile written at the last close
    automatic = find(s.window, "radio button", "Automatic(A)")
    poll("the size kept from last time", lambda: automatic.getState().contains(pyatspi.STATE_CHECKED))
    press(find(s.window, "radio button", "640 X 480(V)"))
    poll("the size changed", lambda: not automatic.getState().contains(pyatspi.STATE_CHECKED))
    s.process.terminate()  # as a closed terminal or a logout would
    assert s.process.wait(timeout=10) == 0
    profile = configparser.ConfigParser(interpolation=None)
    profile.optionxform = str
    profile.read(s.ini)
    assert profile["Upload"]["JpegSize"] == str(0x028001E0), profile["Upload"]["JpegSize"]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--artifacts", required=True)
    ARGS = parser.parse_args()
    session = Session()
    passed = failed = 0
    try:
        session.start()
        for fn in RESULTS:
            try:
                fn(session)
                passed += 1
                print(f"PASS {fn.__name__}", flush=True)
            except Exception:
                failed += 1
                print(f"FAIL {fn.__name__}", flush=True)
                traceback.print_exc()
                screenshot("failed-" + fn.__name__)
    finally:
        if session.process and session.process.poll() is None:
            session.process.terminate()
            session.process.wait(timeout=10)
        shutil.rmtree(session.home, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
