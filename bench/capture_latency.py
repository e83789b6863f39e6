#!/usr/bin/python3
"""Screen capture as a user meets it: the real window in capture mode on a
1920 x 1080 X desktop, the hot key pressed (XTEST, as a keyboard would), and
the time until the capture is on disk under its name (it is written under a
hidden name and renamed when whole, so its name appearing means done).
Also `conveyor --capture` as a whole process.

    CONVEYOR_SCREEN=1920x1080x24 tests/desktop/with-desktop.sh \\
        /usr/bin/python3 bench/capture_latency.py [build/bin/conveyor]
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from window_e2e import find, find_app, poll, press, showing  # noqa: E402

RUNS = 30


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin/conveyor")
    home = tempfile.mkdtemp(prefix="conveyor-capture-bench-")
    captures = os.path.join(home, "Captures")
    os.makedirs(captures)
    config = os.path.join(home, ".config")
    os.makedirs(config)
    with open(os.path.join(config, "conveyor.ini"), "w") as f:
        f.write(f"[General]\nTabPage=1\n[Capture]\nPathCapture={captures}\nHotkey=116\nHotkeyModifiers=0\n")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config)
    process = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
    try:
        app = poll("the window", lambda: (find_app(pid=process.pid) or [None])[0], 30)
        start = poll("Start", lambda: find(app, "push button", "Start capture"))
        poll("the splash to close", lambda: not [c for c in app if c is not None and c.name == "Splash"])
        press(start)
        poll("capture mode", lambda: showing(find(app, "push button", "Stop capture")))
        time.sleep(1.0)  # as a person would, before reaching for the key

        x = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        display = x.XOpenDisplay(None)
        f5 = x.XKeysymToKeycode(display, 0xffc2)

        screen = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
        size = next(l.split()[1] for l in screen.splitlines() if "dimensions:" in l)
        key_times = []
        for n in range(1, RUNS + 1):
            path = os.path.join(captures, f"cap{n:04d}.bmp")
            pressed = time.perf_counter()
            xtst.XTestFakeKeyEvent(display, f5, 1, 0)
            xtst.XTestFakeKeyEvent(display, f5, 0, 0)
            x.XFlush(display)
            while not os.path.exists(path):
                time.sleep(0.0005)
                if time.perf_counter() - pressed > 10:
                    raise SystemExit(f"capture_latency: {path} never appeared")
            key_times.append(time.perf_counter() - pressed)
            time.sleep(0.1)
        bytes_ = os.path.getsize(os.path.join(captures, "cap0001.bmp"))

        request_times = []
        for _ in range(RUNS):
            asked = time.perf_counter()
            subprocess.run([program, "--capture"], env=env, check=True, capture_output=True)
            request_times.append(time.perf_counter() - asked)

        def line(what, times):
            ms = sorted(t * 1000 for t in times)
            print(f"{what}: median {statistics.median(ms):.1f} ms, min {ms[0]:.1f}, "
              f"90th {ms[int(len(ms) * 0.9)]:.1f}, max {ms[-1]:.1f} (first {times[0] * 1000:.1f}) "
                  f"({len(ms)} runs)")

        print(f"== full-screen capture, screen {size}, {bytes_ / 1e6:.1f} MB BMP")
        line("hot key pressed -> capture on disk", key_times)
        line("conveyor --capture, whole process", request_times)
    finally:
        process.terminate()
        process.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
