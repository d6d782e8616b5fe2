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
from pathlib import Path

from harness import Background, MireloTestCase, shown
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
        return shown(Path(os.path.realpath(self.theme)) / relative)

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


class Watcher(Background):
    """A running `mirelo theme dev` in the theme directory, against the stand-in."""

    def __init__(self, testcase, *args):
        super().__init__(testcase, ["theme", "dev", *args], testcase.theme, testcase.connection_env())
