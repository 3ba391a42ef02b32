#!/usr/bin/env python3
"""Ctrl+Z and fg as a user meets them: the testbed runs as a foreground job of an interactive
job-control shell (dash, which leaves the terminal settings to its jobs) in a pseudo-terminal.
At each prompt Ctrl+Z must stop it with the terminal given back and no processor time used;
fg must bring it back in raw mode, and the run must then end with the right file bytes.
A stopped job ended with bash's kill %1 (in a tmux pane) is gone at once."""

import unittest

from display_xvfb import SCREEN, kernel_modes, xvfb
from expected import (CTRL_Z, ENTER_PROMPT, KEEP_CHOICE, MODE_QUESTION, SLOT_QUESTION,
                      SLOT_QUESTION_ROW, chosen_line, patched)
from harness import (TESTBED, TICKS, UNDER_WINE, game_folder, gone, main, process_stat,
                     shell_session, ticks_over, tmux_shell, wait_for)

# How long the processor time of a waiting job is watched.
WATCHED = 0.5


@unittest.skipIf(UNDER_WINE, "job control is for the Linux build")
class stopped_and_continued(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.server = xvfb("%dx%dx24" % SCREEN).__enter__()
        cls.env = {"DISPLAY": cls.server.display}
        cls.first_mode = sorted({SCREEN} | kernel_modes())[0]

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)

    def stop_and_continue(self, s, job):
        s.send(CTRL_Z)
        s.expect_prompt()
        state, _ = process_stat(job)
        self.assertEqual(state, "T")
        self.assertTrue(s.terminal_echoes())
        self.assertEqual(ticks_over(s, job, WATCHED), 0)
        s.run("fg")
        s.expect(TESTBED.encode() + b"\r\n")
        s.wait_until(lambda: not s.terminal_echoes(), "raw mode after fg")
        # Waiting for a key again, not spinning.
        self.assertLessEqual(ticks_over(s, job, WATCHED), 2 * TICKS // 100)
        self.assertEqual(process_stat(job)[0], "S")

    def test_ctrl_z_at_every_prompt(self):
        w, h = self.first_mode
        # (prompt, the keys that lead there, each with what shows after it; keys after fg,
        # what is redrawn after fg)
        prompts = [
            ("slot choice", [], b"51\r", None),
            ("typed answer", [(b"5", MODE_QUESTION), (b"1", b"1")], b"\r", b"\r\x1b[J1"),
            ("Enter prompt", [(b"5", MODE_QUESTION), (b"1", b"1"), (b"\r", ENTER_PROMPT)], b"",
             None),
        ]
        for what, steps, after_keys, redrawn in prompts:
            with self.subTest(what), game_folder() as g:
                before = g.write_game()
                with shell_session(g.path, self.env) as s:
                    s.run(TESTBED)
                    s.expect(SLOT_QUESTION)
                    job = s.job()
                    for key, shows in steps:
                        s.send(key)
                        s.expect(shows)
                    self.stop_and_continue(s, job)
                    if redrawn:
                        self.assertIn(redrawn, s.output.rsplit(TESTBED.encode() + b"\r\n", 1)[1])
                    if after_keys:
                        s.send(after_keys)
                        s.expect(ENTER_PROMPT)
                    s.send(b"\r")
                    s.expect_prompt()
                    self.assertIn(chosen_line(w, h).encode(), s.output)
                    self.assertTrue(s.terminal_echoes())
                    self.assertEqual(g.read(), patched(before, 1, 5, w, h))
                    s.exit()

    def test_kill_ends_a_stopped_job(self):
        # bash's kill %1 sends SIGTERM and then SIGCONT to a stopped job, which goes on in
        # the background: it must end there before it reads the terminal again.
        for what, keys, question in (("slot choice", b"", SLOT_QUESTION_ROW),
                                     ("mode choice", b"1", KEEP_CHOICE)):
            with self.subTest(what), game_folder() as g:
                before = g.write_game()
                with tmux_shell(g.path, env=self.env, shell="bash") as pane:
                    pane.run(TESTBED)
                    pane.expect(SLOT_QUESTION_ROW)
                    job = pane.job()
                    pane.send(keys)
                    pane.expect(question)
                    pane.send(CTRL_Z)
                    pane.expect_prompt()
                    self.assertEqual(process_stat(job)[0], "T")
                    pane.run("kill %1")
                    # A job stopped for its read never ends: any bound tells it, and a
                    # loaded machine takes its time through tmux and bash.
                    wait_for(lambda: gone(job), "the job's end", limit=5)
                self.assertEqual(g.read(), before)


if __name__ == "__main__":
    main()
