"""Fixture for the synchronisation e2e tests: a stand-in remote theme, a local theme
directory, and a way to run `mirelo theme ...` against them.

    class PullTest(SyncTestCase):
        def test_x(self):
            self.remote_file("assets/a.css", "a{}")
            result = self.theme_cmd("pull")          # cwd = self.theme, token + API URL set
            self.assertEqual(self.api.calls(), [("GET", "/tree"), ...])

`Watcher` runs a long-lived `theme dev` and reads its stdout/stderr line by line.
"""

import os
import queue
import signal
import subprocess
import threading
from pathlib import Path

from harness import MIRELO, MireloTestCase, scrubbed_environment
from standin import start_standin

TOKEN = "test-token"
UNPROCESSABLE = "HTTP 422: file validation failed (name 3\u201364 characters; content \u22645 MiB)"


class SyncTestCase(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.remote = self.tmp / "remote"
        self.theme = self.tmp / "theme"
        self.theme.mkdir()
        self.api = start_standin(self, self.remote, token=TOKEN)

    def connection_env(self, env=None):
        merged = {"THEME_AUTHORIZATION": TOKEN, "THEME_API_BASE_URL": self.api.url}
        merged.update(env or {})
        return merged

    def theme_cmd(self, *args, cwd=None, env=None, **options):
        """Runs `mirelo theme ARGS` in the theme directory against the stand-in."""
        return self.mirelo("theme", *args, cwd=cwd or self.theme, env=self.connection_env(env), **options)

    def remote_file(self, path, content):
        return self.write(path, content, base=self.remote)

    def local_file(self, path, content):
        return self.write(path, content, base=self.theme)

    def replace_local(self, path, content):
        """Writes a local file in one rename, so a polling scan never sees it half-written."""
        target = self.theme / path
        target.parent.mkdir(parents=True, exist_ok=True)
        staging = self.tmp / ("staging-" + target.name)
        staging.write_bytes(content if isinstance(content, bytes) else content.encode())
        os.replace(staging, target)

    def resolved(self, relative):
        """The absolute, link-free form the program uses in its messages."""
        return str(Path(os.path.realpath(self.theme)) / relative)

    def uploads(self):
        """(method, path, [part names]) of every upload request."""
        return [
            (entry["method"], entry["path"], [part["name"] for part in entry["parts"] or []])
            for entry in self.api.log()
            if entry["method"] in ("POST", "PATCH")
        ]


def file_tree(base):
    """{relative posix path: bytes} of every regular file below base."""
    base = Path(base)
    return {
        path.relative_to(base).as_posix(): path.read_bytes()
        for path in sorted(base.rglob("*"))
        if path.is_file() and not path.is_symlink()
    }


class Watcher:
    """A running `mirelo theme dev`; lines of stdout and stderr arrive on queues."""

    def __init__(self, testcase, *args):
        self.process = subprocess.Popen(
            [MIRELO, "theme", "dev", *map(str, args)],
            cwd=str(testcase.theme),
            env=scrubbed_environment(testcase.home, testcase.connection_env()),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        testcase.addCleanup(self._kill)
        self.stdout = self._pump(self.process.stdout)
        self.stderr = self._pump(self.process.stderr)

    @staticmethod
    def _pump(stream):
        lines = queue.Queue()

        def read():
            for line in stream:
                lines.put(line)
            lines.put(None)

        threading.Thread(target=read, daemon=True).start()
        return lines

    def next_line(self, lines=None, timeout=15):
        line = (lines or self.stdout).get(timeout=timeout)
        if line is None:
            raise AssertionError("stream closed while a line was expected")
        return line

    def signal(self, number=signal.SIGINT):
        self.process.send_signal(number)

    def finish(self, timeout=20):
        """Waits for exit; returns (status, remaining stdout lines, remaining stderr lines)."""
        status = self.process.wait(timeout=timeout)
        return status, self._drain(self.stdout), self._drain(self.stderr)

    @staticmethod
    def _drain(lines):
        rest = []
        while True:
            line = lines.get(timeout=10)
            if line is None:
                return rest
            rest.append(line)

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
