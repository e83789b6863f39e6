#!/usr/bin/python3
"""The window on a Wayland desktop, used as a person would: a native client
of the compositor, the screen captured through the desktop's screenshot
portal, and no hot key claimed that the desktop would never deliver.

Run it inside tests/desktop/with-wayland.sh:
    with-wayland.sh /usr/bin/python3 wayland_e2e.py --program build/bin/conveyor --artifacts DIR
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_e2e as e2e  # noqa: E402  the X11 test's helpers: the accessibility tree is the same
from window_e2e import enabled, find, items, poll, press, run, showing  # noqa: E402

TESTS = []


def test(fn):
    fn.start = True
    TESTS.append(fn)
    return fn


def sway_nodes(node=None):
    if node is None:
        node = json.loads(run(["swaymsg", "-t", "get_tree", "--raw"]).stdout)
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from sway_nodes(child)


def grim_rgb(box=None):
    """The whole output (or the box x, y, width, height of it) as raw R, G,
    B, as the compositor's own screenshot tool sees it."""
    argv = ["grim", "-t", "png"]
    if box:
        argv += ["-g", "{},{} {}x{}".format(*box)]
    png = run(argv + ["-"]).stdout
    return subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png,
                          capture_output=True, check=True).stdout


def on_screen(s, node):
    """Where `node` is on the output: Qt knows no window position on Wayland,
    so its extents are the surface's; sway knows where the surface lies."""
    main = next(n for n in sway_nodes() if n.get("pid") == s.process.pid and n.get("type") == "con")
    box = node.queryComponent().getExtents(e2e.pyatspi.DESKTOP_COORDS)
    return (main["rect"]["x"] + main["window_rect"]["x"] + box.x,
            main["rect"]["y"] + main["window_rect"]["y"] + box.y, box.width, box.height)


class Session(e2e.Home):
    """A home of its own with a few pictures and a capture folder holding
    cap0001.bmp; captures ask for the active window (area 1), which Wayland
    does not give. The headless desktop has no pointer: no hover help."""

    def __init__(self):
        super().__init__("conveyor-wayland-")
        # The compositor's socket, found in the runtime folder of this home.
        display = os.environ["WAYLAND_DISPLAY"]
        os.symlink(os.path.join(os.environ["XDG_RUNTIME_DIR"], display),
                   os.path.join(self.runtime, display))
        self.pictures = os.path.join(self.home, "Pictures")
        self.captures = os.path.join(self.home, "Captures")
        os.makedirs(self.pictures)
        os.makedirs(self.captures)
        examples = os.path.join(e2e.ARGS.source, "examples")
        for name in sorted(os.listdir(examples)):
            shutil.copy(os.path.join(examples, name), self.pictures)
        shutil.copy(os.path.join(examples, "meadow.bmp"), os.path.join(self.captures, "cap0001.bmp"))
        with open(self.ini, "w") as f:
            f.write(f"[Upload]\nPathSelect={self.pictures}\n"
                    f"[Capture]\nPathCapture={self.captures}\nCaptureArea=1\n")

    def start(self):
        self.process = subprocess.Popen([e2e.ARGS.program], env=self.env)
        self.app = poll("the application in the accessibility tree",
                        lambda: (e2e.find_app(pid=self.process.pid) or [None])[0])
        self.window = poll("the main window", lambda: find(self.app, "filler", e2e.TITLE))
        self.names = poll("the File Name list", lambda: find(self.window, "list", "File Name"))
        poll("the first listing", lambda: len(items(self.names)) > 0)

    def close(self):
        super().close()
        poll("the window gone from the desktop", lambda: not [
            n for n in sway_nodes() if n.get("type") in ("con", "floating_con") and n.get("pid")])
        # Back on the first workspace, should a case have left it.
        workspaces = json.loads(run(["swaymsg", "-t", "get_workspaces", "--raw"]).stdout)
        if [w for w in workspaces if w.get("focused") and w.get("name") != "1"]:
            run(["swaymsg", "workspace", "1"])


def screenshot(name):
    os.makedirs(e2e.ARGS.artifacts, exist_ok=True)
    path = os.path.join(e2e.ARGS.artifacts, name + ".png")
    with open(path, "wb") as f:
        f.write(run(["grim", "-t", "png", "-"]).stdout)
    return path


