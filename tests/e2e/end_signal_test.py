#!/usr/bin/env python3
"""An end signal always ends the run. Output that waits for a reader who stopped reading (a
full pipe, a terminal whose output is held) before the write: the run ends at once with the
file as it was. A crash gives the terminal back and stays a crash. Input left non-blocking
waits without using the processor. (A write that cannot be reported, and a file system that
answers EINTR for ever, are in write_confirm_test; a stopped job ended by kill %1 is in
job_control_test.)"""

import os
import signal
import sys
import unittest

from display_xvfb import runs_on_the_display
from expected import (ENTER_PROMPT, KEEP_CHOICE, MODE_QUESTION, SLOT_QUESTION,
                      SLOT_QUESTION_ROW, SLOTS, CTRL_C, advice, chosen_line, lines, patched)
from harness import (TESTBED, TICKS, UNDER_WINE, command, game_folder, gone, in_write, main,
                     output_pipe, piped_session, preloaded, pty_session, ticks_over, tmux_pane,
                     wait_for)

# Stops the terminal's output as the text named by PW_HOLD_OUTPUT_AT is written.
HOLD_OUTPUT_SHIM = os.environ.get("PW_HOLD_OUTPUT_SHIM", "")

# An end signal that is not held ends the run within this many seconds. Under Wine a Ctrl+C
# passes through Wine's console, a process of its own, which a loaded machine can hold up for
# seconds.
AT_ONCE = 10 if UNDER_WINE else 2
# The echo of the answer "1" and its Enter on a pipe.
ANSWER_ECHO = lines("1")


@unittest.skipIf(UNDER_WINE, "signals and terminals of the Linux build")
class output_that_waits(runs_on_the_display):
    """The confirmation line waits for a reader who stopped reading: nothing is held yet, so
    an end signal ends the run at once, and the slot is never written."""

    def test_end_signal_on_a_full_pipe(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name), game_folder() as g:
                before = g.write_game(slots=SLOTS)
                # A pipe of one page, full but for the echo of the answer.
                with piped_session(TESTBED, g.path, env=self.display.env,
                                   output_size=4096) as s:
                    s.send(b"1")
                    s.expect(MODE_QUESTION)
                    s.stop_reading(room=len(ANSWER_ECHO))
                    s.send(b"1\r")
                    wait_for(lambda: in_write(s.pid), "the run to wait for its output")
                    s.signal(number)
                    self.assertTrue(s.ends_within(AT_ONCE), "the run did not end")
                    self.assertEqual(s.wait(), 0)
                    s.read_again()
                    s.wait()
                    self.assertTrue(s.output.endswith(b"#" + ANSWER_ECHO), s.output[-200:])
                self.assertEqual(g.read(), before)

    def test_ctrl_c_while_the_terminal_holds_output(self):
        # The terminal stops taking output just as the confirmation line comes; held at the
        # question already, it would hold the echo of the answer first.
        env = preloaded(HOLD_OUTPUT_SHIM,
                        dict(self.display.env, PW_HOLD_OUTPUT_AT="Sie haben die Aufloesung"))
        with game_folder() as g:
            before = g.write_game(slots=SLOTS)
            with tmux_pane(TESTBED, g.path, env=env) as pane:
                pane.expect(SLOT_QUESTION_ROW)
                tool = pane.pid
                # The tool itself, not a shell that started it.
                self.assertEqual(os.readlink("/proc/%d/exe" % tool), os.path.realpath(TESTBED))
                pane.send(b"1")
                pane.expect(KEEP_CHOICE)
                pane.send(b"1\r")
                wait_for(lambda: in_write(tool), "the run to wait for its output")
                self.assertNotIn("Sie haben", "\n".join(pane.screen()))
                pane.send(CTRL_C)
                wait_for(lambda: gone(tool), "the end of the run", limit=AT_ONCE)
            self.assertEqual(g.read(), before)


@unittest.skipUnless(UNDER_WINE, "Wine's console in a terminal")
class wine_output_that_waits(runs_on_the_display):
    """Under Wine, input from its console in a terminal and the output a pipe whose reader
    stopped reading: Ctrl+C while the confirmation line waits ends the run at once, and the
    slot is never written."""

    def test_ctrl_c_on_a_full_pipe(self):
        with game_folder() as g, output_pipe() as out:
            before = g.write_game(slots=SLOTS)
            with out.pane(TESTBED, g.path, env=self.display.env) as pane:
                out.expect(SLOT_QUESTION, pane)
                pane.send(b"1")
                out.expect(MODE_QUESTION, pane)
                out.stop_reading(room=len(ANSWER_ECHO))
                pane.send(b"1\r")
                wait_for(lambda: in_write(pane.pid), "the run to wait for its output")
                pane.send(CTRL_C)
                self.assertTrue(pane.ends_within(AT_ONCE), "the run did not end")
                self.assertEqual(pane.wait(), 0)
                out.expect(b"#" + ANSWER_ECHO, pane)
            self.assertEqual(g.read(), before)


@unittest.skipIf(UNDER_WINE, "signals of the Linux build")
class crashes(runs_on_the_display):
    """A crash at the mode question, in a terminal: the terminal has its modes back, and the
    caller learns of the crash by its signal."""

    def test_terminal_given_back_and_the_crash_seen(self):
        for number in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal=number.name), game_folder() as g:
                before = g.write_game(slots=SLOTS)
                with pty_session(TESTBED, g.path, env=self.display.env) as s:
                    s.expect(SLOT_QUESTION)
                    s.send(b"1")
                    s.expect(MODE_QUESTION)
                    s.wait_until(lambda: not s.terminal_echoes(), "raw mode at the question")
                    s.signal(number)
                    self.assertEqual(s.wait(), -number)
                    self.assertTrue(s.terminal_echoes())
                    self.assertTrue(s.terminal_edits_lines())
                self.assertEqual(g.read(), before)


# Started with its standard input non-blocking.
NON_BLOCKING_INPUT = """if True:
    import os, sys
    os.set_blocking(0, False)
    os.execvp(sys.argv[1], sys.argv[1:])
"""


@unittest.skipIf(UNDER_WINE, "a non-blocking pipe is the Linux build's")
class non_blocking_input(runs_on_the_display):
    """Input that its caller left non-blocking, fed one key a second: the run waits without
    using the processor between the keys, and takes every key."""

    def test_one_key_a_second(self):
        w, h = self.modes[0]
        with game_folder() as g:
            before = g.write_game(slots=SLOTS)
            argv = [sys.executable, "-c", NON_BLOCKING_INPUT] + command(TESTBED)
            with piped_session(TESTBED, g.path, env=self.display.env, argv=argv) as s:
                s.expect(SLOT_QUESTION)
                for key, shows in ((b"1", MODE_QUESTION), (b"1", b"1"), (b"\r", ENTER_PROMPT),
                                   (b"\r", None)):
                    self.assertLessEqual(ticks_over(s, s.pid, 1), 2 * TICKS // 100)
                    s.send(key)
                    if shows:
                        s.expect(shows)
                self.assertEqual(s.wait(), 0)
            self.assertIn(lines(chosen_line(w, h), "") + advice(w, h) + ENTER_PROMPT,
                          s.output)
            self.assertEqual(g.read(), patched(before, 1, 1, w, h))


if __name__ == "__main__":
    main()
