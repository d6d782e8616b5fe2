"""The live progress line: drawn on an interactive terminal only, cleared when the work ends,
and never present in piped output."""

import os
import pty
import subprocess
import unittest

from harness import MIRELO, command, linux_only, scrubbed_environment
from sync_helpers import SyncTestCase

CLEAR = "\r\x1b[K"


@linux_only("a pseudo-terminal stands in for the interactive terminal")
class ProgressTest(SyncTestCase):
    def setUp(self):
        super().setUp()
        self.remote_file("assets/a.css", "a" * 2000)
        self.remote_file("layout/theme.liquid", "<html>")

    def on_terminal(self, *args, env=None):
        """Runs `mirelo theme ARGS` with standard error on a pseudo-terminal and standard
        output on a pipe; returns (status, stdout, what the terminal received)."""
        controller, terminal = pty.openpty()
        try:
            child = subprocess.Popen(
                command(MIRELO, "theme", *args), cwd=self.theme, stdout=subprocess.PIPE, stderr=terminal,
                env=scrubbed_environment(self.home, self.connection_env(env)))
        finally:
            os.close(terminal)
        received = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            received += chunk
        os.close(controller)
        stdout, _ = child.communicate(timeout=60)
        return child.returncode, stdout.decode(), received.decode()

    def test_pull_diff_and_package_draw_and_clear_a_progress_line(self):
        # In this order: the pull fills the local theme that diff and package then read.
        cases = [
            (("pull",), "Pulling 2/2 files, 2.0 KiB"),
            (("diff",), "Comparing 2/2 files, 2.0 KiB"),
            (("package", "--output", str(self.tmp / "theme.zip")), "Packaging 2/2 files, 2.0 KiB"),
        ]
        for args, last in cases:
            with self.subTest(args=args):
                status, _, terminal = self.on_terminal(*args)
                self.assertEqual(status, 0, terminal)
                self.assertIn(CLEAR + last, terminal)
                # Cleared at the end: nothing is left standing on the terminal's line.
                self.assertTrue(terminal.endswith(CLEAR), repr(terminal))
                self.assertNotIn("\n", terminal)

    def test_push_counts_files(self):
        self.local_file("assets/b.css", "b")
        status, stdout, terminal = self.on_terminal("push")
        self.assertEqual(status, 0, terminal)
        self.assertEqual(stdout, "pushed assets/b.css\n1 files uploaded; 0 deletions.\n")
        self.assertIn(CLEAR + "Pushing 1/1 files" + CLEAR, terminal)
        self.assertTrue(terminal.endswith(CLEAR), repr(terminal))

    def test_no_progress_for_json_no_color_dumb_terminal_or_dry_run(self):
        for args, env in [
            (("pull", "--json"), None),
            (("pull",), {"NO_COLOR": "1"}),
            (("pull",), {"TERM": "dumb"}),
            (("pull", "--dry-run"), None),
        ]:
            with self.subTest(args=args, env=env):
                status, _, terminal = self.on_terminal(*args, "--force", env=env)
                self.assertEqual((status, terminal), (0, ""))

    def test_piped_output_is_unchanged(self):
        result = self.theme_cmd("pull")
        self.assertRun(result, stdout="pulled assets/a.css\npulled layout/theme.liquid\n2 files downloaded.\n",
                       stderr="")


if __name__ == "__main__":
    unittest.main()
