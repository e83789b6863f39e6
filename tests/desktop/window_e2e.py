#!/usr/bin/python3
"""The window used as a person would: the real program on a private X
desktop, found and driven through its accessibility tree (the path screen
readers take), with xdotool where a real key press matters.

Each case has a home of its own (profile, picture folders, runtime folder)
and a window started for it, and ends with that window gone, so that a
failure is reported once, by the case that caused it.

Run it inside tests/desktop/with-desktop.sh:
    with-desktop.sh /usr/bin/python3 window_e2e.py --program build/bin/conveyor --artifacts DIR
"""
import argparse
import configparser
import contextlib
import ctypes
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import pyatspi

ARGS = None
RESULTS = []
# Enough that a batch on every core outlasts a person's ESC (and the
# accessibility round trips that watch it), however many cores there are.
BIG_PHOTOS = 20 * max(2, os.cpu_count() or 2)
TITLE = "KORVI Image Conveyor"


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


class SetupFailed(AssertionError):
    """The case never reached the state it starts from."""


@contextlib.contextmanager
def given(state):
    """Brings a case to `state`; a failure there is said as such, not as the case's own."""
    try:
        yield
    except Exception as e:
        raise SetupFailed(f"could not reach {state}: {first_line(e)}") from e


def first_line(error):
    text = str(error).strip().splitlines()
    return f"{type(error).__name__}: {text[0] if text else ''}".rstrip(": ")


def find_app(name="conveyor", pid=None):
    desktop = pyatspi.Registry.getDesktop(0)
    return [a for a in desktop if a is not None and a.name == name and
            (pid is None or a.get_process_id() == pid)]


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
    if action.nActions == 0:  # Qt offers no action on a disabled control
        raise AssertionError(f"{node.name} cannot be pressed (disabled?)")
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


def wait_for_splash():
    """The start-up picture stays on top for 1.5 s; pictures of the screen want it gone."""
    poll("the splash to close", lambda: not [w for w in find_app() for c in w
                                            if c is not None and c.name == "Splash"])


def screenshot(name):
    wait_for_splash()
    os.makedirs(ARGS.artifacts, exist_ok=True)
    path = os.path.join(ARGS.artifacts, name + ".png")
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


def run(argv, env=None):
    return subprocess.run(argv, check=True, capture_output=True, env=env, timeout=120)