@test
def the_window_is_a_native_wayland_client(s):
    node = poll("the window in sway's tree", lambda: next(
        (n for n in sway_nodes() if n.get("pid") == s.process.pid and n.get("type") == "con"), None))
    assert node.get("shell") == "xdg_shell", node.get("shell")
    # The id of the desktop entry, so the desktop shows its name and icon.
    assert node.get("app_id") == "org.conveyor.Conveyor", node.get("app_id")
    assert node.get("name") == "KORVI Image Conveyor", node.get("name")


@test
def a_second_start_raises_the_first_with_the_launchers_token(s):
    e2e.wait_for_splash()
    run(["swaymsg", "workspace", "2"])  # the window out of sight, as behind other work
    focused = lambda: [n.get("name") for n in sway_nodes() if n.get("focused")]  # noqa: E731
    poll("another workspace in front", lambda: focused() == ["2"])
    # What a desktop launcher does: a token from the compositor, in the
    # started program's environment.
    token = run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "activation_token.py")]).stdout.decode().strip()
    second = subprocess.run([e2e.ARGS.program], env=dict(s.env, XDG_ACTIVATION_TOKEN=token),
                            timeout=20)
    assert second.returncode == 0, second.returncode
    poll("the first window in front again", lambda: focused() == ["KORVI Image Conveyor"])
    assert len(e2e.find_app()) == 1, "a second window appeared"
    assert s.process.poll() is None, "the first instance ended"


