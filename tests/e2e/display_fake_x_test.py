#!/usr/bin/env python3
"""An X server that goes away in the middle of the display mode reading costs only the
modes not yet read: the probe and the whole tool go on and end normally, over one connection.
One that hangs, floods, lies or sends without end costs the start no more than the X
server's few seconds, and nothing once they are past; one that is slow within them is still
read, also when the run was stopped (Ctrl+Z) meanwhile. An output on a turned CRTC offers its
modes as the screen shows them.

PW_PROBE names the built display_modes_probe, PW_TESTBED the testbed program."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from display_xvfb import kernel_modes, probe_run, probed_modes  # noqa: E402
from fake_x_server import (CONNECTED, DISCONNECTED, REFLECT_X, REFLECT_Y, ROTATE_0,  # noqa: E402
                           ROTATE_90, ROTATE_180, ROTATE_270, fake_x_server, silent_x_sockets)
from expected import (CTRL_Z, ENTER_PROMPT, KEPT, SLOT_QUESTION, TITLE, found,  # noqa: E402
                      mode_block)
from harness import (TESTBED, TICKS, game_folder, piped_session, process_stat,  # noqa: E402
                     run_piped, shell_session, wait_for)

# How long the display body waits for the X server in a run, connecting and all replies.
X_SERVER_WAIT = 4
# What a run is given beyond the wait to show its slot question: its own start and the
# namespace set-up of the name-server test, on a machine loaded by the other builds' tests.
BEYOND_THE_WAIT = 3

FIRST = [(1024, 768), (800, 600), (1024, 768)]
SECOND = [(1920, 1080)]
UNPLUGGED = [(2560, 1440)]
OUTPUTS = [(CONNECTED, FIRST), (DISCONNECTED, UNPLUGGED), (CONNECTED, SECOND)]


def probe(env):
    """The list of one build at 32 bits per pixel, as (exit status, sizes)."""
    return probe_run(env, "--depth", "32")


def status_number(pid, field):
    """A number of a process's status, as /proc shows it."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field))


def resident_kb(pid, field="VmRSS:"):
    """The memory a process holds, in kB."""
    return status_number(pid, field)


def peak_kb(pid):
    """The most memory a process held so far, in kB."""
    return resident_kb(pid, "VmHWM:")


class server_goes_away(unittest.TestCase):
    def test_each_point_of_leaving_costs_only_the_modes_not_yet_read(self):
        kernel = kernel_modes()
        cases = [
            ("accept", set()),
            ("setup", set()),
            ("extension", set()),
            ("randr", set()),
            # The first output's reply came before the server left; the others are lost.
            ("second output", set(FIRST)),
            (None, set(FIRST) | set(SECOND)),
            ("without randr", set()),
        ]
        for close_at, from_x in cases:
            with self.subTest(close_at=close_at):
                with fake_x_server(OUTPUTS, close_at) as server:
                    status, sizes = probe(server.environment())
                    self.assertEqual(status, 0)
                    self.assertEqual(sizes, sorted(kernel | from_x))
                    self.assertEqual(server.accepted, 1)

    def test_the_whole_tool_asks_once_for_both_passes(self):
        # One reading of the server serves the count pass and the fill pass. When the server
        # leaves after the first output, both passes list that output's modes.
        for close_at, from_x in [(None, FIRST + SECOND), ("second output", FIRST)]:
            with self.subTest(close_at=close_at):
                with fake_x_server(OUTPUTS, close_at) as server, game_folder() as g:
                    g.write_game()
                    before = g.read()
                    status, out = run_piped(TESTBED, g.path, b"1", env={"DISPLAY": server.display})
                    self.assertEqual(status, 0)
                    self.assertTrue(out.startswith(TITLE + found("cstrike.exe")), out)
                    self.assertIn(mode_block(1, sorted(kernel_modes() | set(from_x))), out)
                    self.assertEqual(g.read(), before)
                    self.assertEqual(server.accepted, 1, "one connection")
                    self.assertEqual(server.resource_queries, 1, "one reading for both passes")


