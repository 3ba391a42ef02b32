"""Runs the built programs as a user would, in a scratch game folder: with piped input and
output, in a pseudo-terminal, or in a tmux pane, alone or as a job of an interactive shell;
under Wine for the Windows build.

Every kind of session has the same surface:
  start    make one (a with-block stops it at its end, whatever happened inside)
  send     bytes as a terminal sends the keys, or as a pipe carries them
  expect   wait until a text shows after the one expected before; a failure shows what did.
           One rule (shown_instead) tells when what is awaited can no longer come, and every
           wait fails at once then: the program has ended; or the text it shows (its output
           since the text expected before, or a screen's rows) holds a text that ends the
           run (expected.RUN_ENDS, on a screen RUN_END_ROWS); or it waits at a question of
           the awaited text after other lines (QUESTIONS, on a screen QUESTION_ROWS).
  wait     wait for the end; gives the exit code
  stop     end it by its process id if it runs on, and free what it holds
and `output`, everything the program wrote so far, and `pid`, its process id.

The programs come from the environment that CTest sets:
  PW_PROGRAM       pixelwarde (or pixelwarde.exe)
  PW_TESTBED       pixelwarde-testbed (or pixelwarde-testbed.exe)
  PW_ANSWER_PROBE  the answer probe
  PW_WINE          "1" for the Windows build, which then runs under wine with WINEPREFIX
  PW_VERSION       the version of project(), which the title line names
  WINEPREFIX       under Wine, the tests' own prefix (the build folder's wineprefix), never
                   the user's: a run by hand names it as CTest does
"""

import contextlib
import ctypes
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import make_game_file  # noqa: E402
from expected import QUESTION_ROWS, QUESTIONS, RUN_END_ROWS, RUN_ENDS  # noqa: E402

PROGRAM = os.environ.get("PW_PROGRAM", "")
TESTBED = os.environ.get("PW_TESTBED", "")
ANSWER_PROBE = os.environ.get("PW_ANSWER_PROBE", "")
UNDER_WINE = os.environ.get("PW_WINE") == "1"
WINEPREFIX = os.environ.get("WINEPREFIX", "")

# Every wait ends well within this; a hang fails the test instead of blocking CTest.
TIME_LIMIT = 60 if UNDER_WINE else 15


def command(program):
    if UNDER_WINE:
        return ["wine", program]
    return [program]


def environment(extra=None):
    env = dict(os.environ)
    if UNDER_WINE:
        env["WINEPREFIX"] = own_wine_prefix()
        env.setdefault("WINEDEBUG", "-all")
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml="
        env.pop("DISPLAY", None)
    if extra:
        env.update(extra)
    return env


def own_wine_prefix():
    """The tests' Wine prefix; without one the tests would use, and stop, the user's own."""
    if not WINEPREFIX:
        raise SystemExit("PW_WINE=1 needs WINEPREFIX, the tests' own Wine prefix "
                         "(the build folder's wineprefix)")
    return WINEPREFIX


def stop_wineserver():
    """Ends the wineserver of the tests' own prefix, and every Wine process of that prefix."""
    env = dict(os.environ, WINEPREFIX=own_wine_prefix())
    subprocess.run(["wineserver", "-k"], env=env, timeout=TIME_LIMIT)