@test
def a_second_start_from_a_terminal_says_so(s):
    """No token: the compositor would refuse to raise the window, so the
    second start says what happened instead of doing nothing visible."""
    e2e.wait_for_splash()
    run(["swaymsg", "workspace", "2"])
    focused = lambda: [n.get("name") for n in sway_nodes() if n.get("focused")]  # noqa: E731
    poll("another workspace in front", lambda: focused() == ["2"])
    env = {k: v for k, v in s.env.items() if k not in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID")}
    second = subprocess.run([e2e.ARGS.program], env=env, capture_output=True, text=True,
                            timeout=20)
    assert second.returncode == 0, (second.returncode, second.stderr)
    assert "Conveyor is already running;" in second.stderr, second.stderr
    assert "asked for attention" in second.stderr, second.stderr
    node = lambda: next(n for n in sway_nodes()  # noqa: E731
                        if n.get("pid") == s.process.pid and n.get("type") == "con")
    time.sleep(0.5)
    print(f"  urgent: {node().get('urgent')}, focused: {focused()}", flush=True)
    assert len(e2e.find_app()) == 1, "a second window appeared"


@test
def soundpicks_dialog_stands_over_the_window(s):
    e2e.select_rows(s.names, [0])
    poll("'Add selected' enabled", lambda: enabled(s.button("Add selected")))
    press(s.button("Add selected"))
    selected = find(s.window, "list", "Selected Files List")
    poll("one row", lambda: len(items(selected)) == 1)
    e2e.select_rows(selected, [0])
    poll("'Select Sound' enabled", lambda: enabled(s.button("Select Sound")))
    press(s.button("Select Sound"))
    picker = poll("SoundPick", lambda: (e2e.find_app("SoundPick") or [None])[0])
    dialog = poll("its dialog", lambda: find(picker, "dialog", "Choose a sound memo"))
    # Made the window's transient through xdg-foreign, sway floats it over
    # the window instead of tiling it beside.
    main = poll("the window in sway's tree", lambda: next(
        (n for n in sway_nodes() if n.get("pid") == s.process.pid and n.get("type") == "con"), None))
    floating = poll("SoundPick floating", lambda: next(
        (n for n in sway_nodes() if n.get("type") == "floating_con"
         and n.get("pid") != s.process.pid and n.get("shell") == "xdg_shell"), None))
    print("  tree:", main["rect"], floating["rect"], floating.get("app_id"), flush=True)
    assert floating.get("app_id") == "org.conveyor.Conveyor", floating.get("app_id")
    assert floating.get("name") == "Choose a sound memo", floating.get("name")
    m, f = main["rect"], floating["rect"]
    assert m["x"] <= f["x"] and f["x"] + f["width"] <= m["x"] + m["width"], (m, f)
    # Started with a token the compositor gave for the window, which its
    # dialog activates with.
    environment = open(f"/proc/{picker.get_process_id()}/environ", "rb").read().split(b"\0")
    tokens = [e.split(b"=", 1)[1] for e in environment if e.startswith(b"XDG_ACTIVATION_TOKEN=")]
    assert tokens and tokens[0], f"SoundPick was given no activation token: {tokens}"
    # And it has the keys, without a click.
    poll("SoundPick focused", lambda: next(
        (n for n in sway_nodes() if n.get("type") == "floating_con" and n.get("focused")), None))
    screenshot("wayland-soundpick")
    press(poll("Cancel", lambda: find(dialog, "push button", "Cancel")))
    poll("SoundPick gone", lambda: not e2e.find_app("SoundPick"))
    poll("the window unlocked", lambda: enabled(s.button("Select Sound")))
    press(s.button("Remove all"))


def open_capture_page(s):
    e2e.wait_for_splash()
    press(find(s.window, "page tab", "Screen Capture"))
    poll("the capture page", lambda: showing(s.button("Start capture")))


def start_capturing(s):
    """Start pressed; what it says once the desktop has answered (Debian 12's
    portal has no GlobalShortcuts: the command to bind)."""
    press(s.button("Start capture"))
    poll("capture mode", lambda: showing(s.button("Stop capture")))
    return poll("the help line on the hot key", lambda: next(
        (c for c in e2e.walk(s.window) if c.getRoleName() == "label"
         and "gives no program a hot key" in c.name and "--capture" in c.name), None))


def the_guide(s):
    return poll("the guide", lambda: next(
        (c for c in e2e.walk(s.window) if c.getRoleName() == "label"
         and c.name.startswith("How to capture the screen")), None))


def guide_fits(s, guide):
    """No line of the guide runs into its bottom margin: the band there is
    all background, as it is where the text ends above it (a cut guide
    draws its lines to its very edge)."""
    x, y, w, h = on_screen(s, guide)
    png = run(["grim", "-t", "png", "-g", f"{x},{y} {w}x{h}", "-"]).stdout
    pixels = subprocess.run(["convert", "png:-", "-depth", "8", "rgb:-"], input=png,
                            capture_output=True, check=True).stdout
    width, height = (int(v) for v in subprocess.run(
        ["identify", "-format", "%w %h", "png:-"], input=png, capture_output=True,
        check=True).stdout.split())
    scale = height / h
    band = max(1, int(5 * scale))  # within the guide's margin of 8
    background = pixels[3 * (width * (height - 1) + width // 2):][:3]
    rows = [pixels[3 * width * r:3 * width * (r + 1)] for r in range(height - band, height)]
    print(f"  guide {w}x{h} at {x},{y}, scale {scale:g}, bottom band of {band} rows", flush=True)
    return all(row == background * width for row in rows)


def the_page_teaches_the_bound_key(s):
    """The desktop has no shortcuts portal: the guide tells of binding a key
    to the command, and the hot-key controls, which would do nothing, are off."""
    guide = the_guide(s)
    assert "bind a key to the command below" in guide.name, guide.name
    assert "Press the hot key anywhere" not in guide.name, guide.name
    advice = poll("the advice", lambda: next(
        (c for c in e2e.walk(s.window) if c.getRoleName() == "label"
         and "no program a hot key" in c.name), None))
    command = os.path.realpath(e2e.ARGS.program) + " --capture"
    assert command in advice.name, advice.name
    keys = poll("the function key list", lambda: e2e.find(s.window, "combo box",
                                                          description="Select a function key"))
    for name, node in [("the function key list", keys),
                       *[(n, find(s.window, "check box", n)) for n in ("ALT", "CTRL", "SHIFT")]]:
        poll(f"{name} disabled", lambda: not enabled(node))
    assert enabled(s.button("Start capture")), "Start is off"
    assert enabled(poll("New Folder", lambda: find(s.window, "push button", "New Folder(C)...")))
    return guide


@test
def the_capture_page_says_how_to_bind_a_key(s):
    open_capture_page(s)
    guide = the_page_teaches_the_bound_key(s)
    assert poll("the guide whole", lambda: guide_fits(s, guide)), "the guide is cut"
    # The portal asks what to capture: the page's choice is greyed, and says so.
    area = poll("the capture area", lambda: e2e.find(s.window, "combo box", description="On this Wayland"))
    assert not enabled(area), "the capture area is offered on Wayland"
    screenshot("wayland-capture-page")


@test
def start_turns_capture_on_without_claiming_a_hot_key(s):
    with e2e.given("the capture page"):
        open_capture_page(s)
    # Said once the desktop answered about the key: a box would be open by then.
    said = start_capturing(s)
    assert not find(s.app, "alert"), "a message box on Start"
    assert not find(s.app, "dialog", e2e.TITLE), "a message box on Start"
    assert not enabled(s.button("Close")), "Close stays enabled while capturing"
    assert "Hot key taken" not in said.name, said.name


@test
def a_request_stores_the_whole_screen_through_the_portal(s):
    with e2e.given("capture mode, the desktop's answer about the key said"):
        open_capture_page(s)
        start_capturing(s)
    screen = grim_rgb()
    asked = subprocess.run([e2e.ARGS.program, "--capture"], env=s.env, capture_output=True,
                           text=True, timeout=30)
    assert asked.returncode == 0, asked.stderr
    capture = os.path.join(s.captures, "cap0002.bmp")
    assert asked.stdout.strip() == capture, asked.stdout
    with open(capture, "rb") as f:
        header = f.read(54)
    assert header[:2] == b"BM" and int.from_bytes(header[28:30], "little") == 24, header[:30]
    assert e2e.size_of(capture) == (1280, 1024), e2e.size_of(capture)
    assert e2e.rgb_of(capture) == screen, "the capture differs from the screen as grim sees it"
    e2e.item(s.names, "cap0002.bmp")
    # Area 1 asks for the active window, which Wayland gives no program.
    said = poll("the capture said", lambda: next(
        (c for c in e2e.walk(s.window) if c.getRoleName() == "label"
         and c.name.strip().startswith("Captured the screen into")), None))
    assert "whole screen" in said.name, said.name
    time.sleep(0.3)
    screenshot("wayland-captured")

    second = subprocess.run([e2e.ARGS.program, "--capture"], env=s.env, capture_output=True,
                            text=True, timeout=30)
    assert second.returncode == 0, second.stderr
    assert second.stdout.strip() == os.path.join(s.captures, "cap0003.bmp"), second.stdout

    # Two at once, as two key presses in quick succession: neither waits for
    # ever, none replaces a file, the one that finds a capture under way says so.
    both = [subprocess.Popen([e2e.ARGS.program, "--capture"], env=s.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(2)]
    answers = [(p.wait(timeout=30), *p.communicate()) for p in both]
    made = sorted(out.strip() for code, out, _ in answers if code == 0)
    assert made and len(set(made)) == len(made), answers
    for code, _, err in answers:
        assert code == 0 or "a capture is being made" in err, answers

    press(s.button("Stop capture"))
    poll("idle again", lambda: showing(s.button("Start capture")) and enabled(s.button("Close")))
    off = subprocess.run([e2e.ARGS.program, "--capture"], env=s.env, capture_output=True,
                         text=True, timeout=30)
    assert off.returncode == 1 and "capture mode is off" in off.stderr, (off.returncode, off.stderr)


@test
def a_capture_shows_in_the_window_at_once(s):
    """The new row and the help line's sentence reach the screen with the
    capture itself, not with some later damage: nothing else draws here."""
    with e2e.given("capture mode, the desktop's answer about the key said"):
        open_capture_page(s)
        start_capturing(s)
    for n in range(2, 5):
        name = f"cap{n:04d}.bmp"
        last = poll("the last row", lambda: [c for c in s.names if c is not None][-1])
        x, y, w, h = on_screen(s, last)
        # The next empty row, and the help line with what it says now.
        row = (x, y + h, w, h)
        help_box = on_screen(s, e2e.help_line(s))
        print(f"  {name}: row {row}, help line {help_box}", flush=True)
        before, help_before = grim_rgb(row), grim_rgb(help_box)
        asked = subprocess.run([e2e.ARGS.program, "--capture"], env=s.env, capture_output=True,
                               text=True, timeout=30)
        assert asked.returncode == 0, asked.stderr
        # The answer comes before the window shows anything; a second more.
        drawn = time.monotonic() + 1.0
        while time.monotonic() < drawn and grim_rgb(row) == before:
            time.sleep(0.05)
        if n == 2:
            screenshot("wayland-capture-drawn")
        assert grim_rgb(row) != before, f"{name} is listed but its row is not drawn within 1 s"
        assert grim_rgb(help_box) != help_before, f"the help line is not redrawn for {name}"
        e2e.item(s.names, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--only", help="run only the case of this name")
    e2e.ARGS = parser.parse_args()
    tests = [fn for fn in TESTS if not e2e.ARGS.only or fn.__name__ == e2e.ARGS.only]
    if not tests:
        parser.error(f"no case named {e2e.ARGS.only}")
    return e2e.run_tests(tests, lambda fn: Session(),
                         lambda name: screenshot("wayland-failed-" + name))


if __name__ == "__main__":
    sys.exit(main())
