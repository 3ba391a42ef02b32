#!/usr/bin/env python3
"""A turned screen offers its modes as the player sees them: Xwayland under a headless weston
whose one 800x1280 output is turned or reflected, as handhelds and pivoted monitors are. The
run's list is judged by what `xrandr --query` shows of the same server: the modes of an output
turned left or right swapped, those of one normal or inverted as they are.

PW_PROBE names the built display_modes_probe."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from display_xvfb import kernel_modes, probed_modes, testbed_modes  # noqa: E402
from harness import UNDER_WINE, end_with_parent, stop, stop_wineserver  # noqa: E402

START_LIMIT = 20
LISTENING = re.compile(rb"xserver listening on display (:\d+)")


class weston_xwayland:
    """A headless weston with Xwayland, its output 800x1280 and turned as transform says;
    stopped by its process id on leaving the with-block. display is Xwayland's."""

    def __init__(self, transform):
        self.transform = transform
        self.process = None

    def __enter__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.scratch = tempfile.mkdtemp(prefix="pixelwarde-weston-")
        log = os.path.join(self.scratch, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.scratch)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        try:
            self.process = subprocess.Popen(
                ["weston", "--backend=headless-backend.so", "--xwayland", "--width=800",
                 "--height=1280", "--transform=" + self.transform, "--socket=pixelwarde",
                 "--idle-time=0", "--log=" + log],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
            deadline = time.monotonic() + START_LIMIT
            while True:
                with open(log, "rb") if os.path.exists(log) else open(os.devnull, "rb") as f:
                    found = LISTENING.search(f.read())
                if found:
                    self.display = found.group(1).decode()
                    return self
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("weston did not report its X display")
                time.sleep(0.05)
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *exc):
        if self.process is not None:
            stop(self.process)
            self.process = None
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False

    def environment(self):
        return dict(os.environ, DISPLAY=self.display)


OUTPUT_LINE = re.compile(r"^\S+ connected (?:primary )?(?:\d+x\d+\+\d+\+\d+ )?(?:\(0x[0-9a-f]+\) )?"
                         r"(left|right|inverted|normal)?")
MODE_LINE = re.compile(r"^\s+(\d+)x(\d+)")
SCREEN_LINE = re.compile(r"^Screen \d+: .*current (\d+) x (\d+)")


def as_xrandr_shows(env):
    """(the screen's size, the sizes of the connected outputs' modes as the screen shows them)
    from `xrandr --query`."""
    shown = subprocess.run(["xrandr", "--query"], env=env, capture_output=True, timeout=30,
                           check=True).stdout.decode()
    screen, sizes, turned = None, set(), None
    for line in shown.splitlines():
        if SCREEN_LINE.match(line):
            screen = tuple(int(n) for n in SCREEN_LINE.match(line).groups())
        elif OUTPUT_LINE.match(line):
            turned = OUTPUT_LINE.match(line).group(1) in ("left", "right")
        elif not line.startswith(" "):
            turned = None  # a disconnected output
        elif turned is not None and MODE_LINE.match(line):
            w, h = (int(n) for n in MODE_LINE.match(line).groups())
            sizes.add((h, w) if turned else (w, h))
    return screen, sizes


def listed_modes(display):
    """The sizes the run lists: the probe's table; under Wine, the testbed's mode block."""
    if not UNDER_WINE:
        return probed_modes(dict(os.environ, DISPLAY=display))
    # Wine takes its X display when its server starts: started afresh on this one.
    stop_wineserver()
    try:
        return testbed_modes({"DISPLAY": display})
    finally:
        stop_wineserver()


@unittest.skipIf(shutil.which("weston") is None or shutil.which("Xwayland") is None,
                 "weston and Xwayland are not installed (weston, xwayland)")
class turned_screens(unittest.TestCase):
    def test_the_modes_as_the_screen_shows_them(self):
        # Wine lists the X server's modes alone; the native build the kernel's beside them.
        kernel = set() if UNDER_WINE else kernel_modes()
        # (weston's transform, the screen the player sees)
        cases = [("rotate-90", (1280, 800)), ("rotate-270", (1280, 800)),
                 ("rotate-180", (800, 1280)), ("flipped-rotate-90", (1280, 800)),
                 ("normal", (800, 1280))]
        for transform, screen in cases:
            with self.subTest(transform), weston_xwayland(transform) as server:
                env = server.environment()
                shown_screen, shown = as_xrandr_shows(env)
                self.assertEqual(shown_screen, screen, "the screen as xrandr shows it")
                found = listed_modes(server.display)
                self.assertIn(screen, found, "the screen's own size")
                self.assertEqual(found, sorted(kernel | shown))


if __name__ == "__main__":
    unittest.main(verbosity=2)