def click(node, double=False):
    """A real click in the middle of a control or row, as a person makes it."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = extents.x + extents.width // 2, extents.y + extents.height // 2
    move_pointer(x, y)
    run(["xdotool", "click", "--repeat", "2" if double else "1", "--delay", "80", "1"])


def move_pointer(x, y):
    # --sync waits for a motion, which never comes when the pointer is there already.
    if pointer() != (x, y):
        run(["xdotool", "mousemove", "--sync", str(x), str(y)])


def screen_size():
    screen = os.environ.get("CONVEYOR_SCREEN", "1280x1024x24").split("x")
    return int(screen[0]), int(screen[1])


def pointer():
    fields = dict(l.split("=", 1) for l in run(["xdotool", "getmouselocation", "--shell"])
                  .stdout.decode().split())
    return int(fields["X"]), int(fields["Y"])


def park_pointer(s=None):
    """Moves the pointer to a corner of the screen off the window: the
    control under it would put its hover help on the help line (and, in
    time, a tooltip on the screen)."""
    width, height = screen_size()
    frames = []
    if s is not None and s.process is not None and s.process.poll() is None:
        for window in x_windows():
            try:
                frames.append(geometry_of(frame_of(window)))
            except (subprocess.CalledProcessError, StopIteration):
                pass  # gone meanwhile
    def off(x, y):
        return not any(fx <= x < fx + fw and fy <= y < fy + fh for fx, fy, fw, fh in frames)
    corners = [(width - 1, height - 1), (0, height - 1), (width - 1, 0), (0, 0)]
    move_pointer(*next((c for c in corners if off(*c)), corners[0]))


def x_windows():
    """The window's (and its boxes') ids on the X display, the main window
    first. Retried: a window closing during the search (the splash) ends
    xdotool with an X error."""
    return poll("the window on the X display", lambda: run(
        ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"]).stdout.decode().split())


def activate_window():
    run(["xdotool", "windowactivate", "--sync", x_windows()[0]])


def under_pointer(s):
    """The smallest showing control under the pointer, said for a failure."""
    x, y = pointer()
    best = None
    for node in walk(s.window):
        try:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if showing(node) and box.x <= x < box.x + box.width and box.y <= y < box.y + box.height:
                if best is None or box.width * box.height < best[0]:
                    best = (box.width * box.height, f"{node.getRoleName()} {node.name!r}")
        except Exception:
            continue
    return f"the pointer at {x},{y}" + (f" over {best[1]}" if best else ", off the window")


def help_line(s):
    return find(s.window, "label", description="Pointing to a graphical element")


def help_line_says(s, what, test):
    """The help line's text once `test` holds for it, the pointer parked
    off the window first."""
    park_pointer(s)
    label = poll("the help line", lambda: help_line(s))
    try:
        return poll(what, lambda: (lambda text: (text,) if test(text) else None)(label.name.strip()))[0]
    except AssertionError:
        raise AssertionError(f"the help line does not say {what}: it says {label.name.strip()!r} "
                             f"({under_pointer(s)})") from None


def focus_of(s):
    """Where the keyboard focus is in the window: something to compare."""
    for node in [s.window, *walk(s.window)]:
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return (node.getRoleName(), node.name, box.x, box.y, box.width, box.height)
    return None


def keys_then_tab(s, keys, until=lambda: False):
    """Presses `keys` in the active window, then Tab, and waits for the
    focus to move: the window handles its keys in order, so whatever the
    keys do has begun once it has. `until` ends the wait early (the keys did
    something that leaves no focus to move)."""
    before = focus_of(s)
    run(["xdotool", "key", keys, "Tab"])
    poll(f"the Tab after {keys} to move the focus from {before}",
         lambda: until() or focus_of(s) != before)


def path_text(node):
    return node.queryText().getText(0, -1)


def item(list_node, name):
    return poll(f"row {name}", lambda: next((c for c in list_node if c is not None and c.name == name), None))


def alert(s):
    return poll("a message box", lambda: find(s.app, "alert") or find(s.app, "dialog", TITLE))


def gone(node):
    try:
        state = node.getState()
        return state.contains(pyatspi.STATE_DEFUNCT) or not state.contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True


def answer(box, button):
    """Presses a button of a message box, returns its text once it has gone."""
    text = " ".join(c.name for c in walk(box) if c.getRoleName() == "label")
    press(poll(f"button {button}", lambda: find(box, "push button", button)))
    poll("the box to close", lambda: gone(box))
    return text


def walk(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from walk(child)


def choose_folder(s, folder):
    dialog = poll("the folder chooser",
                  lambda: find(s.app, "dialog", "Choose a folder for photo storage."))
    field = poll("its folder field", lambda: next(
        (c for c in walk(dialog) if c.getRoleName() == "text" and
         c.getState().contains(pyatspi.STATE_EDITABLE) and c.getState().contains(pyatspi.STATE_SHOWING)), None))
    field.queryEditableText().setTextContents(folder)
    press(find(dialog, "push button", "Choose"))


def wait_batch_end(s, folder=None, count=0, timeout=120):
    """Waits for the window to unlock; a short batch may be over before a
    look at the window finds it locked, so `count` files in `folder` say
    that it ran."""
    if folder is not None:
        poll(f"{count} pictures in {folder}",
             lambda: len([n for n in os.listdir(folder) if n.endswith(".jpg")]) >= count, timeout)
    poll("the batch to end", lambda: enabled(s.button("Close")) and enabled(s.button("Convert")), timeout)


def dimensions(jpeg):
    header = subprocess.run(["djpeg", "-pnm", jpeg], check=True, capture_output=True).stdout[:32]
    fields = header.split()
    return int(fields[1]), int(fields[2])


def test(fn=None, *, start=True, folder=None, holiday=True):
    """A case. `start`: the runner starts its window (else the case does);
    `folder`: where its profile has the browser start, below Pictures;
    `holiday`: it needs the Holiday folder's pictures (they take a while to make)."""
    def add(fn):
        fn.start, fn.folder, fn.holiday = start, folder, holiday
        RESULTS.append(fn)
        return fn
    return add(fn) if fn is not None else add


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class Pictures:
    """The pictures every case starts with, made once (the large ones take
    a while); each case gets its own folders of them."""

    def __init__(self, with_holiday=True):
        self.root = tempfile.mkdtemp(prefix="conveyor-e2e-pictures-")
        self.pictures = os.path.join(self.root, "Pictures")
        self.captures = os.path.join(self.root, "Captures")
        os.makedirs(self.pictures)
        os.makedirs(self.captures)
        examples = os.path.join(ARGS.source, "examples")
        for name in sorted(os.listdir(examples)):
            shutil.copy(os.path.join(examples, name), self.pictures)
        open(os.path.join(self.pictures, "notes.txt"), "w").write("not a picture")
        shutil.copy(os.path.join(examples, "meadow.bmp"), os.path.join(self.captures, "cap0001.bmp"))
        # A second folder: a 1024 x 768 photo, a progressive copy, a broken
        # file, one too wide to take; below it, large photos that make a
        # batch take a while.
        holiday = os.path.join(self.pictures, "Holiday")
        big = os.path.join(holiday, "Big")
        os.makedirs(big)
        if with_holiday:  # else the folders only, empty
            self.make_holiday(holiday, big)

    def make_holiday(self, holiday, big):
        run(["convert", "-size", "1024x768", "plasma:fractal", "-quality", "90",
             os.path.join(holiday, "wide.jpg")])
        run(["convert", "-size", "900x600", "plasma:fractal", "-interlace", "JPEG",
             os.path.join(holiday, "progressive.jpg")])
        open(os.path.join(holiday, "broken.jpg"), "wb").write(b"\xff\xd8\xff\xe0 not really")
        # Wider than ImageMagick's default policy allows: cjpeg from a grey PPM.
        subprocess.run(["cjpeg", "-outfile", os.path.join(holiday, "huge.jpg")],
                       input=b"P6\n16400 64\n255\n" + bytes([128]) * (16400 * 64 * 3),
                       check=True)
        # Today's pictures: a phone's HEIC, a screenshot's PNG with
        # transparency, a WebP; listed only under the last Files Type.
        phone = os.path.join(self.root, "phone.png")
        run(["convert", "-size", "640x400", "plasma:fractal", phone])
        run(["heif-enc", "-q", "80", phone, "-o", os.path.join(holiday, "phone.heic")])
        run(["convert", "-size", "300x200", "gradient:red-blue", "-alpha", "set", "-channel", "A",
             "-evaluate", "set", "40%", "+channel", os.path.join(holiday, "screenshot.png")])
        run(["cwebp", "-quiet", phone, "-o", os.path.join(holiday, "web.webp")])
        # A scanner's two pages, and a camera's raw stored sideways with its
        # full-size preview.
        run(["convert", "-size", "600x400", "plasma:fractal", "(", "+clone", "-negate", ")",
             "-compress", "lzw", os.path.join(holiday, "scan.tif")])
        sensor = os.path.join(self.root, "sensor.ppm")
        run(["convert", phone, "-depth", "8", sensor])
        run(["cjpeg", "-quality", "90", "-outfile", os.path.join(self.root, "sensor.jpg"), sensor])
        run(["python3", os.path.join(ARGS.source, "tests", "data", "raw", "make_dng.py"), sensor,
             os.path.join(holiday, "camera.dng"), "--orientation", "6", "--preview",
             os.path.join(self.root, "sensor.jpg")])
        # AVIF and JPEG XL: a browser's and a camera app's newer formats.
        # (libaom's encoder takes 8-bit samples from a PNG, not ImageMagick's 16.)
        phone8 = os.path.join(self.root, "phone8.png")
        run(["convert", phone, "-depth", "8", phone8])
        run(["heif-enc", "-A", "-q", "70", phone8, "-o", os.path.join(holiday, "phone.avif")])
        subprocess.run(["cjxl", "-d", "1", phone, os.path.join(holiday, "photo.jxl")],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # 28 bytes that claim 8192 x 8192 lossless pixels: refused for the
        # memory they would need, in the preview's own words.
        crafted = os.path.join(self.root, "crafted")
        run(["python3", os.path.join(ARGS.source, "tests", "data", "crafted", "make_crafted.py"),
             crafted])
        shutil.copy(os.path.join(crafted, "lossless-8192.webp"), os.path.join(holiday, "vast.webp"))
        run(["convert", "-size", "4000x3000", "plasma:fractal", "-quality", "92",
             os.path.join(big, "big-0.jpg")])
        # Enough of them that the batch, on every core, outlasts a person's ESC.
        for i in range(1, BIG_PHOTOS):
            os.link(os.path.join(big, "big-0.jpg"), os.path.join(big, f"big-{i:02d}.jpg"))

    def copy_into(self, home):
        # The program only reads the pictures: links are copies enough.
        shutil.copytree(self.pictures, os.path.join(home, "Pictures"), copy_function=link_or_copy)
        shutil.copytree(self.captures, os.path.join(home, "Captures"))

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SoundServer:
    """A private pulseaudio whose only output is a null sink, for all cases."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="conveyor-e2e-pulse-")
        socket = os.path.join(self.runtime, "native")
        script = os.path.join(self.runtime, "default.pa")
        with open(script, "w") as f:
            f.write("load-module module-null-sink sink_name=memo norewinds=1\n"
                    "set-default-sink memo\n"
                    f"load-module module-native-protocol-unix auth-anonymous=1 socket={socket}\n")
        self.process = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--log-level=0", "-F", script],
                                        env=dict(os.environ, XDG_RUNTIME_DIR=self.runtime,
                                                 HOME=self.runtime))
        poll("the sound server", lambda: os.path.exists(socket))
        self.address = "unix:" + socket

    def stop(self):
        self.process.kill()
        self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Home:
    """A user's home of its own: profile, runtime folder and the program's
    process; what all desktops' sessions share."""

    def __init__(self, prefix, env=None):
        self.home = tempfile.mkdtemp(prefix=prefix)
        self.config = os.path.join(self.home, ".config")
        os.makedirs(self.config)
        self.ini = os.path.join(self.config, "conveyor.ini")
        # The instance lock and the work folder live here: nothing of a
        # case before is found by the next.
        self.runtime = os.path.join(self.home, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=self.runtime, **(env or {}))
        self.process = None

    def button(self, name):
        return poll(f"button {name}", lambda: find(self.window, "push button", name))

    def close(self):
        """Ends the window (a terminate, as a logout would) and what it
        started, and waits until the desktop has forgotten them."""
        for picker in find_app("SoundPick"):
            with contextlib.suppress(Exception):
                os.kill(picker.get_process_id(), 9)
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the window did not end on a terminate")
        poll("the accessibility tree to forget the window",
             lambda: not find_app() and not find_app("SoundPick"))
        shutil.rmtree(self.home, ignore_errors=True)


class Session(Home):
    """A home with its own copy of the pictures and a profile that starts the
    browser in Pictures (or `folder` below it); the program started in it."""

    def __init__(self, pictures, sound_server, folder=None):
        super().__init__("conveyor-e2e-", {"PULSE_SERVER": sound_server})
        pictures.copy_into(self.home)
        self.pictures = os.path.join(self.home, "Pictures")
        self.captures = os.path.join(self.home, "Captures")
        self.holiday = os.path.join(self.pictures, "Holiday")
        self.big = os.path.join(self.holiday, "Big")
        start_in = os.path.join(self.pictures, folder) if folder else self.pictures
        with open(self.ini, "w") as f:
            f.write(f"[Upload]\nPathSelect={start_in}\nFileTypeIndex=0\n"
                    f"[Capture]\nPathCapture={self.captures}\n")

    def start(self):
        park_pointer()  # where no window is yet: the window may open under it
        self.process = subprocess.Popen([ARGS.program], env=self.env)
        # `conveyor` becomes `conveyor-window` in the same process.
        self.app = poll("the application in the accessibility tree",
                        lambda: (find_app(pid=self.process.pid) or [None])[0])
        self.window = poll("the main window", lambda: find(self.app, "filler", TITLE))
        self.names = poll("the File Name list", lambda: find(self.window, "list", "File Name"))
        poll("the first listing", lambda: len(items(self.names)) > 0)
        self.selected = find(self.window, "list", "Selected Files List")
        park_pointer(self)


@test
def second_start_brings_the_first_to_the_front(s):
    run(["xdotool", "windowminimize", "--sync", x_windows()[0]])
    second = subprocess.run([ARGS.program], env=s.env, timeout=20)
    assert second.returncode == 0, second.returncode
    poll("the first window active again", lambda: subprocess.run(
        ["xdotool", "getactivewindow", "getwindowname"], env=s.env, capture_output=True,
        text=True).stdout.strip() == "KORVI Image Conveyor")
    assert len(find_app()) == 1, "a second window appeared"
    assert s.process.poll() is None, "the first instance ended"


def build_the_list(s):
    """sunset.jpg added, then all: meadow.bmp, sunset.jpg, tower.jpg, the last at the automatic size."""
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


@test
def convert_page_lists_pictures_and_builds_the_list(s):
    assert items(s.names) == ["meadow.bmp", "sunset.jpg", "tower.jpg"], items(s.names)
    folders = find(s.window, "list", "Folder")
    assert items(folders) == ["..", "Holiday"], items(folders)
    help_line_says(s, "the product's name", lambda text: text == TITLE)
    build_the_list(s)
    screenshot("convert-page")


@test
def escape_while_idle_does_nothing(s):
    activate_window()
    # The Tab after it is handled after it: once the focus has moved, ESC has had its effect.
    keys_then_tab(s, "Escape", until=lambda: s.process.poll() is not None or find(s.app, "alert"))
    assert s.process.poll() is None, "ESC closed the window"
    assert showing(s.window), "ESC hid the window"
    assert find(s.app, "alert") is None, "ESC asked something while idle"


@test
def capture_page_shows_its_folder_and_back(s):
    with given("the list of three pictures"):
        build_the_list(s)
    press(find(s.window, "page tab", "Screen Capture"))
    poll("the capture page", lambda: showing(s.button("Start capture")))
    poll("the captures listed", lambda: items(s.names) == ["cap0001.bmp"])
    assert not showing(s.selected), "the Selected Files List is still shown"
    path = find(s.window, "text", "Path")
    assert path_text(path) == s.captures, path_text(path)
    screenshot("capture-page")
    press(find(s.window, "page tab", "Convert to the DCF file"))
    poll("the convert page", lambda: showing(s.selected) and len(items(s.names)) == 3)
    assert items(s.selected)[2] == "[A] tower.jpg", "the list lost its entries"
    # A path typed into the field, from home, and Enter: that folder is listed.
    poll("the path field showing the pictures", lambda: path_text(path) == s.pictures)
    click(path)
    poll("the path field's focus", lambda: path.getState().contains(pyatspi.STATE_FOCUSED))
    run(["xdotool", "key", "ctrl+a"])
    run(["xdotool", "type", "--delay", "20", "~/Pictures/Holiday/Big/.."])
    screenshot("path-typed")
    run(["xdotool", "key", "Escape", "Return"])  # the completion's pop-up first, then Enter
    poll("the Holiday folder from its typed path",
         lambda: items(s.names) == ["broken.jpg", "huge.jpg", "progressive.jpg", "wide.jpg"])
    assert path_text(path) == s.holiday, path_text(path)
    # A wrong one is said and stays typed.
    run(["xdotool", "key", "ctrl+a"])
    run(["xdotool", "type", "--delay", "20", "/no/such/place"])
    run(["xdotool", "key", "Escape", "Return"])
    said = help_line_says(s, "that there is no such folder", lambda t: "/no/such/place" in t)
    assert said == "There is no folder /no/such/place.", said
    assert path_text(path) == "/no/such/place", path_text(path)
    screenshot("path-wrong")


def open_holiday(s):
    click(item(find(s.window, "list", "Folder"), "Holiday"), double=True)
    poll("the Holiday folder",
         lambda: items(s.names) == ["broken.jpg", "huge.jpg", "progressive.jpg", "wide.jpg"])


def open_big(s):
    """From the Holiday folder."""
    click(item(find(s.window, "list", "Folder"), "Big"), double=True)
    poll("the big photos", lambda: len(items(s.names)) == BIG_PHOTOS)


def convert_into(s, name):
    """Presses Convert and picks a new folder `name` in the chooser."""
    card = os.path.join(s.home, name)
    os.makedirs(card)
    press(s.button("Convert"))
    choose_folder(s, card)
    return card


@test
def converts_the_list_into_a_chosen_folder(s):
    with given("the list of three pictures"):
        build_the_list(s)
    card = convert_into(s, "Card")
    wait_batch_end(s, card, 3)
    names = sorted(os.listdir(card))
    assert names == ["Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg"], names
    # List order and sizes: each picture decodes to the same pixels as the
    # command line's conversion of the same source at the same size.
    reference = os.path.join(s.home, "reference")
    for n, (source, size) in enumerate([("meadow.bmp", "640x480"), ("sunset.jpg", "640x480"),
                                        ("tower.jpg", "auto")], start=1):
        folder = os.path.join(reference, str(n))
        os.makedirs(folder)
        run([ARGS.program, "convert", "--to", folder, "--size", size, os.path.join(s.pictures, source)],
            env=s.env)
        ours = os.path.join(card, f"Krvi{n:04d}.jpg")
        theirs = os.path.join(folder, "Krvi0001.jpg")
        assert dimensions(ours) == dimensions(theirs), (ours, dimensions(ours), dimensions(theirs))
        assert run(["djpeg", "-pnm", ours]).stdout == run(["djpeg", "-pnm", theirs]).stdout, ours
        check = subprocess.run(["exiftool", "-validate", "-warning", "-a", "-s", ours],
                               capture_output=True, text=True)
        assert check.returncode == 0 and "Error" not in check.stdout, check.stdout
    # The same rows, each marked with the camera file it became.
    assert items(s.selected) == ["[V] meadow.bmp   \u2192 Krvi0001.jpg", "[V] sunset.jpg   \u2192 Krvi0002.jpg",
                                 "[A] tower.jpg   \u2192 Krvi0003.jpg"], items(s.selected)
    summary = "3 of 3 pictures converted into " + card + "."
    help_line_says(s, repr(summary), lambda text: text == summary)
    screenshot("batch-summary")


@test
def preview_shows_the_stored_size_and_refuses_a_broken_file(s):
    assert not items(s.selected), items(s.selected)
    open_holiday(s)
    preview = find(s.window, "check box", "Preview(H):")
    assert preview.getState().contains(pyatspi.STATE_CHECKED), "the preview starts switched on"
    size = find(s.window, "label", description="This shows the original size")
    click(item(s.names, "wide.jpg"))
    poll("the size under the preview", lambda: size.name == "1024 X 768" and showing(size))
    screenshot("preview")
    click(item(s.names, "progressive.jpg"))  # shown as any other
    poll("the progressive one's size", lambda: size.name == "900 X 600" and showing(size))
    click(item(s.names, "broken.jpg"))
    # Said in the frame, not in a box: arrowing on is never held up.
    reason = poll("the reason in the frame",
                  lambda: find(s.window, "label", description="Why the picture is not shown"))
    poll("the reason shown", lambda: showing(reason) and "Bitmap file load error." in reason.name)
    assert "cut short or corrupt" in reason.name or "not a picture this program can read" in reason.name, reason.name
    assert not find(s.app, "alert"), "no box for a picture that cannot be previewed"
    poll("the size gone", lambda: not showing(size))
    screenshot("preview-refused")


@test(folder="Holiday/Big")
def the_file_names_work_from_the_keyboard_alone_while_previews_load(s):
    # Each Down starts a large photo's preview; the keys after it still go
    # to the File Name list, and Enter adds the name the caret is on.
    preview = find(s.window, "check box", "Preview(H):")
    assert preview.getState().contains(pyatspi.STATE_CHECKED), "the preview starts switched on"
    activate_window()
    run(["xdotool", "key", "alt+n"])  # the label's letter: the focus to the names
    poll("the File Name list focused", lambda: s.names.getState().contains(pyatspi.STATE_FOCUSED))
    run(["xdotool", "key", "Down", "Down"])
    size = find(s.window, "label", description="This shows the original size")
    poll("the photo's size under the preview", lambda: size.name == "4000 X 3000" and showing(size))
    assert s.names.getState().contains(pyatspi.STATE_FOCUSED), focus_of(s)
    screenshot("keyboard-names")
    run(["xdotool", "key", "Return"])
    poll("the third photo added", lambda: len(items(s.selected)) == 1)
    assert items(s.selected)[0].endswith("big-02.jpg"), items(s.selected)
    assert s.names.getState().contains(pyatspi.STATE_FOCUSED), focus_of(s)
    screenshot("keyboard-names-added")


def choose_files_type(s, name, shot=None):
    # A drop-down list is named by the entry it shows.
    types = next(c for c in walk(s.window) if c.getRoleName() == "combo box"
                 and (c.name.startswith("BitMap Files(") or c.name.startswith("Pictures(")))
    if types.name != name:
        click(types)
        entry = poll(name, lambda: next((c for c in walk(s.app) if c.name == name
                                         and c.getRoleName() != "combo box" and showing(c)), None))
        if shot:
            # The open list shows each name whole, though the box is narrower.
            box = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            assert box.width >= types.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width, box
            screenshot(shot)
        click(entry)
        poll(name + " chosen", lambda: types.name == name)


@test(folder="Holiday")
def todays_pictures_are_listed_and_previewed(s):
    pictures = ("Pictures(*.jpg;*.jpeg;*.bmp;*.png;*.heic;*.heif;*.webp;*.avif;*.jxl;*.tif;*.tiff;"
                "*.dng;*.cr2;*.cr3;*.nef;*.nrw;*.arw;*.raf;*.orf;*.rw2;*.pef;*.srw)")
    choose_files_type(s, pictures, "files-type-list")
    poll("today's pictures listed", lambda: items(s.names) == [
        "broken.jpg", "camera.dng", "huge.jpg", "phone.avif", "phone.heic", "photo.jxl",
        "progressive.jpg", "scan.tif",
        "screenshot.png", "vast.webp", "web.webp", "wide.jpg"])
    size = find(s.window, "label", description="This shows the original size")
    # Each kind previewed at its size; the first of a TIFF's pages said as
    # such; a raw turned as it is seen.
    for name, shown, what, shot in [
            ("phone.heic", "640 X 400", "the HEIC's size", "preview-heic"),
            ("phone.avif", "640 X 400", "the AVIF's size", "preview-avif"),
            ("photo.jxl", "640 X 400", "the JPEG XL's size", "preview-jxl"),
            ("screenshot.png", "300 X 200", "the PNG's size", "preview-png"),
            ("scan.tif", "600 X 400  (page 1 of 2)", "the TIFF's size and pages", "preview-tiff"),
            ("camera.dng", "400 X 640", "the raw's size, turned", "preview-raw")]:
        click(item(s.names, name))
        poll(what, lambda: size.name == shown and showing(size))
        screenshot(shot)
    click(item(s.names, "vast.webp"))
    reason = poll("the reason in the frame",
                  lambda: find(s.window, "label", description="Why the picture is not shown"))
    poll("the memory it would need said",
         lambda: showing(reason) and "would need" in reason.name and "MiB of memory" in reason.name)
    assert not find(s.app, "alert"), "no box for a picture that cannot be previewed"
    screenshot("preview-too-much-memory")
    choose_files_type(s, "BitMap Files(*.jpg;*.bmp)")
    poll("back to JPEG and BMP", lambda: "phone.heic" not in items(s.names))


@test(folder="Holiday")
def a_question_answered_ok_goes_on_and_cancel_stops(s):
    press(s.button("Add all"))
    poll("four rows", lambda: len(items(s.selected)) == 4)
    go_on, stop = "Go on with the next picture", "Stop and remove this batch's pictures"
    for answer_with, folder_name, expect in ((go_on, "CardOk", ["Krvi0001.jpg", "Krvi0002.jpg"]),
                                            (stop, "CardCancel", [])):
        card = convert_into(s, folder_name)
        if answer_with == stop:  # what the first batch kept is skipped
            text = answer(alert(s), SKIP)
            assert "2 of these pictures were converted already (into " in text, text
            assert "This batch goes into " + card in text, text
        text = answer(alert(s), answer_with)  # broken.jpg, the first row
        assert "The convert file can not be created." in text and "broken.jpg" in text, text
        assert "cut short or corrupt" in text or "not a picture this program can read" in text, text
        if answer_with == go_on:
            text = answer(alert(s), go_on)  # huge.jpg; progressive.jpg converts
            assert "huge.jpg" in text and "It is 16400 x 64 pixels" in text, text
        wait_batch_end(s)
        assert sorted(os.listdir(card)) == expect, (answer_with, os.listdir(card))
        if answer_with == go_on:
            summary = help_line_says(s, "the summary",
                                     lambda text: text.startswith("2 of 4 pictures converted into"))
            assert "2 not converted: broken.jpg, huge.jpg" in summary, summary


@test
def a_kill_while_a_question_waits_ends_cleanly(s):
    with given("the Holiday folder browsed to, its four pictures listed"):
        open_holiday(s)
        press(s.button("Add all"))
        poll("four rows", lambda: len(items(s.selected)) == 4)
    card = convert_into(s, "CardKilled")
    alert(s)
    s.process.terminate()
    assert s.process.wait(timeout=20) == 0
    assert os.listdir(card) == [], os.listdir(card)
    s.start()  # back where the kill left it
    poll("the Holiday folder", lambda: items(s.names) == ["broken.jpg", "huge.jpg", "progressive.jpg", "wide.jpg"])


GO_ON = "Go on converting"
REMOVE = "Stop and remove this batch's pictures"
KEEP = "Stop and keep the pictures converted so far"
SKIP, AGAIN = "Skip them", "Convert them again"


@test(folder="Holiday")
def escape_during_a_long_batch(s):
    """ESC's three answers: going on converts everything, a stop that
    removes leaves nothing, a stop that keeps leaves what was written and
    says which files those are."""
    if enabled(s.button("Remove all")):
        press(s.button("Remove all"))
    open_big(s)
    press(s.button("Add all"))
    poll("a row for each", lambda: len(items(s.selected)) == BIG_PHOTOS)
    # At the automatic size each picture takes a while longer.
    automatic = find(s.window, "radio button", "Automatic(A)")
    press(automatic)
    poll("the automatic size", lambda: automatic.getState().contains(pyatspi.STATE_CHECKED))
    # Found once: walking a tree of many rows takes longer than the batch.
    line = poll("the help line", lambda: help_line(s))
    close = s.button("Close")
    park_pointer(s)
    screenshot("status-idle")
    for reply, name in ((GO_ON, "CardGoOn"), (REMOVE, "CardRemove"), (KEEP, "CardKeep")):
        card = convert_into(s, name)
        if reply != GO_ON:  # the first batch's rows are marked: all of them again
            answer(alert(s), AGAIN)
        poll("the batch under way", lambda: not enabled(close))
        if reply == GO_ON:
            park_pointer(s)
            poll("the help line to say the picture being converted",
                 lambda: line.name.strip().startswith("Converting picture"))
            screenshot("batch")
            poll("a third of the batch written",
                 lambda: len(os.listdir(card)) >= BIG_PHOTOS // 3, 60)
            screenshot("batch-progress")  # the bar a third full beside the help line
        if reply == KEEP:  # something to keep
            poll("a picture written", lambda: any(n.endswith(".jpg") for n in os.listdir(card)), 60)
        activate_window()
        run(["xdotool", "key", "Escape"])
        box = alert(s)
        buttons = [c.name for c in walk(box) if c.getRoleName() == "push button"]
        assert buttons == [REMOVE, KEEP, GO_ON], buttons
        if reply == KEEP:
            screenshot("stop-question")
        text = answer(box, reply)
        assert "ESC key was pressed! Stop uploading ?" in text, text
        if reply == GO_ON:
            # Closing the window asks its own question, with the same answers.
            activate_window()
            run(["xdotool", "key", "alt+F4"])
            box = alert(s)
            buttons = [c.name for c in walk(box) if c.getRoleName() == "push button"]
            assert buttons == [REMOVE, KEEP, GO_ON], buttons
            screenshot("close-question")
            text = answer(box, GO_ON)
            assert "Close the window and stop converting?" in text, text
        wait_batch_end(s)
        found = sorted(n for n in os.listdir(card) if n.endswith(".jpg"))
        assert not [n for n in os.listdir(card) if not n.startswith("Krvi")], os.listdir(card)
        if reply == GO_ON:
            assert len(found) == BIG_PHOTOS, (reply, found)
        elif reply == REMOVE:
            assert found == [], (reply, found)
        else:
            assert 0 < len(found) < BIG_PHOTOS, (reply, found)
            park_pointer(s)
            summary = poll("the help line to say what was kept",
                           lambda: line.name.strip() if line.name.strip().startswith("Stopped, keeping") else None)
            assert f" {len(found)} picture" in summary and f"(of {BIG_PHOTOS}) in {card}: " in summary, summary
            for kept in found[:5]:
                assert kept in summary, (kept, summary)
            screenshot("stop-kept-summary")


@test(folder="Holiday/Big")
def a_stopped_batch_marks_its_rows_and_skip_converts_the_rest(s):
    """A batch stopped keeping its pictures marks the rows it converted;
    Convert then asks about them once, and Skip converts only the rest, so
    each picture is on the card once. Ctrl+Z brings back a cleared list
    with its marks."""
    press(s.button("Add all"))
    poll("a row for each", lambda: len(items(s.selected)) == BIG_PHOTOS)
    close = s.button("Close")
    card = convert_into(s, "CardMarks")
    poll("the batch under way", lambda: not enabled(close))
    poll("a picture written", lambda: any(n.endswith(".jpg") for n in os.listdir(card)), 60)
    activate_window()
    run(["xdotool", "key", "Escape"])
    answer(alert(s), KEEP)
    wait_batch_end(s)
    kept = sorted(n for n in os.listdir(card) if n.endswith(".jpg"))
    assert 0 < len(kept) < BIG_PHOTOS, kept
    rows = items(s.selected)
    marked = [r for r in rows if "\u2192" in r]
    # The first rows, in order, each with its own camera file.
    assert marked == rows[:len(marked)], marked[:5]
    assert [r.split("\u2192 ")[1] for r in marked] == kept, (marked[:5], kept[:5])
    park_pointer(s)
    screenshot("marked-list")

    press(s.button("Convert"))
    choose_folder(s, card)
    box = alert(s)
    buttons = [c.name for c in walk(box) if c.getRoleName() == "push button"]
    assert buttons == [SKIP, AGAIN, "Cancel"], buttons
    screenshot("convert-again-question")
    text = answer(box, SKIP)
    assert (f"{len(kept)} of these pictures were converted already (into {card}). "
            "Convert them again, or skip them?") in text, text
    wait_batch_end(s, card, BIG_PHOTOS)
    found = sorted(n for n in os.listdir(card) if n.endswith(".jpg"))
    assert len(found) == BIG_PHOTOS, (len(found), BIG_PHOTOS)  # none twice
    rest = BIG_PHOTOS - len(kept)
    summary = help_line_says(s, "the summary", lambda text: text.startswith(f"{rest} of {rest} pictures"))
    assert card in summary, summary
    rows = items(s.selected)
    assert all("\u2192" in r for r in rows), [r for r in rows if "\u2192" not in r][:5]
    assert sorted(r.split("\u2192 ")[1] for r in rows) == found

    press(s.button("Remove all"))
    poll("the list empty", lambda: not items(s.selected))
    activate_window()
    run(["xdotool", "key", "ctrl+z"])
    poll("the rows back", lambda: len(items(s.selected)) == BIG_PHOTOS)
    assert items(s.selected) == rows, "the rows came back otherwise"


@test(folder="Holiday/Big", start=False)
def a_lost_x_connection_rolls_the_batch_back(s):
    """The window on an X server of its own, killed in the middle of a
    batch: the process ends saying so, and the batch is rolled back as on a
    terminate."""
    display = next(n for n in range(161, 240)
                   if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"))
    xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                             "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        poll("the second X server", lambda: subprocess.run(
            ["xdpyinfo", "-display", f":{display}"], capture_output=True).returncode == 0)
        s.env["DISPLAY"] = f":{display}"
        errors = open(os.path.join(s.home, "stderr.txt"), "w+")
        s.process = subprocess.Popen([ARGS.program], env=s.env, stderr=errors)
        s.app = poll("the application in the accessibility tree",
                     lambda: (find_app(pid=s.process.pid) or [None])[0], 20)
        s.window = poll("the main window", lambda: find(s.app, "filler", TITLE))
        s.names = poll("the File Name list", lambda: find(s.window, "list", "File Name"))
        poll("the big photos", lambda: len(items(s.names)) == BIG_PHOTOS)
        s.selected = find(s.window, "list", "Selected Files List")
        press(s.button("Add all"))
        poll("a row for each", lambda: len(items(s.selected)) == BIG_PHOTOS)
        card = convert_into(s, "CardLost")
        poll("a picture written", lambda: any(n.endswith(".jpg") for n in os.listdir(card)), 60)
        xvfb.kill()
        xvfb.wait()
        status = s.process.wait(timeout=60)
        errors.seek(0)
        said = errors.read()
        print(said, end="", flush=True)
        assert status != 0, status
        assert "The X11 connection broke" in said, said
        assert "the batch was stopped and rolled back" in said, said
        assert os.listdir(card) == [], sorted(os.listdir(card))
    finally:
        if xvfb.poll() is None:
            xvfb.kill()
            xvfb.wait()


@test(folder="Holiday/Big")
def a_full_card_is_asked_about_once(s):
    """The big photos onto a card that holds a few of them."""
    with given("the big photos listed"):
        press(s.button("Add all"))
        poll("a row for each", lambda: len(items(s.selected)) == BIG_PHOTOS)
    card = os.path.join(s.home, "SmallCard")
    os.makedirs(card)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1200k", "tmpfs", card],
                             capture_output=True)
    if mounted.returncode != 0:
        print("SKIP a_full_card_is_asked_about_once: cannot mount a tmpfs here", flush=True)
        return
    try:
        press(s.button("Convert"))
        choose_folder(s, card)
        box = alert(s)
        text = " ".join(c.name for c in walk(box) if c.getRoleName() == "label")
        assert "pictures fit" in text and f"of {BIG_PHOTOS} pictures" in text, text
        screenshot("card-full")
        answer(box, "Keep them and stop")
        wait_batch_end(s)
        kept = [n for n in os.listdir(card) if n.endswith(".jpg")]
        assert 0 < len(kept) < BIG_PHOTOS, kept
        assert not find(s.app, "alert"), "asked again after the answer"
        help_line_says(s, "how many were converted",
                       lambda text: text.startswith(f"{len(kept)} of {BIG_PHOTOS} pictures converted"))
    finally:
        subprocess.run(["umount", "-l", card], capture_output=True)