class game_folder:
    """A scratch folder to run the tool in; removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="pixelwarde-e2e-")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, name):
        return os.path.join(self.path, name)

    def write_game(self, name="cstrike.exe", row=1, **options):
        data = make_game_file.game_file_bytes(row, **options)
        with open(self.file(name), "wb") as f:
            f.write(data)
        return data

    def read(self, name="cstrike.exe"):
        with open(self.file(name), "rb") as f:
            return f.read()


def end_with_parent():
    """For preexec_fn: should the test itself be killed (a CTest time-out), the process
    started goes with it."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def stop(process, limit=10):
    """Stops a process the test started, by its process id: asked first, then killed."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def exit_code(status):
    return os.waitstatus_to_exitcode(status)


def wait_for(condition, what, limit=TIME_LIMIT):
    """Waits until condition() gives something true, and gives it."""
    deadline = time.monotonic() + limit
    while True:
        found = condition()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("waited %g s in vain for %s" % (limit, what))
        time.sleep(0.05)


def shown(output, last_lines=40):
    """Output as a failure message shows it: its last lines, one to a row."""
    rows = output.splitlines(keepends=True)
    text = "".join("\n    %r" % row for row in rows[-last_lines:])
    if len(rows) > last_lines:
        text = "\n    (%d lines before these left out)" % (len(rows) - last_lines) + text
    return " (%d bytes):%s" % (len(output), text or "\n    nothing")


class _session:
    """What every kind of session shares. A kind gives _collect (take what the program wrote,
    waiting up to a time; true when something came), _finished (has it ended, with its exit
    code kept in status), stop, and what a failure shows beside the output (_seen)."""

    def __init__(self, limit):
        self.limit = limit
        self.output = b""
        self.pid = None
        self.status = None  # the exit code, once the end was seen
        self._expected_up_to = 0  # the next expect looks from here on

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def expect(self, text, limit=None):
        """Waits until the output shows text after the end of the text expected before."""
        limit = self.limit if limit is None else limit
        deadline = time.monotonic() + limit
        look_from = self._expected_up_to
        while True:
            at = self.output.find(text, look_from)
            if at >= 0:
                self._expected_up_to = at + len(text)
                return
            look_from = max(look_from, len(self.output) - len(text) + 1)
            instead = self.shown_instead(text)
            # Looked at again: the end may have brought the rest of the output with it.
            if instead is not None and self.output.find(text, look_from) < 0:
                self._fail("%r can no longer show after byte %d: the run showed %s instead"
                           % (text, self._expected_up_to, instead))
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("%r did not show within %g s after byte %d"
                           % (text, limit, self._expected_up_to))
            self._collect(min(left, 0.05))

    _shows_a_screen = False  # a session whose screen alone is read, as a tmux pane's

    def _shown(self, text):
        """The text the session shows, as the rule reads it for text (None, bytes or str),
        with the marks it looks for there: the output since the text expected before, or the
        screen's rows joined by line ends."""
        if self._shows_a_screen or isinstance(text, str):
            return "\n".join(self.screen()), RUN_END_ROWS, QUESTION_ROWS
        return self.output[self._expected_up_to:], RUN_ENDS, QUESTIONS

    def shown_instead(self, text=None):
        """The one rule: what the session shows in place of text, which is not there, once
        text (or, without one, anything yet to come) can no longer come; None when nothing
        says so. The program has ended, and shows nothing more; or it shows a text that ends
        the run, after which it shows nothing more; or text holds a question, at which the
        program waits for a key, and the program shows that question after other lines than
        text's up to it (it shows the question again only after the keys sent next)."""
        shown, run_ends, questions = self._shown(text)
        for end in run_ends:
            if end in shown:
                return "its end %r" % end
        if text is not None:
            asked = [(text.find(q), q) for q in questions if q in text]
            if asked:
                where, question = min(asked)
                if question in shown and text[:where + len(question)] not in shown:
                    return "the question %r after other lines" % question
        if self._finished():
            return "its end, with exit code %s" % self.status
        if self._waits_for_a_key_unchanged():
            return "a wait for a key, all it was sent taken, for %g s" % SETTLED
        return None

    def _waits_for_a_key_unchanged(self):
        """Whether the program has waited for a key for SETTLED s on end, with every byte it
        was sent taken and nothing new written: what it shows stays so until the next key."""
        if not self._waits_for_a_key():
            self._waiting_since = None
            return False
        now, shown = time.monotonic(), len(self.output)
        if self._waiting_since is None or self._waiting_since[1] != shown:
            self._waiting_since = (now, shown)
        return now - self._waiting_since[0] >= SETTLED

    _waiting_since = None  # (when, how much output) the program was first seen waiting so

    def _waits_for_a_key(self):
        """Whether the program waits for a key now, with all it was sent taken and all it
        wrote passed on. Known only where the program can be looked at (waits_for_a_key)."""
        return False

    def wait(self, limit=None):
        """Waits for the end, taking the rest of the output; gives the exit code."""
        limit = self.limit if limit is None else limit
        deadline = time.monotonic() + limit
        while not self._finished():
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("the program did not end within %g s" % limit)
            self._collect(min(left, 0.05))
        return self.status

    def poll(self):
        """The exit code if the program has ended, else None; does not wait."""
        return self.status if self._finished() else None

    def ends_within(self, seconds):
        """Whether the program ends by itself within seconds, taking its output meanwhile."""
        deadline = time.monotonic() + seconds
        while not self._finished():
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self._collect(min(left, 0.05))
        return True

    def wait_until(self, condition, what, limit=None, instead=None):
        """Takes the output until condition() holds. instead tells what shows in place of what
        is waited for, once that can no longer come, and the wait fails at once; without it,
        the program's end does (a condition that holds after it names its own instead)."""
        limit = self.limit if limit is None else limit
        deadline = time.monotonic() + limit
        if instead is None:
            instead = self._ended
        while not condition():
            shown_instead = instead()
            # Looked at again: what is awaited may have come just before the end showed.
            if shown_instead and not condition():
                self._fail("%s can no longer come: the run showed %s instead"
                           % (what, shown_instead))
            left = deadline - time.monotonic()
            if left <= 0:
                self._fail("waited %g s in vain for %s" % (limit, what))
            self._collect(min(left, 0.05))

    def _ended(self):
        return "its end, with exit code %s" % self.status if self._finished() else None

    def watch(self, seconds):
        """Takes the output for a fixed time: for a measure over a time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._collect(deadline - time.monotonic())

    def settle(self, quiet=0.3):
        """Takes the output until the program has written nothing for quiet seconds: for a
        check that something did not happen, which no text can show."""
        while self._collect(quiet):
            pass

    def _fail(self, what):
        message = what + self._seen()
        self.stop()
        raise AssertionError(message)

    def _seen(self):
        return "; output so far" + shown(self.output)


class _stream_session(_session):
    """A session that reads the program's output from one file descriptor and writes its
    input to another (the same one for a terminal)."""

    def __init__(self, limit):
        super().__init__(limit)
        self._out = -1  # -1 once the output has ended or was closed
        self._in = -1

    def send(self, data):
        """Writes data as fast as the program takes it, taking its output meanwhile so that
        neither side waits on the other. Input that the program no longer takes (it ended
        or closed it) is dropped: what it did is in its output and its exit code."""
        if not data:
            return
        if self._in < 0:
            raise AssertionError("the program's input is closed")
        deadline = time.monotonic() + self.limit
        sent = 0
        os.set_blocking(self._in, False)
        try:
            while sent < len(data):
                if time.monotonic() > deadline:
                    self._fail("the program took %d of %d bytes of input within %g s"
                               % (sent, len(data), self.limit))
                readers = [self._out] if self._out >= 0 else []
                readable, writable, _ = select.select(readers, [self._in], [], 0.1)
                if readable:
                    self._collect(0)
                if writable:
                    try:
                        sent += os.write(self._in, data[sent:sent + 4096])
                    except BlockingIOError:
                        pass
                    except OSError:  # a closed pipe, a terminal whose other side is gone
                        return
        finally:
            if self._in >= 0:
                os.set_blocking(self._in, True)

    def _collect(self, limit):
        if self._out < 0:
            time.sleep(min(limit, 0.01))
            return False
        if not select.select([self._out], [], [], limit)[0]:
            return False
        try:
            chunk = os.read(self._out, 65536)
        except OSError:  # a terminal whose other side is closed
            chunk = b""
        if not chunk:
            self._output_ended()
            return False
        self.output += chunk
        return True

    def _output_ended(self):
        self._out = -1


class piped_session(_stream_session):
    """The program with its standard input and output on pipes. What it writes on standard
    error is kept apart, and shown when a test fails.

    argv, when given, is the whole command line (searched for in PATH). closed names the
    standard streams (0, 1, 2) that the program starts without; ignored the signals that it
    starts with ignored, as nohup or a script's background job leaves them. output_size, when
    given, makes the output a pipe of that many bytes, which the test can fill itself
    (stop_reading)."""

    def __init__(self, program, folder, env=None, argv=None, closed=(), ignored=(),
                 limit=TIME_LIMIT, output_size=None):
        super().__init__(limit)
        self._errors = tempfile.TemporaryFile()
        self._own_output = -1  # the reading end of an output pipe made here
        stdout = subprocess.DEVNULL if 1 in closed else subprocess.PIPE
        if output_size:
            self._own_output, stdout = os.pipe()
            fcntl.fcntl(self._own_output, fcntl.F_SETPIPE_SZ, output_size)

        def before_exec():
            end_with_parent()
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
            for fd in closed:
                os.close(fd)

        self._process = subprocess.Popen(
            argv or command(program), cwd=folder, env=environment(env),
            stdin=subprocess.DEVNULL if 0 in closed else subprocess.PIPE,
            stdout=stdout,
            stderr=subprocess.DEVNULL if 2 in closed else self._errors,
            preexec_fn=before_exec)
        self.pid = self._process.pid
        if self._process.stdin:
            self._in = self._process.stdin.fileno()
        if self._process.stdout:
            self._out = self._process.stdout.fileno()
        if output_size:
            os.close(stdout)
            self._out = self._own_output

    def stop_reading(self, room=0):
        """Stops taking the output, and fills the output pipe (made with output_size) so that
        only room bytes of it are free: a reader that stopped reading."""
        fill_pipe(self._own_output, room)
        self._out = -1

    def read_again(self):
        """Takes the output again, the test's filling first."""
        self._out = self._own_output

    def close_input(self):
        """Ends the program's input, as the end of a file or Ctrl+D would."""
        self._in = -1
        if self._process.stdin and not self._process.stdin.closed:
            self._process.stdin.close()

    def close_output(self):
        """Closes the reading end of the program's output, as "| head -1" does after a line."""
        self._out = -1
        if self._process.stdout and not self._process.stdout.closed:
            self._process.stdout.close()

    def signal(self, number):
        self._process.send_signal(number)

    def errors(self):
        """What the program wrote on standard error so far."""
        self._errors.seek(0)
        return self._errors.read()

    def _finished(self):
        if self._out >= 0:
            return False
        self.status = self._process.poll()
        return self.status is not None

    def _seen(self):
        status = self._process.poll()
        return ("; %s; output so far%s; standard error%s"
                % ("ended with exit code %d" % status if status is not None else "still running",
                   shown(self.output), shown(self.errors())))

    def stop(self):
        if self._process.poll() is None:
            self._process.kill()
        self._process.wait()
        self.close_input()
        self.close_output()
        if self._own_output >= 0:
            os.close(self._own_output)
            self._own_output = -1
        self._errors.close()


