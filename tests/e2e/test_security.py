"""Hostile remote trees, planted links, token secrecy and crash safety of the sync commands."""

import os
import re
import signal
import socket
import subprocess
import time
import unittest
from pathlib import Path

from harness import MIRELO, command, linux_only, scrubbed_environment
from standin import start_standin
from sync_helpers import SyncTestCase, file_tree

SECRET = "tok-SECRET-1234"
UNSAFE = "Unsafe theme path"
NONPORTABLE = "Unsafe or nonportable theme path"
TEMPORARY = re.compile(r"(.+/)?\.mirelo-\d+-[^/]+\.tmp")


def every_file(base):
    return {path for path in Path(base).rglob("*") if path.is_file() or path.is_symlink()}


class HostileTreeTest(SyncTestCase):
    def test_unsafe_remote_paths_are_refused_before_any_transfer(self):
        self.local_file("assets/a.css", "local")
        (self.tmp / "outside").mkdir()
        before = every_file(self.tmp)
        cases = [
            ("../evil.liquid", NONPORTABLE),
            ("assets/../../evil.css", NONPORTABLE),
            ("snippets/con.liquid", NONPORTABLE),
            ("assets/evil.css ", NONPORTABLE),
            ("/tmp/evil.css", UNSAFE),
            ("C:/evil.css", UNSAFE),
            ("assets\\..\\..\\evil.css", UNSAFE),
            ("assets/a\nb.css", UNSAFE),
            # Names a theme keeps elsewhere but Windows cannot hold.
            ("snippets/aux.liquid", NONPORTABLE),
            ("assets/x?.css", NONPORTABLE),
            ("assets/a:b.css", UNSAFE),
            ("assets/a\tb.css", NONPORTABLE),
        ]
        for path, message in cases:
            tree = [{"path": "assets/a.css", "type": "file"}, {"path": path, "type": "file"}]
            # The same path as a directory node with a harmless-looking child.
            nested = [{"path": path, "type": "directory", "children": [{"path": "assets/x.css", "type": "file"}]}]
            runs = [(tree, ("pull", "--force")), (tree, ("push", "--delete", "--yes")), (tree, ("diff",)),
                    (tree, ("files",)), (tree, ("push", "--dry-run")), (nested, ("pull", "--force"))]
            # The refused path is named, shown on one line, and said to be the remote theme's.
            shown = path.replace("\n", "\\x0A").replace("\t", "\\x09")
            for body, command in runs:
                with self.subTest(path=path, command=command, nested=body is nested):
                    self.api.reset()
                    self.api.set_tree(body)
                    self.assertFails(self.theme_cmd(*command), f'{message}: "{shown}" in the remote theme')
                    self.assertEqual(self.api.calls(), [("GET", "/tree")])
        self.assertEqual(every_file(self.tmp), before)
        self.assertEqual((self.theme / "assets" / "a.css").read_text(), "local")

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_links_in_the_destination_are_never_followed(self):
        outside = self.tmp / "outside"
        outside.mkdir()
        (outside / "victim.css").write_text("precious")
        self.remote_file("assets/a.css", "remote a")
        self.remote_file("snippets/s.liquid", "remote s")
        real = Path(os.path.realpath(self.theme))
        cases = [
            # (link inside the theme, its target, message placeholder)
            ("assets", outside, real / "assets"),
            ("assets/a.css", outside / "victim.css", real / "assets" / "a.css"),
            # A link met only at the second file still stops the first from being written.
            ("snippets", outside, real / "snippets"),
        ]
        for link, target, named in cases:
            for args in [("--force",), ("--dry-run",), ()]:
                with self.subTest(link=link, args=args):
                    self.api.reset()
                    (self.theme / link).parent.mkdir(parents=True, exist_ok=True)
                    os.symlink(target, self.theme / link)
                    try:
                        self.assertFails(self.theme_cmd("pull", *args), f"Refusing to write through a symlink: {named}")
                        self.assertEqual(self.api.calls(), [("GET", "/tree")])
                        self.assertEqual(file_tree(outside), {"victim.css": b"precious"})
                        self.assertEqual(file_tree(self.theme), {})
                    finally:
                        (self.theme / link).unlink()

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_local_links_stop_every_scanning_command_before_it_sends(self):
        outside = self.tmp / "outside.css"
        outside.write_text("not part of the theme")
        self.local_file("assets/a.css", "a")
        os.symlink(outside, self.theme / "assets" / "link.css")
        for command in [("push",), ("diff",), ("dev", "--iterations", "0")]:
            with self.subTest(command=command):
                self.assertFails(self.theme_cmd(*command), "Theme symlinks are not supported: assets/link.css")
        self.assertEqual(self.api.calls(), [])


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class TokenSecrecyTest(SyncTestCase):
    COMMANDS = [
        ("theme", "pull", "--force"), ("theme", "push", "--delete", "--yes"),
        ("theme", "dev", "--iterations", "1", "--interval", "100"), ("theme", "diff"), ("theme", "info"),
        ("theme", "files"), ("theme", "open"), ("theme", "check"), ("download", "--force"), ("upload",),
        ("watch", "--iterations", "1", "--interval", "100"),
    ]

    def test_token_never_appears_in_output_or_files(self):
        self.local_file("assets/a.css", "a")
        self.remote_file("assets/a.css", "remote a")
        self.remote_file("layout/theme.liquid", "remote layout")
        rejecting = start_standin(self, self.tmp / "remote2", token="another-token")
        self.write("assets/x.css", "x", base=self.tmp / "remote2")
        token_file = self.tmp / "token.txt"
        token_file.write_text(SECRET + "\n")
        scenarios = {
            "accepted": {"THEME_API_BASE_URL": self.api.url},
            "from token file": {"THEME_API_BASE_URL": self.api.url, "THEME_AUTHORIZATION": None,
                                "THEME_TOKEN_FILE": str(token_file)},
            "rejected 401": {"THEME_API_BASE_URL": rejecting.url},
            "server error 500": {"THEME_API_BASE_URL": self.api.url, "fault": True},
            "closed port": {"THEME_API_BASE_URL": f"http://127.0.0.1:{closed_port()}"},
            "bad header byte": {"THEME_API_BASE_URL": self.api.url, "THEME_AUTHORIZATION": SECRET + "\x7f"},
        }
        outcomes = set()
        for name, env in scenarios.items():
            env = dict(env)
            self.api.reset()
            if env.pop("fault", False):
                self.api.fault("/*", status=500)
            env.setdefault("THEME_AUTHORIZATION", SECRET)
            env["THEME_PREVIEW_URL"] = "https://shop.example/preview"
            for command in self.COMMANDS:
                with self.subTest(scenario=name, command=command):
                    result = self.mirelo(*command, cwd=self.theme, env=env)
                    outcomes.add((name, result.returncode))
                    self.assertNotIn(SECRET, result.stdout + result.stderr)
                    if result.returncode != 0:
                        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                        self.assertTrue(result.stderr.startswith("error: "), result.stderr)
        # The argument form too, on a failing run.
        failing = self.mirelo("theme", "info", "--token", SECRET, "--api-url",
                              f"http://127.0.0.1:{closed_port()}", cwd=self.theme)
        self.assertEqual(failing.returncode, 1)
        self.assertNotIn(SECRET, failing.stdout + failing.stderr)
        # Both successes and failures were exercised, not just one kind.
        self.assertIn(("accepted", 0), outcomes)
        self.assertIn(("rejected 401", 1), outcomes)
        written = [path for path in every_file(self.tmp) if path != token_file and not path.is_symlink()]
        self.assertTrue(written)
        for path in written:
            self.assertNotIn(SECRET.encode(), path.read_bytes(), path)