@test(folder="Holiday/Big")
def a_card_pulled_mid_batch_is_said_once(s):
    """The card's folder goes away after the first picture: one box, the batch ends."""
    with given("the big photos listed"):
        press(s.button("Add all"))
        poll("a row for each", lambda: len(items(s.selected)) == BIG_PHOTOS)
    card = convert_into(s, "PulledCard")
    poll("the first picture on the card",
         lambda: any(n.endswith(".jpg") for n in os.listdir(card)))
    # The batch goes on writing into it meanwhile: removed until it is gone.
    while os.path.exists(card):
        shutil.rmtree(card, ignore_errors=True)
    box = alert(s)
    text = " ".join(c.name for c in walk(box) if c.getRoleName() == "label")
    assert f"The destination {card} cannot be reached any more: the card may have been removed" \
        in text, text
    assert not find(box, "push button", "Go on with the next picture"), text
    screenshot("card-pulled")
    answer(box, "OK")
    wait_batch_end(s)
    assert not find(s.app, "alert"), "asked again after the card was gone"
    help_line_says(s, "that the destination went away",
                   lambda text: "not tried (the destination could not be reached any more)" in text)


@test(start=False, holiday=False)
def a_card_by_name_gets_its_camera_folder_and_its_eject_said(s):
    """A card in a USB reader, known from the mount table (no UDisks2 on
    this desktop): the Drive list names it, Convert onto its top offers its
    camera folder, and Eject the card says that ejecting needs UDisks2."""
    card = os.path.join(s.home, "CAMERA")
    os.makedirs(card)
    disk = os.path.join(s.home, "sys", "devices", "usb1", "1-1", "host0", "block", "sdb")
    os.makedirs(os.path.join(disk, "sdb1"))
    for name, text in (("removable", "1\n"), ("sdb1/partition", "1\n"), ("sdb1/size", "3711000\n")):
        open(os.path.join(disk, name), "w").write(text)
    os.makedirs(os.path.join(s.home, "sys", "dev", "block"))
    os.symlink(os.path.join(disk, "sdb1"), os.path.join(s.home, "sys", "dev", "block", "8:17"))
    os.makedirs(os.path.join(s.home, "dev", "disk", "by-label"))
    os.symlink("../../sdb1", os.path.join(s.home, "dev", "disk", "by-label", "CAMERA"))
    with open(os.path.join(s.home, "mountinfo"), "w") as f:
        f.write(f"90 22 8:17 / {card} rw shared:60 - vfat /dev/sdb1 rw\n")
    s.env.update(CONVEYOR_MOUNTINFO=os.path.join(s.home, "mountinfo"),
                 CONVEYOR_SYSFS=os.path.join(s.home, "sys"), CONVEYOR_DEVFS=os.path.join(s.home, "dev"),
                 DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(s.home, "no-system-bus"))
    s.start()
    # A drop-down list is named by the entry it shows: the home's drive, "/".
    drives = poll("the Drive list", lambda: next(
        (c for c in walk(s.window) if c.getRoleName() == "combo box" and c.name == "/"), None))
    click(drives)
    poll("the card by its name", lambda: next(
        (c for c in walk(s.app) if c.name == "CAMERA (USB, 1.9 GB)" and c.getRoleName() != "combo box"
         and showing(c)), None))
    assert not any(c.name == card for c in walk(s.app)), "the card shown by its path"
    screenshot("card-drive-list")
    run(["xdotool", "key", "Escape"])
    with given("two pictures listed"):
        press(s.button("Add all"))
        poll("three rows", lambda: len(items(s.selected)) == 3)
    press(s.button("Convert"))
    choose_folder(s, card)
    box = alert(s)
    screenshot("card-camera-folder-question")
    text = answer(box, "Write into DCIM/100KORVI")
    assert "is the card CAMERA (USB, 1.9 GB)" in text and "a new camera folder (made now)" in text, text
    folder = os.path.join(card, "DCIM", "100KORVI")
    wait_batch_end(s)
    assert sorted(os.listdir(folder)) == ["Krvi0001.jpg", "Krvi0002.jpg", "Krvi0003.jpg"], os.listdir(card)
    assert sorted(os.listdir(card)) == ["DCIM"], os.listdir(card)
    eject = s.button("Eject the card CAMERA (USB, 1.9 GB)")
    screenshot("card-eject-offered")
    press(eject)
    help_line_says(s, "that ejecting needs UDisks2", lambda text: "ejecting needs UDisks2" in text)
    poll("Eject no longer offered", lambda: not showing(eject))
    screenshot("card-eject-said")