def fionread(fd):
    """How many bytes wait in a pipe or a terminal to be read."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def preloaded(library, env):
    """env with library loaded ahead of the program (LD_PRELOAD)."""
    # The preloaded library comes before the sanitizer's runtime.
    return dict(env, LD_PRELOAD=library, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") +
                ":verify_asan_link_order=0")


def fill_pipe(reading, room):
    """Fills the pipe whose reading end is given so that only room bytes of it are free: a
    reader that stopped reading. The pipe is as large as the system made it, whole pages."""
    # A writing end of the pipe for the test alone, closed again at once.
    filler = os.open("/proc/self/fd/%d" % reading, os.O_WRONLY)
    try:
        free = fcntl.fcntl(filler, fcntl.F_GETPIPE_SZ) - fionread(reading)
        os.write(filler, b"#" * (free - room))
    finally:
        os.close(filler)


class output_pipe:
    """A pipe of one page that the test makes and reads itself, for the output of a program
    whose input is a terminal: the shell of a tmux pane sends the output there."""

    def __enter__(self):
        self.reading, self._writing = os.pipe()
        fcntl.fcntl(self.reading, fcntl.F_SETPIPE_SZ, 4096)
        self.output = b""
        return self

    def __exit__(self, *exc):
        os.close(self.reading)
        if self._writing >= 0:
            os.close(self._writing)

    def pane(self, program, folder, env=None):
        """A tmux pane running program, whose keys come from the pane and whose output comes
        here."""
        shell_line = "exec %s > /proc/%d/fd/%d" % (shlex.join(command(program)), os.getpid(),
                                                  self._writing)
        return tmux_pane(program, folder, env=env, argv=["sh", "-c", shell_line])

    def expect(self, text, pane):
        """Waits until the output holds text, written by the program in pane; fails at once
        when the program has ended without it."""
        deadline = time.monotonic() + pane.limit
        while text not in self.output:
            if pane.poll() is not None and not self._take(0):
                raise AssertionError("%r cannot come: the program has ended; output %r"
                                     % (text, self.output[-300:]))
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("%r did not come within %g s; output so far %r"
                                     % (text, pane.limit, self.output[-300:]))
            self._take(min(left, 0.05))

    def _take(self, limit):
        """Reads what has come within limit seconds; true when something did."""
        came = b""
        if select.select([self.reading], [], [], limit)[0]:
            came = os.read(self.reading, 65536)
            self.output += came
        # Once output came, the program has the pipe open: only its writing end is left.
        # Closed before, the shell could no longer open it by its path.
        if self.output and self._writing >= 0:
            os.close(self._writing)
            self._writing = -1
        return bool(came)

    def stop_reading(self, room):
        """Fills the pipe so that only room bytes of it are free."""
        fill_pipe(self.reading, room)


def run_piped(program, folder, data=b"", env=None, keep_open=False, argv=None, closed=()):
    """A whole run with data as standard input, which then ends; keep_open leaves it open,
    to show that the run does not wait for more. closed is as for piped_session. Gives
    (exit code, standard output)."""
    with piped_session(program, folder, env=env, argv=argv, closed=closed) as s:
        s.send(data)
        if not keep_open:
            s.close_input()
        return s.wait(), s.output


class pty_session(_stream_session):
    """The program in a pseudo-terminal of its own, columns x rows: keys are written as a
    terminal sends them, and everything the program writes is collected.

    argv, when given, is the whole command line (searched for in PATH). The program leads a
    session and a process group of its own; stop ends that group."""

    def __init__(self, program, folder, env=None, columns=80, rows=24, argv=None,
                 limit=TIME_LIMIT):
        super().__init__(limit)
        argv = argv or command(program)
        env = environment(env)
        self.pid, self._in = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
                os.chdir(folder)
                os.execvpe(argv[0], argv, env)
            except BaseException as e:
                os.write(2, ("cannot start %s: %s\r\n" % (argv, e)).encode())
            os._exit(127)
        self._out = self._in

    def _waits_for_a_key(self):
        if self._out < 0 or self.status is not None:
            return False
        return fionread(self._out) == 0 and waits_for_a_key(self.pid)

    def terminal_echoes(self):
        """Whether the terminal is in its usual mode again, echoing what is typed."""
        return bool(termios.tcgetattr(self._in)[3] & termios.ECHO)

    def terminal_edits_lines(self):
        """Whether the terminal edits lines itself (canonical mode), as in its usual mode."""
        return bool(termios.tcgetattr(self._in)[3] & termios.ICANON)

    def hang_up(self):
        """Closes the terminal, as closing its window does."""
        if self._in >= 0:
            os.close(self._in)
        self._in = self._out = -1

    def signal(self, number):
        os.kill(self.pid, number)

    def _finished(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == 0:
                return False
            # What it wrote before it ended is still in the terminal.
            while self._collect(0):
                pass
            self.status = exit_code(status)
        return True

    def stop(self):
        if self.status is None:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                os.waitpid(self.pid, 0)
            except ChildProcessError:
                pass
            self.status = -signal.SIGKILL
        self.hang_up()


def children(pid):
    """The process ids of pid's children."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (FileNotFoundError, ProcessLookupError):
                pass
    return found


