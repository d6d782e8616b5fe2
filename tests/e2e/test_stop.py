"""A stop in the middle of every command that works through files (push, diff, dev's
initial push, check, package): the work ends before the next request or file, the progress
line is cleared, one error line names the signal, the status is 128 plus its number, and
nothing half-written is left behind. Each command is stopped twice: by Ctrl+C typed on its
terminal, and by SIGTERM. (pull has its own tests in test_pull.py.)"""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import termios
import threading
import unittest

from harness import MIRELO, command, linux_only, scrubbed_environment, wait_until
from standin import start_standin
from sync_helpers import TOKEN, SyncTestCase

CLEAR = "\r\x1b[K"
HANG = 60000  # milliseconds: far longer than any test waits


class Terminal:
    """mirelo with a pseudo-terminal as its controlling terminal (standard input and error)
    and standard output on a pipe. The test reads the terminal only when it asks to, so
    output to it blocks once the terminal's buffer is full."""

    def __init__(self, testcase, args, cwd, env):
        controller, terminal = pty.openpty()
        attributes = termios.tcgetattr(terminal)
        attributes[3] &= ~termios.ECHO  # a typed ^C is not echoed into what the test reads
        termios.tcsetattr(terminal, termios.TCSANOW, attributes)
        try:
            self.process = subprocess.Popen(
                command(MIRELO, *args), cwd=str(cwd), env=scrubbed_environment(testcase.home, env),
                stdin=terminal, stdout=subprocess.PIPE, stderr=terminal, start_new_session=True,
                preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        finally:
            os.close(terminal)
        self.controller = controller
        self.shown = b""
        self.stdout = []
        self.reader = threading.Thread(target=lambda: self.stdout.append(self.process.stdout.read()), daemon=True)
        self.reader.start()
        testcase.addCleanup(self.close)

    def read(self):
        """The next output on the terminal; empty once the program has gone."""
        ready, _, _ = select.select([self.controller], [], [], 60)
        if not ready:
            raise AssertionError(f"the terminal stayed silent; it showed {self.shown[-300:]!r}")
        try:
            return os.read(self.controller, 65536)
        except OSError:  # EIO: the terminal's last writer has gone
            return b""

    def read_until(self, text):
        while text.encode() not in self.shown:
            chunk = self.read()
            if not chunk:
                raise AssertionError(f"{text!r} never shown; the terminal showed {self.shown[-300:]!r}")
            self.shown += chunk

    def type_ctrl_c(self):
        os.write(self.controller, b"\x03")

    def finish(self):
        """Reads the terminal to its end; (status, standard output, what the terminal showed)."""
        while chunk := self.read():
            self.shown += chunk
        status = self.process.wait(timeout=60)
        self.reader.join(timeout=60)
        return status, self.stdout[0].decode(), self.shown.decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(timeout=10)
        self.process.stdout.close()
        os.close(self.controller)


@linux_only("a pseudo-terminal as the controlling terminal, and SIGTERM")
class StopTest(SyncTestCase):
    def hanging_upload(self):
        """Three new files; the second upload hangs, so the stop finds the command waiting in it."""
        for name in ("assets/a.css", "assets/b.css", "layout/theme.liquid"):
            self.local_file(name, name)
        self.api.fault("/files", method="POST", delay_ms=HANG, skip=1)
        return lambda: self.api.calls().count(("POST", "/files")) == 2

    def hanging_download(self):
        for name in ("assets/a.css", "assets/b.css", "assets/c.css"):
            self.local_file(name, name)
            self.remote_file(name, name)
        self.api.fault("/download/assets/b.css", delay_ms=HANG)
        return lambda: ("GET", "/download/assets/b.css") in self.api.calls()

    def many_files(self, count, folder):
        for index in range(count):
            self.local_file(f"{folder}/f{index:04}.css", "a{}")

    def run_and_stop(self, args, stop, ready, env=None, shown=None):
        terminal = Terminal(self, args, self.theme, self.connection_env(env))
        if shown is not None:
            terminal.read_until(shown)  # from here on the terminal fills up, so the work blocks
        else:
            self.assertTrue(wait_until(ready), terminal.shown)
        if stop == signal.SIGINT:
            terminal.type_ctrl_c()
        else:
            terminal.process.send_signal(stop)
        return terminal.finish()

    def test_stop_mid_work_in_every_command(self):
        def push():
            return (("theme", "push"), self.hanging_upload(), {}), "pushed assets/a.css\n", None

        def diff():
            return (("theme", "diff"), self.hanging_download(), {}), "", None

        def dev():
            return (("theme", "dev"), self.hanging_upload(), {}), "pushed assets/a.css\n", None

        def check():
            # The trace of 3000 left-out files outgrows the terminal's buffer, so the scan is
            # held in the middle of its walk.
            self.local_file("layout/theme.liquid", "<html>")
            self.local_file("config/settings_data.json", "{}")
            self.many_files(3000, "assets/skip")
            return (("theme", "check", "--ignore", "assets/skip/**"), None, {"MIRELO_DEBUG": "1"}), "", \
                "debug: selection: assets/skip/"

        def package():
            self.many_files(6000, "assets")
            output = self.theme.parent / "theme.zip"
            return (("theme", "package", "--output", str(output)), None, {}), "", "Packaging 50/"

        for make in (push, diff, dev, check, package):
            for stop, status, name in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
                with self.subTest(command=make.__name__, signal=name):
                    case = self.fresh_case(f"{make.__name__}-{name}")
                    (args, ready, env), stdout, shown = make()
                    code, out, terminal = self.run_and_stop(args, stop, ready, env, shown)
                    self.assertEqual((code, out), (status, stdout), terminal[-500:])
                    error = f"error: Interrupted by {name}\r\n"
                    self.assertTrue(terminal.endswith(error), repr(terminal[-500:]))
                    # The error line starts on a clean line: any progress line was cleared.
                    before = terminal[:-len(error)]
                    self.assertTrue(before == "" or before.endswith(("\r\n", CLEAR)), repr(before[-200:]))
                    # No archive and no temporary file beside the theme.
                    self.assertEqual(sorted(os.listdir(case)), ["remote", "theme"])
                    calls = self.api.calls()
                    self.assertNotIn(("POST", "/files"), calls[3:])  # nothing sent after the stopped upload
                    self.assertNotIn(("GET", "/download/assets/c.css"), calls)

    def test_push_stops_between_files(self):
        # The stop comes while push writes a file's line into a full pipe, so no request is in
        # flight to be abandoned: only the check before the next file can end the work.
        for dry_run in (True, False):
            for stop, status, name in ((signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM")):
                with self.subTest(dry_run=dry_run, signal=name):
                    self.fresh_case(f"push-{'dry' if dry_run else 'real'}-{name}")
                    self.many_files(1000, "assets")
                    word = "would push" if dry_run else "pushed"
                    listing = "".join(f"{word} assets/f{index:04}.css\n" for index in range(1000))
                    line = len(f"{word} assets/f0000.css\n")
                    out, listed_at_stop, code, err = self.stop_blocked_push(
                        ("--dry-run",) if dry_run else (), stop, line)
                    self.assertEqual((code, err), (status, f"error: Interrupted by {name}\n"))
                    # Whole lines in order, and none after the one being written when the stop came.
                    self.assertTrue(listing.startswith(out), out[-200:])
                    self.assertTrue(out.endswith("\n"), out[-200:])
                    self.assertLessEqual(len(out), listed_at_stop + line)
                    uploads = [call for call in self.api.calls() if call[0] != "GET"]
                    self.assertEqual(len(uploads), 0 if dry_run else out.count("\n"))

    def stop_blocked_push(self, args, stop, line):
        """Runs push with standard output on a one-page pipe that nobody reads until push
        blocks on it, then stops it. (standard output, bytes it held at the stop, status,
        standard error)."""
        read_end, write_end = os.pipe()
        capacity = fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
        try:
            process = subprocess.Popen(
                command(MIRELO, "theme", "push", *args), cwd=str(self.theme),
                env=scrubbed_environment(self.home, self.connection_env()), stdout=write_end,
                stderr=subprocess.PIPE)
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as reader:
            def unread():
                return struct.unpack("i", fcntl.ioctl(reader.fileno(), termios.FIONREAD, b"\0" * 4))[0]

            # No further line fits: push is blocked writing one.
            self.assertTrue(wait_until(lambda: unread() > capacity - line or process.poll() is not None))
            listed_at_stop = unread()
            process.send_signal(stop)
            out = reader.read().decode()
        err = process.stderr.read().decode()
        process.stderr.close()
        return out, listed_at_stop, process.wait(timeout=60), err

    def fresh_case(self, name):
        """A new local theme and remote theme with their own stand-in, so a request still
        hanging from an earlier case can never touch this one."""
        case = self.tmp / name
        self.theme = case / "theme"
        self.remote = case / "remote"
        self.theme.mkdir(parents=True)
        self.api = start_standin(self, self.remote, token=TOKEN)
        return case


if __name__ == "__main__":
    unittest.main()