@test(folder="Holiday")
def closing_writes_the_settings(s):
    with given("the big photos browsed to and one converted"):
        open_big(s)
        select_rows(s.names, [0])
        poll("'Add selected' enabled", lambda: enabled(s.button("Add selected")))
        press(s.button("Add selected"))
        poll("one row", lambda: len(items(s.selected)) == 1)
        card = convert_into(s, "Card")
        wait_batch_end(s, card, 1)
    press(s.button("Close"))
    assert s.process.wait(timeout=10) == 0
    profile = read_profile(s.ini)
    assert profile["Upload"]["PathSelect"] == s.big, dict(profile["Upload"])
    # The last folder converted into.
    assert profile["Upload"]["PathSave"] == card + "/", dict(profile["Upload"])
    assert profile["Upload"]["CehckSeve"] == "1"
    assert profile["Capture"]["PathCapture"] == s.captures
    assert "PathTempLog" in profile["Upload"]


def read_profile(path):
    profile = configparser.ConfigParser(interpolation=None)
    profile.optionxform = str
    profile.read(path)
    return profile


@test(folder="Holiday")
def settings_come_back_and_a_kill_still_writes_them(s):
    with given("the big photos browsed to and the window closed"):
        open_big(s)
        press(s.button("Close"))
        assert s.process.wait(timeout=10) == 0
    before = read_profile(s.ini)["Upload"]["JpegSize"]
    s.start()  # the same home: the profile written at the last close
    poll("the folder kept from last time", lambda: len(items(s.names)) == BIG_PHOTOS)
    # Whatever size was kept, change it to the other one.
    wanted, button = ((str(0x064004B0), "Automatic(A)") if before == str(0x028001E0)
                      else (str(0x028001E0), "640 X 480(V)"))
    radio = find(s.window, "radio button", button)
    press(radio)
    poll("the size changed", lambda: radio.getState().contains(pyatspi.STATE_CHECKED))
    s.process.terminate()  # as a closed terminal or a logout would
    assert s.process.wait(timeout=10) == 0
    assert read_profile(s.ini)["Upload"]["JpegSize"] == wanted