class server_hangs(unittest.TestCase):
    def test_the_slots_show_within_the_wait_and_9_leaves_the_file(self):
        # A stale DISPLAY: the server's socket file or TCP port accepts and never answers;
        # or the server answers the connection and falls silent at a later request; or it
        # takes no more connections, and the connect itself waits, on the file and then on TCP.
        cases = [
            ("socket file", silent_x_sockets, lambda s: ":%d" % s.number, 1),
            ("TCP port", silent_x_sockets, lambda s: "127.0.0.1:%d" % s.number, 1),
            ("extension query", lambda: fake_x_server(OUTPUTS, "extension", hold=True),
             lambda s: s.display, 1),
            ("RandR requests", lambda: fake_x_server(OUTPUTS, "randr", hold=True),
             lambda s: s.display, 1),
            ("queues full", lambda: silent_x_sockets(full=True), lambda s: ":%d" % s.number, 0),
        ]
        for name, make_server, display_of, accepted in cases:
            with self.subTest(name):
                with make_server() as server, game_folder() as g:
                    g.write_game()
                    before = g.read()
                    with piped_session(TESTBED, g.path, env={"DISPLAY": display_of(server)},
                                       limit=X_SERVER_WAIT + BEYOND_THE_WAIT) as s:
                        s.expect(TITLE + found("cstrike.exe"))
                        s.expect(SLOT_QUESTION)
                        s.send(b"9")
                        self.assertEqual(s.wait(), 0)
                    self.assertEqual(g.read(), before)
                    self.assertEqual(server.accepted, accepted, "the server was reached, once")

    def test_a_slow_server_within_the_wait_is_read(self):
        # Over a third of the wait in all: in the connection and in the RandR replies.
        delays = {"setup": X_SERVER_WAIT / 4, "randr": X_SERVER_WAIT / 8}
        with fake_x_server(OUTPUTS, delays=delays) as server:
            status, sizes = probe(server.environment())
            self.assertEqual(status, 0)
            self.assertEqual(sizes, sorted(kernel_modes() | set(FIRST) | set(SECOND)))

    def test_a_name_server_that_never_answers_is_waited_for_without_a_busy_loop(self):
        # A DISPLAY that names a host, while the name server is gone: the lookup, inside the
        # connect, outlasts the wait, which bounds it too. Nor may the resolver be driven into
        # a busy loop.
        if shutil.which("unshare") is None or shutil.which("ip") is None or subprocess.run(
                ["unshare", "-rmn", "true"], capture_output=True).returncode != 0:
            self.skipTest("no network and mount namespace of the tests' own here")
        if host_lookup() != ["files", "dns"]:
            self.skipTest("host names are not looked up in the hosts file and DNS alone")
        lookup = 30  # the resolver's own time-out, one try: far beyond the wait
        with tempfile.TemporaryDirectory(prefix="pixelwarde-dns-") as scratch, \
                game_folder() as g:
            resolver = os.path.join(scratch, "resolv.conf")
            with open(resolver, "w") as f:
                f.write("nameserver 127.0.0.1\noptions timeout:%d attempts:1\n" % lookup)
            g.write_game()
            argv = ["unshare", "-rmn", sys.executable, "-c", NO_ANSWER_DNS, resolver, TESTBED]
            with piped_session(TESTBED, g.path, env={"DISPLAY": "pw-no-answer.example:0"},
                               argv=argv, limit=X_SERVER_WAIT + BEYOND_THE_WAIT) as s:
                s.expect(SLOT_QUESTION)
                _, ticks = process_stat(s.pid)
                s.send(b"9")
                self.assertEqual(s.wait(), 0)
            # A start costs a few hundredths of a second of processor time.
            self.assertLess(ticks, TICKS // 4, "processor ticks used up to the slot question")


# Two connected outputs, the first offering a 0x0 mode among its sizes.
WITH_EMPTY = [(CONNECTED, FIRST + [(0, 0)]), (CONNECTED, SECOND)]


class hostile_servers(unittest.TestCase):
    def run_to_the_slots(self, server, name):
        """A whole run to the slot question and 9, past the end of the wait: (kB held, ticks
        used over a second) once the wait is over."""
        with game_folder() as g:
            g.write_game()
            before = g.read()
            started = time.monotonic()
            # A sanitized build keeps what was freed aside, up to 256 MB; without that, what
            # the run holds shows.
            unkept = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
            env = {"DISPLAY": server.display, "ASAN_OPTIONS": ":".join(
                filter(None, [os.environ.get("ASAN_OPTIONS"), unkept]))}
            with piped_session(TESTBED, g.path, env=env,
                               limit=X_SERVER_WAIT + BEYOND_THE_WAIT) as s:
                s.expect(TITLE + found("cstrike.exe"))
                s.expect(SLOT_QUESTION)
                # Half a second past the slot question, which a server that hangs holds up to
                # the end of the wait, and past the time the wait would have ended.
                s.watch(max(0.5, started + X_SERVER_WAIT + 0.5 - time.monotonic()))
                # The connection given up on ends the worker's reading, and with it the
                # worker, which lets go of what it read; on a loaded machine that takes a
                # moment after the wait.
                wait_for(lambda: status_number(s.pid, "Threads:") == 1, "the X worker's end")
                held = resident_kb(s.pid)
                _, ticks_before = process_stat(s.pid)
                s.watch(1)
                ticks = process_stat(s.pid)[1] - ticks_before
                held = max(held, resident_kb(s.pid))
                print("%s: %d kB held after the wait (%d kB at most), %d ticks over a second"
                      % (name, held, peak_kb(s.pid), ticks))
                s.send(b"9")
                self.assertEqual(s.wait(), 0)
            self.assertEqual(g.read(), before)
        return held, ticks

    def test_the_slots_come_within_the_wait_and_nothing_is_spent_after(self):
        kernel = kernel_modes()
        with fake_x_server(OUTPUTS) as server:
            usual, _ = self.run_to_the_slots(server, "a true server")
        everything = sorted(kernel | set(FIRST) | set(SECOND))
        # (name, outputs, how the server answers, the run's list)
        cases = [
            ("event flood", OUTPUTS, dict(hostile="event flood"), sorted(kernel)),
            ("1 GB reply", OUTPUTS, dict(hostile="1 GB reply"), sorted(kernel)),
            # Each output's information gives nothing; the resources give nothing at all.
            ("65535 modes", OUTPUTS, dict(hostile="65535 modes"), sorted(kernel)),
            ("resources lie", OUTPUTS, dict(hostile="resources lie"), sorted(kernel)),
            # Both passes list what one reading found: no row of 0x0.
            ("RandR after 2.2 s", OUTPUTS, dict(delays={"randr": 2.2}), everything),
            ("a 0x0 mode", WITH_EMPTY, {}, everything),
        ]
        for name, outputs, kind, listed in cases:
            with self.subTest(name), fake_x_server(outputs, **kind) as server:
                held, ticks = self.run_to_the_slots(server, name)
                self.assertLess(held, usual + 4096, "kB held past the wait (%d usually)" % usual)
                self.assertLessEqual(ticks, 3, "processor ticks over a second past the wait")
                self.assertEqual(probed_modes(server.environment()), listed)

    def test_time_stopped_does_not_use_the_wait_up(self):
        # Ctrl+Z while the server takes its time over the RandR replies; fg 6 s later.
        listed = sorted(kernel_modes() | set(FIRST) | set(SECOND))
        with fake_x_server(OUTPUTS, delays={"randr": 2}) as server, game_folder() as g:
            before = g.write_game()
            with shell_session(g.path, {"DISPLAY": server.display}) as s:
                s.run(TESTBED)
                wait_for(lambda: server.resource_queries == 1, "the RandR resources query")
                s.send(CTRL_Z)
                s.expect_prompt()
                self.assertEqual(process_stat(s.job())[0], "T")
                time.sleep(6)
                s.run("fg")
                s.expect(SLOT_QUESTION)
                s.send(b"1")
                s.expect(mode_block(1, listed))
                s.send(b"%d\r" % (len(listed) + 1))  # keeps the slot
                s.expect(KEPT)
                s.expect(ENTER_PROMPT)
                s.send(b"\r")
                s.expect_prompt()
                s.exit()
            self.assertEqual(g.read(), before)


class turned_outputs(unittest.TestCase):
    def test_each_output_offers_its_modes_as_its_crtc_shows_them(self):
        # Turned by 90 or 270 degrees, with or without a reflection: every mode swapped.
        # Not turned, reflected only, or without a CRTC: as they are.
        outputs = [
            (CONNECTED, [(800, 1280), (600, 800)], ROTATE_90),
            (CONNECTED, [(1080, 1920)], ROTATE_270 | REFLECT_X),
            (CONNECTED, [(768, 1366)], ROTATE_180),
            (CONNECTED, [(720, 1280)], ROTATE_0 | REFLECT_Y),
            (CONNECTED, [(480, 640)]),
            (DISCONNECTED, [(2160, 3840)], ROTATE_90),
        ]
        shown = {(1280, 800), (800, 600), (1920, 1080), (768, 1366), (720, 1280), (480, 640)}
        with fake_x_server(outputs) as server:
            status, sizes = probe(server.environment())
            self.assertEqual(status, 0)
            self.assertEqual(sizes, sorted(kernel_modes() | shown))


def host_lookup():
    """The services that look host names up, in order, as the name service switch lists them."""
    with open("/etc/nsswitch.conf") as f:
        for line in f:
            key, _, services = line.partition(":")
            if key.strip() == "hosts":
                return [s for s in services.split("#")[0].split() if not s.startswith("[")]
    return []


# In a network and mount namespace of its own: the loopback up, the resolver file given
# in place of the system's, and a socket at the name server's address that never answers,
# kept open into the program that runs.
NO_ANSWER_DNS = """if True:
    import os, socket, subprocess, sys
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--bind", sys.argv[1], "/etc/resolv.conf"], check=True)
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    server.set_inheritable(True)
    os.execv(sys.argv[2], sys.argv[2:])
"""


if __name__ == "__main__":
    unittest.main(verbosity=2)