TICKS = os.sysconf("SC_CLK_TCK")  # processor ticks a second, as process_stat counts them


def process_stat(pid):
    """(state, processor ticks used) of a process, as /proc shows them."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return fields[0], int(fields[11]) + int(fields[12])


def ticks_over(s, pid, seconds):
    """Processor ticks a process uses while the session's output is taken for a while."""
    _, before = process_stat(pid)
    s.watch(seconds)
    _, after = process_stat(pid)
    return after - before


def read_calls(pid):
    """The read system calls a process has made, as /proc counts them."""
    with open("/proc/%d/io" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("syscr:"))


def waits_for_input_without_limit(pid):
    """Whether a Linux process sleeps in ppoll with no time-out (or poll with -1): it waits
    for input for ever, with no partial key pending."""
    with open("/proc/%d/syscall" % pid) as f:
        fields = f.read().split()
    if fields[0] == "271":  # ppoll(fds, count, time-out, signal mask)
        return int(fields[3], 16) == 0
    if fields[0] == "7":  # poll(fds, count, time-out in ms)
        return int(fields[3], 16) & 0xFFFFFFFF == 0xFFFFFFFF
    return False


def in_write(pid):
    """Whether a Linux process sleeps in the write system call."""
    with open("/proc/%d/syscall" % pid) as f:
        return f.read().split()[0] == "1"