def choose_file(dialog, name):
    """Clicks the file's row in SoundPick's dialog until it is selected (the
    dialog may still be settling into its place when it is first found);
    the file view's rows, whatever role the view gives them."""
    for _ in range(10):
        cell = poll(f"entry {name}", lambda: next((c for c in walk(dialog) if c.name == name), None))
        click(cell)
        try:
            poll(f"{name} selected", lambda: cell.getState().contains(pyatspi.STATE_SELECTED), 1.0)
            return
        except AssertionError:
            continue
    raise AssertionError(f"{name} could not be selected")


@test
def a_sound_memo_is_picked_heard_and_converted(s):
    # Memos beside the pictures, wherever the browser stands.
    for folder in (s.pictures, s.holiday, s.big):
        run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned",
             os.path.join(folder, "chime.wav"), "synth", "3", "sine", "500", "vol", "0.5"])
        run(["sox", "-n", "-r", "8000", "-c", "1", "-e", "ima-adpcm",
             os.path.join(folder, "adpcm.wav"), "synth", "1", "sine", "300"])
    assert not items(s.selected), items(s.selected)
    select_rows(s.names, [0])
    poll("'Add selected' enabled", lambda: enabled(s.button("Add selected")))
    press(s.button("Add selected"))
    poll("one row", lambda: len(items(s.selected)) == 1)
    select_rows(s.selected, [0])
    poll("'Select Sound' enabled", lambda: enabled(s.button("Select Sound")))
    asked = time.monotonic()
    press(s.button("Select Sound"))

    picker = poll("SoundPick", lambda: (find_app("SoundPick") or [None])[0])
    dialog = poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))
    print(f"  SoundPick's dialog found {time.monotonic() - asked:.2f} s after Select Sound "
          "(an upper bound: the accessibility tree is polled)", flush=True)
    play = poll("its Play button", lambda: find(dialog, "push button", "Play Sound"))
    assert not enabled(play), "Play Sound before a file is chosen"
    assert not enabled(s.button("Convert")), "the window stays locked while SoundPick is open"
    def choose(name):
        choose_file(dialog, name)

    choose("adpcm.wav")
    press(poll("Open enabled", lambda: (lambda b: b if enabled(b) else None)(find(dialog, "push button", "Open"))))
    box = poll("the refusal", lambda: find(picker, "alert") or find(picker, "dialog", "KORVI Image Conveyor"))
    screenshot("soundpick-refusal")
    refusal = answer(box, "OK")
    assert "This sound file format is not supported." in refusal, refusal
    assert "its samples are IMA ADPCM, not plain PCM" in refusal, refusal
    choose("chime.wav")
    poll("Play Sound enabled", lambda: enabled(play))
    press(play)
    stop = poll("the Stop button", lambda: find(dialog, "push button", "Stop"))
    assert not enabled(find(dialog, "push button", "Cancel")), "Cancel enabled while playing"
    screenshot("soundpick-playing")
    poll("the end of the sound", lambda: find(dialog, "push button", "Play Sound"), timeout=15)
    press(find(dialog, "push button", "Open"))
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)

    poll("the window unlocked", lambda: enabled(s.button("Convert")))
    poll("the memo attached", lambda: enabled(s.button("Play Sound")) and enabled(s.button("Delete Sound")))
    # Heard from the window: the list has the focus after a click on its row.
    click(item(s.selected, items(s.selected)[0]))
    press(s.button("Play Sound"))
    poll("the button to read Stop", lambda: find(s.window, "push button", "Stop"))
    poll("the end of the memo", lambda: find(s.window, "push button", "Play Sound"), timeout=15)
    card = convert_into(s, "WithMemo")
    wait_batch_end(s, card, 1)
    poll("the camera sound file", lambda: os.path.exists(os.path.join(card, "Krvi0001.wav")))
    screenshot("memo-attached")

    # SoundPick killed while its dialog is open: a cancel, the memo stays.
    select_rows(s.selected, [0])
    poll("'Select Sound' enabled", lambda: enabled(s.button("Select Sound")))
    press(s.button("Select Sound"))
    picker = poll("SoundPick again", lambda: (find_app("SoundPick") or [None])[0])
    poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))
    os.kill(picker.get_process_id(), 9)
    poll("the window unlocked", lambda: enabled(s.button("Convert")))
    poll("the memo still there", lambda: enabled(s.button("Delete Sound")))