class InterruptedPullTest(SyncTestCase):
    def start_pull(self, stdout=subprocess.DEVNULL):
        return subprocess.Popen(
            command(MIRELO, "theme", "pull", "--force"), cwd=str(self.theme),
            env=scrubbed_environment(self.home, self.connection_env()),
            stdout=stdout, stderr=subprocess.DEVNULL)

    def seed(self, count, size):
        names = [f"snippets/f{index:02}.liquid" for index in range(count)]
        for index, name in enumerate(names):
            self.remote_file(name, bytes([65 + index % 26]) * size)
            self.local_file(name, b"old" * 10)
        return names

    def assert_old_or_new(self, names):
        old = b"old" * 10
        for name in names:
            content = (self.theme / name).read_bytes()
            self.assertIn(content, (old, (self.remote / name).read_bytes()), name)
        extra = set(file_tree(self.theme)) - set(names)
        self.assertTrue(all(TEMPORARY.fullmatch(path) for path in extra), extra)

    def test_kill_while_a_download_is_delayed(self):
        names = self.seed(5, 1 << 20)
        self.api.fault(f"/download/{names[2]}", delay_ms=3000)
        process = self.start_pull(stdout=subprocess.PIPE)
        deadline = time.monotonic() + 20
        while ("GET", f"/download/{names[2]}") not in self.api.calls():
            self.assertLess(time.monotonic(), deadline, "the third download never started")
            time.sleep(0.02)
        process.send_signal(signal.SIGKILL)
        printed, _ = process.communicate(timeout=10)
        self.assert_old_or_new(names)
        # Earlier files may still be on their way to the disk when the kill lands (flushes run
        # beside the next download), but a file named in a line is in place and whole.
        for line in printed.decode().splitlines():
            name = line.removeprefix("pulled ")
            self.assertEqual((self.theme / name).read_bytes(), (self.remote / name).read_bytes(), name)
        self.assertEqual([(self.theme / name).read_bytes() for name in names[2:]], [b"old" * 10] * 3)

    def test_kill_at_arbitrary_moments(self):
        names = self.seed(16, 2 << 20)
        for delay in [0.01, 0.03, 0.06, 0.1, 0.15, 0.25]:
            with self.subTest(delay=delay):
                for name in names:
                    self.local_file(name, b"old" * 10)
                process = self.start_pull()
                time.sleep(delay)
                process.send_signal(signal.SIGKILL)
                process.wait(timeout=10)
                self.assert_old_or_new(names)
                for leftover in set(file_tree(self.theme)) - set(names):
                    (self.theme / leftover).unlink()


if __name__ == "__main__":
    unittest.main()