def signal_pending(pid, number):
    """Whether a signal has reached a Linux process and waits to be handled: one that came
    while the process sleeps in a system call waits until the call returns."""
    with open("/proc/%d/status" % pid) as f:
        masks = [int(line.split()[1], 16) for line in f
                 if line.startswith(("SigPnd:", "ShdPnd:"))]
    return any(mask >> (number - 1) & 1 for mask in masks)


def gone(pid):
    """Whether a process has ended: reaped, or a zombie."""
    try:
        return process_stat(pid)[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


# How long a program must be seen waiting for a key, with nothing new shown, before what it
# shows counts as final: a key written to a terminal reaches the reading program a moment
# after the write returns, and tmux writes the keys it is given a moment after it answers.
SETTLED = 0.5


def waits_for_a_key(pid):
    """Whether a Linux program that reads its keys from a terminal waits for a key for ever
    (waits_for_input_without_limit), with no byte left unread in the terminal's input. False
    where that cannot be looked at: under Wine, or where the system keeps /proc from us."""
    if UNDER_WINE:
        return False
    try:
        if not waits_for_input_without_limit(pid):
            return False
        with input_terminal(pid) as terminal:
            if terminal is None or fionread(terminal) != 0:
                return False
        return waits_for_input_without_limit(pid)
    except OSError:
        return False


@contextlib.contextmanager
def input_terminal(pid):
    """The terminal a Linux process reads its input from, opened anew through /proc for a look
    at it; None where the input is no terminal or cannot be opened so."""
    try:
        terminal = os.open("/proc/%d/fd/0" % pid, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError:
        yield None
        return
    try:
        yield terminal if os.isatty(terminal) else None
    finally:
        os.close(terminal)


def write_calls(pid):
    """The write system calls a process has made, as /proc counts them. On Linux a drawing of
    the line is one write; under Wine every console call is a write to the Wine server."""
    with open("/proc/%d/io" % pid) as f:
        return next(int(line.split()[1]) for line in f if line.startswith("syscw:"))


SHELLS = {"dash": ["dash", "-i"], "bash": ["bash", "--norc", "--noprofile", "-i"]}


class _shell:
    """What an interactive shell with job control does in any kind of session: its prompt,
    command lines, its one job. Jobs run in process groups of their own: stop ends those it
    has seen too."""

    PROMPT = b"pw-shell$ "
    ENV = {"PS1": PROMPT.decode(), "ENV": "", "HISTFILE": "/dev/null"}

    def shown_instead(self, text=None):
        # The shell goes on after its job's run has ended: its own prompt still comes.
        prompt = self.PROMPT.rstrip()
        if text is not None and (prompt if isinstance(text, bytes) else prompt.decode()) in text:
            return self._ended()
        return super().shown_instead(text)

    def _waits_for_a_key(self):
        return False  # the shell's own waits tell nothing of its job

    def _ready(self):
        try:
            self.expect_prompt()
        except BaseException:
            self.stop()  # no test holds the shell yet to end it
            raise

    def run(self, line):
        """Types a command line and Enter."""
        self.send(line.encode() + b"\r")

    def job(self):
        """The process id of the shell's one child: the job it runs."""
        jobs = children(self.pid)
        if len(jobs) != 1:
            self._fail("the shell runs %d processes, not one job" % len(jobs))
        self._jobs.append(jobs[0])
        return jobs[0]

    def exit(self):
        """Ends the shell; gives its exit code."""
        self.run("exit")
        return self.wait()

    def stop(self):
        for pid in self._jobs:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self._jobs = []
        super().stop()


class shell_session(_shell, pty_session):
    """An interactive shell with job control (dash, which leaves the terminal settings to its
    jobs, or bash) in a pseudo-terminal, started in folder; ready once its prompt shows."""

    def __init__(self, folder, env=None, shell="dash", columns=80, rows=24, limit=TIME_LIMIT):
        self._jobs = []
        env = dict(env or {}, TERM="xterm", **self.ENV)
        super().__init__(None, folder, env=env, columns=columns, rows=rows, argv=SHELLS[shell],
                         limit=limit)
        self._ready()

    def expect_prompt(self):
        """Waits for the next prompt."""
        self.expect(self.PROMPT)


class _screen_session:
    """What a session whose screen can be read adds: screen() gives its rows, blanks at their
    ends left out, and cursor() the cursor's (column, row)."""

    def expect_on_screen(self, text, limit=None):
        """Waits until the screen shows text (a str; a line end stands between rows)."""
        self.wait_until(lambda: text in "\n".join(self.screen()),
                        "%r on the screen" % text, limit, lambda: self.shown_instead(text))

    def expect_rows(self, first_row, rows, cursor=None, limit=None):
        """Waits until the screen shows rows from first_row on, and the cursor at cursor
        (column, row) when given."""
        def shows():
            return (self.screen()[first_row:first_row + len(rows)] == rows and
                    (cursor is None or self.cursor() == cursor))

        where = ("row %d" % first_row if len(rows) == 1 else
                 "rows %d to %d" % (first_row, first_row + len(rows) - 1))
        self.wait_until(shows, "%s to show %r%s"
                        % (where, rows,
                           "" if cursor is None else " with the cursor at %s" % (cursor,)),
                        limit, lambda: self.shown_instead("\n".join(rows)))

    def _seen(self):
        return self._seen_screen()

    def _seen_screen(self):
        try:
            screen = self.screen()
            cursor = self.cursor()
        except AssertionError as e:
            return "; no screen to show: %s" % e
        return "; screen (cursor at column %d, row %d):%s" % (cursor + ("".join(
            "\n    %2d|%s" % (row, text) for row, text in enumerate(screen)),))


def screen_model():
    """pyte, the screen model of a VT100-like terminal (Debian's python3-pyte). Where the
    interpreter that runs the tests is not Debian's own (a version manager's), it is looked
    for where Debian's python3 keeps its packages, after the interpreter's own places."""
    try:
        import pyte
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        import pyte
    return pyte


class kept_rows_terminal(_screen_session, pty_session):
    """The program in a pseudo-terminal (TERM xterm), as pty_session, whose output is also
    drawn on the screen model of a terminal that keeps its rows on a resize as xterm, urxvt
    and st do: rows are neither rewrapped nor joined, cut at a narrower width, and the cursor
    stays on its row. Its screen is read as a tmux pane's; expect still reads the output."""

    def __init__(self, program, folder, env=None, columns=80, rows=24, argv=None,
                 limit=TIME_LIMIT):
        pyte = screen_model()
        self._screen = pyte.Screen(columns, rows)
        self._stream = pyte.ByteStream(self._screen)
        super().__init__(program, folder, env=dict(env or {}, TERM="xterm"), columns=columns,
                         rows=rows, argv=argv, limit=limit)

    def _collect(self, limit):
        before = len(self.output)
        came = super()._collect(limit)
        self._stream.feed(self.output[before:])
        return came

    def screen(self):
        return [row.rstrip(" ") for row in self._screen.display]

    def cursor(self):
        return self._screen.cursor.x, self._screen.cursor.y

    def resize(self, columns, rows):
        """Resizes the terminal, once all the program wrote before has been drawn."""
        while self._collect(0):
            pass
        fcntl.ioctl(self._in, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self._screen.resize(rows, columns)
        self._screen.cursor.x = min(self._screen.cursor.x, columns - 1)

    def rows_and_history(self):
        """The screen's rows; none scrolled off are kept (see tmux_pane)."""
        return self.screen(), 0

    def show_text(self, data):
        """Draws data on the screen as the next program in the terminal (a shell's prompt)
        would write it."""
        self._stream.feed(data)

    def _seen(self):
        return pty_session._seen(self) + self._seen_screen()


class tmux_pane(_screen_session, _session):
    """The program in the pane of a private tmux server (its own socket), columns x rows:
    keys are written as a terminal sends them, the screen is what tmux shows, and output holds
    the bytes the program wrote (all of them once whole_output is called). The pane stays when
    the program ends, so that its last screen can be read; expect waits for a text on the
    screen.

    argv, when given, is the whole command line (searched for in PATH)."""

    _shows_a_screen = True

    def __init__(self, program, folder, env=None, columns=80, rows=24, argv=None,
                 limit=TIME_LIMIT):
        super().__init__(limit)
        self._scratch = tempfile.mkdtemp(prefix="pixelwarde-tmux-")
        self._socket = os.path.join(self._scratch, "tmux")
        self._raw = os.path.join(self._scratch, "raw")
        self._raw_whole = self._raw + ".whole"  # made once the record is complete
        self._server = None
        self._recording = False
        config = os.path.join(self._scratch, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g remain-on-exit on\nset -g status off\n")
        env = environment(env)
        env.pop("TMUX", None)
        try:
            self._tmux("-f", config, "new-session", "-d", "-x", str(columns), "-y", str(rows),
                       "-c", folder, shlex.join(argv or command(program)), env=env)
            self._server, self.pid = map(int, self._tmux("display-message", "-p",
                                                         "#{pid} #{pane_pid}").split())
            # Everything the program writes, byte for byte; the mark is made once the record
            # has ended and cat has written all it was given.
            self._tmux("pipe-pane", "-o", "cat > %s && : > %s"
                       % (shlex.quote(self._raw), shlex.quote(self._raw_whole)))
            self._recording = True
        except BaseException:
            self.stop()  # no test holds the pane yet to end it
            raise

    def send(self, data):
        """Bytes as the terminal would send them for the keys typed."""
        if data:
            self._tmux("send-keys", "-H", *("%02x" % b for b in data))

    def paste(self, text):
        """Text put into the pane at once, as a terminal pastes it."""
        pasted = os.path.join(self._scratch, "pasted")
        with open(pasted, "w") as f:
            f.write(text)
        self._tmux("load-buffer", pasted)
        self._tmux("paste-buffer", "-d")

    def resize(self, columns, rows):
        self._tmux("resize-window", "-x", str(columns), "-y", str(rows))

    def screen(self):
        """The pane's rows as tmux shows them, blanks at their ends left out."""
        return self._tmux("capture-pane", "-p").removesuffix("\n").split("\n")

    def lines(self):
        """The screen as its reader sees it: rows that wrapped joined into one line, blanks at
        the ends of lines and blank lines at the end left out."""
        rows = [row.rstrip(" ") for row in self._tmux("capture-pane", "-p", "-J").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def cursor(self):
        x, y = self._tmux("display-message", "-p", "#{cursor_x} #{cursor_y}").split()
        return int(x), int(y)

    def _waits_for_a_key(self):
        return self.status is None and waits_for_a_key(self.pid)

    def keys_are_taken_raw(self):
        """Whether the pane's terminal is in raw mode, neither echoing nor editing lines, as a
        program that reads each key as typed sets it. Before that the terminal itself echoes
        what is typed, where the program cannot know of it. Wine's console sets the mode a
        moment after the program's first output can show; a key typed in that moment is
        echoed, and Wine then draws beside the echo."""
        with input_terminal(self.pid) as terminal:
            return (terminal is not None and
                    not termios.tcgetattr(terminal)[3] & (termios.ECHO | termios.ICANON))

    def rows_and_history(self):
        """The rows that scrolled off the top (tmux moves rows there on a resize too) followed
        by the screen's, and how many of them scrolled off: the screen's row y is row
        y + that count here."""
        history = int(self._tmux("display-message", "-p", "#{history_size}"))
        rows = self._tmux("capture-pane", "-p", "-S", "-").removesuffix("\n").split("\n")
        return rows, history

    def expect(self, text, limit=None):
        """Waits until the screen shows text (a str; a line end stands between rows)."""
        self.expect_on_screen(text, limit)

    def expect_last_line(self, text, limit=None):
        """Waits until the last line of the screen that is not blank is text, as lines()
        gives it."""
        self.wait_until(lambda: self.lines()[-1:] == [text], "%r on the last line" % text,
                        limit, lambda: self.shown_instead(text))

    def whole_output(self):
        """Ends the record of what the program writes, while it runs, and gives all that tmux
        had passed on to the record. Until then output holds what had reached the record when
        it was last read."""
        self._tmux("pipe-pane")
        self.wait_until(lambda: os.path.exists(self._raw_whole),
                        "the record of the output to be complete", instead=lambda: None)
        with open(self._raw, "rb") as f:
            self.output = f.read()
        return self.output

    def _collect(self, limit):
        """Reads the record of the output again, every 0.05 s until it has grown or limit
        has passed; true when it grew."""
        deadline = time.monotonic() + limit
        before = len(self.output)
        while True:
            time.sleep(max(0, min(deadline - time.monotonic(), 0.05)))
            try:
                with open(self._raw, "rb") as f:
                    self.output = f.read()
            except FileNotFoundError:
                pass
            if len(self.output) > before or time.monotonic() >= deadline:
                return len(self.output) > before

    def _finished(self):
        if self.status is None:
            # tmux may see the terminal close a moment before it learns how the program ended.
            dead, status, signal_number = (self._tmux(
                "display-message", "-p", "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}")
                .strip().split(":"))
            if dead != "1" or not (status or signal_number):
                if dead == "1" and gone(self.pid):
                    # tmux, built with libutempter, removes the pane's login record when the
                    # terminal closes, and meanwhile leaves SIGCHLD to utempter's default,
                    # which discards it: a program that ends in that moment (as Wine's do,
                    # just after their console lets go of the terminal) is never reaped.
                    # tmux reaps what has ended whenever it gets a SIGCHLD.
                    os.kill(self._server, signal.SIGCHLD)
                return False
            self._collect(0)
            self.status = int(status) if status else -int(signal_number)
        return True

    def stop(self):
        if self._server is not None:
            # The server ends its pane's program, and itself a moment later.
            subprocess.run(["tmux", "-S", self._socket, "kill-server"], capture_output=True,
                           timeout=TIME_LIMIT)
            self._server = None
        # The record's command makes its mark once the server has closed the pipe; made
        # after the folder was removed, it would leave the folder behind.
        deadline = time.monotonic() + TIME_LIMIT
        while (self._recording and not os.path.exists(self._raw_whole)
               and time.monotonic() < deadline):
            time.sleep(0.01)
        self._recording = False  # a second stop (a failure's, then the test's) waits no more
        shutil.rmtree(self._scratch, ignore_errors=True)

    def _tmux(self, *args, env=None):
        result = subprocess.run(["tmux", "-S", self._socket] + list(args), env=env,
                                capture_output=True, timeout=TIME_LIMIT)
        if result.returncode != 0:
            raise AssertionError("tmux %s: %s" % (" ".join(args), result.stderr.decode()))
        return result.stdout.decode("utf-8")


class tmux_shell(_shell, tmux_pane):
    """An interactive shell with job control (bash, or dash) in a tmux pane, started in
    folder; ready once its prompt shows."""

    def __init__(self, folder, env=None, shell="bash", columns=80, rows=24, limit=TIME_LIMIT):
        self._jobs = []
        # Given on the command line: tmux gives its panes a TERM of its own, and no PS1.
        settings = ["%s=%s" % pair for pair in dict(self.ENV, TERM="xterm").items()]
        super().__init__(None, folder, env=env, columns=columns, rows=rows,
                         argv=["env"] + settings + SHELLS[shell], limit=limit)
        self._ready()

    def expect_prompt(self):
        """Waits until the screen's last line is a prompt alone: the shell waits for a
        command line."""
        self.expect_last_line(self.PROMPT.decode().rstrip(" "))


def main():
    if not PROGRAM or not TESTBED:
        raise SystemExit("PW_PROGRAM and PW_TESTBED must name the built programs")
    if UNDER_WINE:
        own_wine_prefix()
    unittest.main(verbosity=2)