def the_dialog_shows(dialog, name):
    return next((c for c in walk(dialog) if c.name == name and showing(c)), None)


@test
def soundpick_takes_typed_keys_and_opens_on_the_memos_folder(s):
    # Memos in a folder of their own, away from the pictures.
    memos = os.path.join(s.home, "Memos")
    os.makedirs(memos)
    for name, tone in (("bell.wav", "700"), ("gong.wav", "200")):
        run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned",
             os.path.join(memos, name), "synth", "1", "sine", tone])
    select_rows(s.names, [0, 1])
    poll("'Add selected' enabled", lambda: enabled(s.button("Add selected")))
    press(s.button("Add selected"))
    poll("two rows", lambda: len(items(s.selected)) == 2)

    def ask(row):
        select_rows(s.selected, [row])
        poll("'Select Sound' enabled", lambda: enabled(s.button("Select Sound")))
        click(s.button("Select Sound"))  # a person's click: the window had the keys
        picker = poll("SoundPick", lambda: (find_app("SoundPick") or [None])[0])
        return picker, poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))

    # No memo yet and none picked before: the window's folder. Keys typed
    # at once, no click, go to the dialog's name field.
    picker, dialog = ask(0)
    poll("the window's folder", lambda: the_dialog_shows(dialog, "notes.txt") is None
         and the_dialog_shows(dialog, "Holiday"))
    poll("the dialog active", lambda: dialog.getState().contains(pyatspi.STATE_ACTIVE))
    run(["xdotool", "type", "--delay", "20", os.path.join(memos, "bell")])
    run(["xdotool", "key", "Return"])
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)
    poll("the memo attached", lambda: enabled(s.button("Delete Sound")))

    # The row with a memo: its folder.
    picker, dialog = ask(0)
    poll("the memo's folder", lambda: the_dialog_shows(dialog, "gong.wav"))
    screenshot("soundpick-on-the-memos-folder")
    run(["xdotool", "key", "Escape"])  # the keys are the dialog's
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)

    # Another row, no memo: where the last one was picked from.
    picker, dialog = ask(1)
    poll("the last folder", lambda: the_dialog_shows(dialog, "gong.wav"))
    run(["xdotool", "type", "--delay", "20", "gong.wav"])
    run(["xdotool", "key", "Return"])
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)
    poll("the window unlocked", lambda: enabled(s.button("Convert")))
    s.process.terminate()
    assert s.process.wait(timeout=10) == 0
    assert read_profile(s.ini)["Upload"]["SoundFolder"] == memos


@test
def the_capture_area_is_chosen_on_the_page(s):
    open_capture_page(s)
    areas = poll("the capture area", lambda: find(s.window, "combo box",
                                                  description="Choose what each hot key"))
    assert areas.name == "Whole screen", areas.name
    click(areas)
    click(poll("the Active window row", lambda: next(
        (c for c in walk(s.app) if c.name == "Active window" and c.getRoleName() != "combo box"
         and showing(c)), None)))
    poll("Active window chosen", lambda: areas.name == "Active window")
    park_pointer(s)
    screenshot("capture-page-with-the-area")
    s.process.terminate()
    assert s.process.wait(timeout=10) == 0
    assert read_profile(s.ini)["Capture"]["CaptureArea"] == "1"


@test(start=False, holiday=False)
def with_no_sound_server_play_says_so_and_a_24_bit_memo_is_taken(s):
    # The server is gone: its socket is left with nobody answering on it.
    dead = os.path.join(s.runtime, "dead-pulse")
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as gone_server:
        gone_server.bind(dead)
    s.env["PULSE_SERVER"] = "unix:" + dead
    run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "24", os.path.join(s.pictures, "deep.wav"),
         "synth", "2", "sine", "500", "vol", "0.5"])
    s.start()
    select_rows(s.names, [0])
    press(s.button("Add selected"))
    poll("one row", lambda: len(items(s.selected)) == 1)
    select_rows(s.selected, [0])
    poll("'Select Sound' enabled", lambda: enabled(s.button("Select Sound")))
    press(s.button("Select Sound"))
    picker = poll("SoundPick", lambda: (find_app("SoundPick") or [None])[0])
    dialog = poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))
    play = poll("its Play button", lambda: find(dialog, "push button", "Play Sound"))
    choose_file(dialog, "deep.wav")
    poll("Play Sound enabled", lambda: enabled(play))
    press(play)
    box = poll("the failure", lambda: find(picker, "alert") or find(picker, "dialog", "KORVI Image Conveyor"))
    screenshot("soundpick-play-no-server")
    said = answer(box, "OK")
    assert "An error occured while attempting to play this sound file." in said, said
    assert "The sound server cannot be reached: Connection refused." in said, said
    # Back for another try, and the 24-bit memo is taken.
    poll("Play Sound enabled again", lambda: enabled(find(dialog, "push button", "Play Sound")))
    press(poll("Open enabled", lambda: (lambda b: b if enabled(b) else None)(find(dialog, "push button", "Open"))))
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)
    poll("the memo attached", lambda: enabled(s.button("Play Sound")) and enabled(s.button("Delete Sound")))

    click(item(s.selected, items(s.selected)[0]))
    press(s.button("Play Sound"))
    box = alert(s)
    screenshot("play-sound-no-server")
    said = answer(box, "OK")
    assert "Sound play error." in said, said
    assert "The sound server cannot be reached: Connection refused." in said, said
    poll("the button still reads Play Sound", lambda: find(s.window, "push button", "Play Sound"))


def rgb_of(source, crop=None):
    """The pixels of a picture file or of the screen ("root") as raw R, G, B."""
    if source == "root":
        argv = ["import", "-window", "root"]
    else:
        argv = ["convert", source]
    if crop:
        x, y, w, h = crop
        argv += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    return run(argv + ["-depth", "8", "rgb:-"]).stdout


def size_of(picture):
    return tuple(int(v) for v in run(["identify", "-format", "%w %h", picture]).stdout.split())


