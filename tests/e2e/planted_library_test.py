#!/usr/bin/env python3
"""A library planted in the game folder under the name of one the program loads at run time:
the program must list the same display modes as without it and never run its code.

Windows (under Wine): a ddraw.dll beside the program, as old games often carry a DirectDraw
wrapper there. Wine is told to prefer such a native ddraw.dll, as it would a real wrapper's,
so that loading the library by name would pick the planted one. PW_PLANTED_DDRAW names the
built DLL, which leaves the file "planted-ddraw-ran" in the current folder when it is loaded
or called.

Linux: libxcb.so.1 and libxcb-randr.so.0 in the game folder, with LD_LIBRARY_PATH naming the
working folder ("."), as a player's wrapper script may leave it, so that loading the X
libraries by name would pick the planted ones. PW_PLANTED_X_LIBRARY names the built library,
which leaves the file "planted-library-ran" in the current folder when it is loaded."""

import os
import shutil
import unittest

from display_xvfb import SCREEN, display
from harness import TESTBED, UNDER_WINE, game_folder, main, run_piped

PLANTED_DDRAW = os.environ.get("PW_PLANTED_DDRAW", "")
PREFER_NATIVE_DDRAW = {"WINEDLLOVERRIDES": "mscoree,mshtml=;ddraw=n,b"}
PLANTED_X_LIBRARY = os.environ.get("PW_PLANTED_X_LIBRARY", "")


def mode_listing(folder, program, env):
    """The run up to the mode block of slot 1, where the input ends."""
    status, out = run_piped(program, folder, b"1", env=env)
    assert status == 0, status
    return out[out.index(b"Zu aendernder"):]


@unittest.skipUnless(UNDER_WINE, "a Windows program")
class planted_ddraw(unittest.TestCase):
    def test_the_game_folders_ddraw_is_never_loaded(self):
        with game_folder() as plain, game_folder() as planted:
            plain.write_game()
            expected = mode_listing(plain.path, TESTBED, PREFER_NATIVE_DDRAW)

            planted.write_game()
            program = planted.file(os.path.basename(TESTBED))
            shutil.copy(TESTBED, program)
            shutil.copy(PLANTED_DDRAW, planted.file("ddraw.dll"))
            self.assertEqual(mode_listing(planted.path, program, PREFER_NATIVE_DDRAW), expected)
            self.assertFalse(os.path.exists(planted.file("planted-ddraw-ran")),
                             "the planted ddraw.dll ran")


@unittest.skipIf(UNDER_WINE, "a Linux program")
class planted_x_library(unittest.TestCase):
    def test_the_game_folders_x_libraries_are_never_loaded(self):
        with display() as shown, game_folder() as plain, game_folder() as planted:
            plain.write_game()
            expected = mode_listing(plain.path, TESTBED, shown.env)
            self.assertIn(b") %dx%d\r\n" % SCREEN, expected, "the X server's mode")

            planted.write_game()
            for name in ("libxcb.so.1", "libxcb-randr.so.0"):
                shutil.copy(PLANTED_X_LIBRARY, planted.file(name))
            env = dict(shown.env, LD_LIBRARY_PATH=".")
            self.assertEqual(mode_listing(planted.path, TESTBED, env), expected)
            self.assertFalse(os.path.exists(planted.file("planted-library-ran")),
                             "a planted X library ran")


if __name__ == "__main__":
    main()