def grab_key_elsewhere(keysym, modifiers):
    """Another client holds the key, as a desktop shortcut would; returns its release."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                           ctypes.c_int, ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    x.XGrabKey(display, x.XKeysymToKeycode(display, keysym), modifiers,
               x.XDefaultRootWindow(display), 1, 1, 1)
    x.XSync(display, 0)
    return lambda: x.XCloseDisplay(display)


def next_capture(s):
    taken = {n.lower() for n in os.listdir(s.captures)}
    return next(f"cap{n:04d}.bmp" for n in range(1, 1001) if f"cap{n:04d}.bmp" not in taken)


def press_hot_key_and_wait(s, keys, name):
    """Presses the key combination; the seconds until `name` is complete."""
    path = os.path.join(s.captures, name)
    pressed = time.monotonic()
    run(["xdotool", "key", keys])
    poll(name, lambda: os.path.exists(path))  # it gets its name only when whole
    return time.monotonic() - pressed


def choose_ctrl_f7(s):
    """Ctrl+F7 as a person chooses it: the list opened, the row clicked, the box ticked."""
    keys = find(s.window, "combo box", description="Select a function key")
    if keys.name != "F7":
        click(keys)
        click(poll("the F7 row", lambda: next((c for c in walk(s.app) if c.name == "F7"
                                               and c.getRoleName() != "combo box" and showing(c)), None)))
        poll("F7 chosen", lambda: keys.name == "F7")
    ctrl = find(s.window, "check box", "CTRL")
    if not ctrl.getState().contains(pyatspi.STATE_CHECKED):
        press(ctrl)
        poll("CTRL ticked", lambda: ctrl.getState().contains(pyatspi.STATE_CHECKED))


def open_capture_page(s):
    press(find(s.window, "page tab", "Screen Capture"))
    poll("the capture page", lambda: showing(s.button("Start capture")))


def start_capturing(s):
    wait_for_splash()  # it is not what is captured here
    open_capture_page(s)
    choose_ctrl_f7(s)
    press(s.button("Start capture"))
    poll("capture mode", lambda: showing(s.button("Stop capture")))


@test
def the_hot_key_captures_the_screen_and_so_does_a_request(s):
    open_capture_page(s)
    poll("the captures listed", lambda: "cap0001.bmp" in items(s.names))
    choose_ctrl_f7(s)

    # A combination another program holds: said, and capture mode stays off.
    release = grab_key_elsewhere(0xffc4, 4)  # XK_F7, ControlMask
    press(s.button("Start capture"))
    assert "Hot key taken by another application." in answer(alert(s), "OK")
    assert showing(s.button("Start capture")) and enabled(s.button("Close"))
    release()

    press(s.button("Start capture"))
    poll("capture mode", lambda: showing(s.button("Stop capture")))
    assert not enabled(s.button("Close")), "Close stays enabled while capturing"
    assert not enabled(find(s.window, "page tab", "Convert to the DCF file"))
    screenshot("capture-active")
    park_pointer(s)  # no tooltip comes up between the two pictures of the screen
    screen = rgb_of("root")
    elapsed = press_hot_key_and_wait(s, "ctrl+F7", "cap0002.bmp")
    print(f"  Ctrl+F7 to cap0002.bmp on disk: {elapsed * 1000:.0f} ms (with xdotool's start)", flush=True)
    capture = os.path.join(s.captures, "cap0002.bmp")
    assert size_of(capture) == (1280, 1024), size_of(capture)
    assert rgb_of(capture) == screen, "the capture differs from the screen as import sees it"
    row = item(s.names, "cap0002.bmp")
    poll("the new row selected", lambda: row.getState().contains(pyatspi.STATE_SELECTED))
    # Without Ctrl: not ours. A capture is made while the key is handled,
    # so once the Tab after it moved the focus, one would be on disk or under way.
    keys_then_tab(s, "F7")
    assert not os.path.exists(os.path.join(s.captures, "cap0003.bmp")), "F7 alone captured"
    assert enabled(s.button("Stop capture")), "F7 alone started a capture"

    asked = subprocess.run([ARGS.program, "--capture"], env=s.env, capture_output=True, text=True,
                           timeout=30)
    assert asked.returncode == 0, asked.stderr
    assert asked.stdout.strip() == os.path.join(s.captures, "cap0003.bmp"), asked.stdout
    press(s.button("Stop capture"))
    poll("idle again", lambda: showing(s.button("Start capture")) and enabled(s.button("Close")))
    off = subprocess.run([ARGS.program, "--capture"], env=s.env, capture_output=True, text=True,
                         timeout=30)
    assert off.returncode == 1 and "capture mode is off" in off.stderr, (off.returncode, off.stderr)

    # Back on the convert page, the captures are there to pick.
    press(find(s.window, "page tab", "Convert to the DCF file"))
    poll("the captures offered", lambda: items(s.names) == ["cap0001.bmp", "cap0002.bmp", "cap0003.bmp"])
    folder = path_text(find(s.window, "text", "Path"))
    assert folder == s.captures, folder


def frame_of(window):
    """The window manager's frame around `window`: its ancestor just below the root."""
    while True:
        tree = run(["xwininfo", "-children", "-id", window]).stdout.decode()
        parent = next(l for l in tree.splitlines() if "Parent window id" in l)
        if "(the root window)" in parent:
            return window
        window = parent.split()[3]


def geometry_of(window):
    """(x, y, width, height) on the screen, its border included."""
    info = run(["xwininfo", "-id", window]).stdout.decode()
    field = {l.split(":")[0].strip(): l.split(":")[1].strip() for l in info.splitlines() if ":" in l}
    border = int(field["Border width"])
    return (int(field["Absolute upper-left X"]) - border, int(field["Absolute upper-left Y"]) - border,
            int(field["Width"]) + 2 * border, int(field["Height"]) + 2 * border)


@test(start=False)
def capture_areas_are_the_active_window_and_its_client_area(s):
    for area in (1, 2):
        if s.process is not None and s.process.poll() is None:
            press(s.button("Close"))
            assert s.process.wait(timeout=10) == 0
        profile = read_profile(s.ini)
        profile["Capture"]["CaptureArea"] = str(area)
        profile["Capture"]["Hotkey"] = str(0x76)
        profile["Capture"]["HotkeyModifiers"] = "2"
        with open(s.ini, "w") as f:
            profile.write(f, space_around_delimiters=False)
        s.start()
        start_capturing(s)
        # A window of known place and size, made active as a click would.
        logo = subprocess.Popen(["xlogo", "-geometry", "300x200+600+500", "-bg", "orange"], env=s.env)
        try:
            client = poll("the other window", lambda: run(["xdotool", "search", "--onlyvisible",
                                                            "--class", "xlogo"]).stdout.split()[0].decode())
            run(["xdotool", "windowactivate", "--sync", client])
            window = client if area == 2 else frame_of(client)
            rect = geometry_of(window)
            screen = rgb_of("root", rect)
            # Twice: capturing must not make the window itself the active one.
            for _ in range(2):
                name = next_capture(s)
                press_hot_key_and_wait(s, "ctrl+F7", name)
                capture = os.path.join(s.captures, name)
                assert size_of(capture) == rect[2:], (size_of(capture), rect)
                assert rgb_of(capture) == screen, f"area {area}: not the pixels of {rect}"
            os.makedirs(ARGS.artifacts, exist_ok=True)  # to look at
            run(["convert", capture, os.path.join(ARGS.artifacts, f"capture-area-{area}.png")])
        finally:
            logo.kill()
            logo.wait()
        press(s.button("Stop capture"))
        poll("idle again", lambda: enabled(s.button("Close")))


@test
def the_thousandth_capture_is_the_last(s):
    for n in range(1, 1000):
        path = os.path.join(s.captures, f"cap{n:04d}.bmp")
        if not os.path.exists(path):
            open(path, "wb").close()
    start_capturing(s)
    press_hot_key_and_wait(s, "ctrl+F7", "cap1000.bmp")
    said = answer(alert(s), "OK")
    assert "Too many files captured." in said, said
    poll("capture mode ended", lambda: showing(s.button("Start capture")) and enabled(s.button("Close")))
    poll("the last capture listed", lambda: "cap1000.bmp" in items(s.names))
    # No number left: said again, nothing written, capture mode ends.
    press(s.button("Start capture"))
    poll("capture mode", lambda: showing(s.button("Stop capture")))
    before = sorted(os.listdir(s.captures))
    run(["xdotool", "key", "ctrl+F7"])
    said = answer(alert(s), "OK")
    assert "Too many files captured." in said, said
    poll("capture mode ended", lambda: showing(s.button("Start capture")))
    assert sorted(os.listdir(s.captures)) == before



FIRST_STEPS = ("To begin: choose pictures on the left, add them to the Selected Files List with -> "
               "(the selected ones) or >> (all of them), then click Convert.")


@test(start=False, holiday=False)
def a_fresh_profile_opens_in_the_pictures_with_its_first_steps(s):
    """No profile at all: the pictures folder, every kind of picture, and the first steps."""
    os.remove(s.ini)
    run(["convert", os.path.join(s.pictures, "tower.jpg"), os.path.join(s.pictures, "tower.png")])
    run(["cwebp", "-quiet", os.path.join(s.pictures, "sunset.jpg"), "-o",
         os.path.join(s.pictures, "sunset.webp")])
    s.start()
    poll("every picture listed", lambda: items(s.names) == [
        "meadow.bmp", "sunset.jpg", "sunset.webp", "tower.jpg", "tower.png"])
    types = next(c for c in walk(s.window) if c.getRoleName() == "combo box"
                 and c.name.endswith(")") and "(*" in c.name)
    assert types.name.startswith("Pictures("), types.name
    help_line_says(s, "the first steps", lambda text: text == FIRST_STEPS)
    screenshot("convert-fresh-profile")
    # The first step taken (a real click), the help line is the controls' again.
    click(s.button("Add all"))
    poll("the pictures in the list", lambda: len(items(s.selected)) == 5)
    close = s.button("Close")
    box = close.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    move_pointer(box.x + box.width // 2, box.y + box.height // 2)
    label = help_line(s)
    poll("the Close button's help", lambda: label.name.strip() != FIRST_STEPS
         and "exit" in label.name)


@test(start=False)
def a_fresh_profiles_first_capture_makes_its_folder(s):
    """No capture folder in the profile: the pictures folder's "Screen captures", made on use."""
    with open(os.path.join(s.config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Bilder"\n')
    with open(s.ini, "w") as f:
        f.write(f"[Upload]\nPathSelect={s.pictures}\n")
    folder = os.path.join(s.home, "Bilder", "Screen captures")
    s.start()
    assert not os.path.exists(folder), "made before it was used"
    start_capturing(s)
    shown = path_text(find(s.window, "text", "Path"))
    assert shown == folder, shown
    screenshot("capture-fresh-profile")
    asked = subprocess.run([ARGS.program, "--capture"], env=s.env, capture_output=True, text=True,
                           timeout=30)
    assert asked.returncode == 0, asked.stderr
    assert asked.stdout.strip() == os.path.join(folder, "cap0001.bmp"), asked.stdout
    assert os.listdir(folder) == ["cap0001.bmp"]
    press(s.button("Stop capture"))
    poll("idle again", lambda: showing(s.button("Start capture")))
    assert not [n for n in os.listdir(os.path.dirname(ARGS.program)) if n.startswith("cap")]

@test(holiday=False)
def the_window_fits_the_screen(s):
    """Whole and usable on the screen the desktop has (CONVEYOR_SCREEN)."""
    convert_tab = find(s.window, "page tab", "Convert to the DCF file")
    if not convert_tab.getState().contains(pyatspi.STATE_SELECTED):
        press(convert_tab)
        poll("the convert page", lambda: find(s.window, "push button", "Convert") is not None
             and showing(find(s.window, "push button", "Convert")))
    screen = os.environ.get("CONVEYOR_SCREEN", "1280x1024x24").split("x")
    width, height = int(screen[0]), int(screen[1])
    window = x_windows()[0]
    def inside():
        x, y, w, h = geometry_of(frame_of(window))
        return x >= 0 and y >= 0 and x + w <= width and y + h <= height
    # The window moves itself inside once its frame is known.
    poll("the window and its frame on the screen", inside)
    for name in ("Convert", "Close", "Add all", "Selected Files List"):
        node = find(s.window, "push button", name) or find(s.window, "list", name)
        assert node is not None, name
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        assert box.x >= 0 and box.y >= 0 and box.x + box.width <= width and \
            box.y + box.height <= height, (name, (box.x, box.y, box.width, box.height))
    screenshot(f"screen-{width}x{height}-convert")
    press(find(s.window, "page tab", "Screen Capture"))
    poll("the capture page", lambda: find(s.window, "push button", "Start capture") is not None)
    start = find(s.window, "push button", "Start capture")
    box = start.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    assert box.x + box.width <= width and box.y + box.height <= height, (box.x, box.y)
    screenshot(f"screen-{width}x{height}-capture")
    press(find(s.window, "page tab", "Convert to the DCF file"))


def focused_nodes(s):
    """Every control that says it has the focus (a list's caret row keeps
    saying so after the list has lost it)."""
    return [n for n in [s.window, *walk(s.window)] if n.getState().contains(pyatspi.STATE_FOCUSED)]


def described(nodes):
    return [(n.getRoleName(), n.name) for n in nodes]


def tab_to(s, what, wanted, limit=40):
    """Tabs through the window until `wanted(node)` holds for the control
    with the focus, as a keyboard user would."""
    for _ in range(limit):
        before = described(focused_nodes(s))
        node = next((n for n in focused_nodes(s) if wanted(n)), None)
        if node is not None:
            return node
        run(["xdotool", "key", "Tab"])
        poll(f"Tab to move the focus from {before}", lambda: described(focused_nodes(s)) != before)
    raise AssertionError(f"Tab never reached {what} (the focus is on {described(focused_nodes(s))})")


LONG_NAME = "cam_Canon_EOS_5D_Mark_IV_2024-08-17_holiday_by_the_sea_0001.jpg"


@test
def the_layout_works_from_the_keyboard_alone(s):
    """On the screen the desktop has (CONVEYOR_SCREEN): the window uses it,
    the columns show whole names, and a person with only a keyboard builds
    the list and picks a memo; SoundPick's dialog takes the keys typed
    after Select Sound without a click."""
    width, height = screen_size()
    memos = os.path.join(s.home, "Memos")
    os.makedirs(memos)
    run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned",
         os.path.join(memos, "bell.wav"), "synth", "1", "sine", "700"])
    link_or_copy(os.path.join(s.pictures, "sunset.jpg"), os.path.join(s.pictures, LONG_NAME))
    poll("the long name listed", lambda: LONG_NAME in items(s.names))
    os.makedirs(os.path.join(s.pictures, "lost+found"))
    folders = find(s.window, "list", "Folder")
    poll("the new folder listed", lambda: "lost+found" in items(folders))

    # The window uses the screen's free area, within it.
    window = x_windows()[0]
    x, y, w, h = geometry_of(frame_of(window))
    assert x >= 0 and y >= 0 and x + w <= width and y + h <= height, (x, y, w, h)
    assert w >= min(width, 1920) * 8 // 10, (w, width)
    def extents(node):
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return box.width
    # No column squeezed to a few letters (79 and 155 pixels were seen here).
    assert extents(folders) >= 120, extents(folders)
    assert extents(s.selected) >= 200, extents(s.selected)
    assert extents(s.names) >= 180, extents(s.names)

    activate_window()
    run(["xdotool", "key", "alt+n"])
    poll("the File Name list focused", lambda: s.names.getState().contains(pyatspi.STATE_FOCUSED))
    # The long name is the first row: Home selects it, Enter adds it.
    assert items(s.names)[0] == LONG_NAME, items(s.names)
    run(["xdotool", "key", "End", "Home", "Return"])
    poll("the long name in the list", lambda: items(s.selected) == ["[V] " + LONG_NAME])
    run(["xdotool", "key", "Down", "Return"])
    poll("two rows", lambda: len(items(s.selected)) == 2)
    run(["xdotool", "key", "alt+s", "End", "Home"])
    poll("the first row selected", lambda: s.selected.queryTable().getSelectedRows() == [0])
    screenshot(f"keyboard-{width}x{height}-list")

    select = tab_to(s, "Select Sound", lambda n: n.name == "Select Sound")
    assert enabled(select)
    run(["xdotool", "key", "space"])
    picker = poll("SoundPick", lambda: (find_app("SoundPick") or [None])[0])
    dialog = poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))
    poll("the dialog active", lambda: dialog.getState().contains(pyatspi.STATE_ACTIVE))
    # Its start tied to the key that asked: a startup id with that key's time.
    # on the dialog, and its user time no older than that key.
    def prop(window, name):
        said = subprocess.run(["xprop", "-id", window, name], capture_output=True, text=True).stdout
        return said.split("=", 1)[1].strip().strip('"') if "=" in said else None
    def startup_id():
        for w in run(["xdotool", "search", "--pid", str(picker.get_process_id())]).stdout.split():
            id_, user_time = prop(w, "_NET_STARTUP_ID"), prop(w, "_NET_WM_USER_TIME")
            if id_ and user_time:
                return id_, int(user_time)
        return None
    startup, user_time = poll("SoundPick's startup id", startup_id)
    assert startup.startswith("SoundPick-") and "_TIME" in startup, startup
    launched = int(startup.rsplit("_TIME", 1)[1])
    assert launched > 0 and user_time >= launched, (startup, user_time)
    field = poll("its name field focused", lambda: next(
        (c for c in walk(dialog) if c.getRoleName() == "text" and
         c.getState().contains(pyatspi.STATE_FOCUSED)), None))
    run(["xdotool", "type", "--delay", "20", os.path.join(memos, "bell")])
    poll("the keys in its name field", lambda: path_text(field).endswith("bell"))
    screenshot(f"keyboard-{width}x{height}-soundpick")
    run(["xdotool", "key", "Return"])
    poll("SoundPick gone", lambda: not find_app("SoundPick"), timeout=10)
    # (The window checks the memo before it attaches it: on a loaded
    # machine that has taken more than 10 s.)
    poll("the memo attached", lambda: enabled(s.button("Delete Sound")), timeout=30)

    # The capture page, from the tab strip, which comes after Close.
    tab_to(s, "Close", lambda n: n.name == "Close" and n.getRoleName() == "push button")
    run(["xdotool", "key", "Tab", "Right"])
    poll("the capture page", lambda: showing(s.button("Start capture")))
    screenshot(f"keyboard-{width}x{height}-capture")


def run_tests(tests, make_session, failed_screenshot):
    """Runs each case in a session of its own, from `make_session(case)`:
    started unless the case starts it, closed whatever happens. A failure
    is said with its screenshot at once and its first cause in the summary.
    The process's exit status."""
    failures = []
    passed = 0
    for fn in tests:
        began = time.monotonic()
        session = cause = None
        try:
            session = make_session(fn)
            if fn.start:
                with given("a started window"):
                    session.start()
            fn(session)
        except Exception as e:
            cause = first_line(e)
            print(f"FAIL {fn.__name__}", flush=True)
            traceback.print_exc()
            try:
                failed_screenshot(fn.__name__)
            except Exception as shot:
                print(f"  no screenshot: {first_line(shot)}", flush=True)
        finally:
            if session is not None:
                try:
                    session.close()
                except Exception as e:
                    # The next case would not start fresh: said, once, here.
                    cause = cause or f"its window did not end cleanly: {first_line(e)}"
                    traceback.print_exc()
        if cause:
            failures.append((fn.__name__, cause))
        else:
            passed += 1
            print(f"PASS {fn.__name__} ({time.monotonic() - began:.1f} s)", flush=True)
    print(f"{passed} passed, {len(failures)} failed")
    for name, cause in failures:
        print(f"  FAILED {name}: {cause}")
    return 1 if failures else 0


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", help="run only the case of this name")
    ARGS = parser.parse_args()
    tests = [fn for fn in RESULTS if not ARGS.only or fn.__name__ == ARGS.only]
    if not tests:
        parser.error(f"no case named {ARGS.only}")
    pictures = Pictures(with_holiday=any(fn.holiday for fn in tests))
    try:
        sound = SoundServer()
        try:
            return run_tests(tests, lambda fn: Session(pictures, sound.address, fn.folder),
                             lambda name: screenshot("failed-" + name))
        finally:
            sound.stop()
    finally:
        pictures.remove()


if __name__ == "__main__":
    sys.exit(main())
