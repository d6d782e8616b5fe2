"""The daily automatic update after a successful theme command: switches, the stamp,
and what reaches standard output and standard error."""

import time
import unittest

from harness import MireloTestCase
from proxy import start_proxy
from release_helpers import (LOCK, ReleaseServer, install_copy, leftovers, manifest, next_release, publish,
                             stamp_file, wait_until)

OPEN = ("theme", "open", "--preview-url", "https://x.example/")
OPENED = "https://x.example/\n"
MANIFEST_REQUEST = "GET /releases/latest/manifest.json mirelo/0.1.2"


class UpdateAutoTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.installed = install_copy(self.tmp / "install")
        self.stamp = stamp_file(self.home, self.installed)

    def serve(self, version="0.1.2", data=None, *faults):
        root = self.tmp / "releases"
        publish(root, version, data=data, manifest_text=None if data else manifest(version))
        self.server = ReleaseServer(self, root, *faults)
        return self.server

    def run_open(self, *extra, env=None, binary=None):
        """The theme command, with the automatic update allowed (no CI variable)."""
        variables = {"CI": None, "MIRELO_UPDATE_URL": self.server.url, **(env or {})}
        return self.mirelo(*extra, *OPEN, env=variables, binary=binary or self.installed)

    def attempts(self):
        return self.server.requests().count(MANIFEST_REQUEST)

    def test_switched_off_or_ci_means_no_attempt(self):
        self.serve()
        settings = [{"MIRELO_AUTO_UPDATE": value} for value in ("0", "false", "FALSE", "off", "oFf")]
        settings += [{"CI": ""}, {"CI": "true"}]
        for env in settings:
            with self.subTest(env=env):
                self.assertRun(self.run_open(env=env), stdout=OPENED, stderr="")
        self.assertRun(self.run_open("--no-auto-update"), stdout=OPENED, stderr="")
        self.assertEqual(self.attempts(), 0)
        self.assertFalse(self.stamp.exists())

    def test_no_attempt_and_no_notice_without_a_release_server(self):
        # Through a loopback proxy, so an attempt would show as a request for the placeholder host.
        proxy = start_proxy(self)
        for url in (None, "https://releases.halvaro.example/releases/"):
            with self.subTest(url=url):
                env = {"CI": None, "MIRELO_UPDATE_URL": url, "https_proxy": proxy.url}
                self.assertRun(self.mirelo(*OPEN, env=env, binary=self.installed), stdout=OPENED, stderr="")
        self.assertEqual(proxy.targets(), [])
        self.assertFalse(self.stamp.exists())

    def test_other_switch_values_attempt(self):
        self.serve()
        for value in ("1", "true", "no", ""):
            with self.subTest(value=value):
                self.stamp.unlink(missing_ok=True)
                before = self.attempts()
                # An up-to-date release is checked silently.
                self.assertRun(self.run_open(env={"MIRELO_AUTO_UPDATE": value}), stdout=OPENED, stderr="")
                self.assertEqual(self.attempts(), before + 1)
                self.assertRegex(self.stamp.read_text(), r"^\d+$")

    def test_failed_theme_command_makes_no_attempt(self):
        self.serve()
        result = self.mirelo("theme", "open", "--preview-url", "http://x.example/",
                             env={"CI": None, "MIRELO_UPDATE_URL": self.server.url}, binary=self.installed)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.attempts(), 0)
        self.assertFalse(self.stamp.exists())

    def test_failure_is_one_notice_and_waits_a_day(self):
        cases = [
            (("--status", "/releases/latest/manifest.json=404"),
             "Automatic CLI update skipped: Update server returned HTTP 404 Not Found. Retry with mirelo update.\n"),
            # Only the error's own message, never its causes.
            (("--status", "/releases/latest/manifest.json=200"),
             "Automatic CLI update skipped: Invalid release manifest. Retry with mirelo update.\n"),
        ]
        for faults, notice in cases:
            with self.subTest(faults=faults):
                self.stamp.unlink(missing_ok=True)
                self.serve("0.1.3", None, *faults)
                started = int(time.time())
                self.assertRun(self.run_open(), stdout=OPENED, stderr=notice)
                self.assertRun(self.run_open("--json"), stdout='{"preview_url":"https://x.example/"}\n', stderr="")
                self.assertEqual(self.attempts(), 1)
                self.assertLessEqual(abs(int(self.stamp.read_text()) - started), 5)
                self.server.stop()

    def test_unreachable_server_still_succeeds(self):
        self.serve()
        self.server.stop()
        result = self.run_open()
        self.assertRun(result, stdout=OPENED)
        self.assertRegex(result.stderr, r"^Automatic CLI update skipped: [^\n]+\. Retry with mirelo update\.\n$")
        self.assertTrue(self.stamp.exists())

    def test_stamp_age(self):
        self.serve()
        now = int(time.time())
        cases = [
            (str(now - 86399 + 60), False),  # a minute of slack for a slow run
            (str(now - 86400), True),
            (str(now + 7 * 86400), False),
            (f"+{now}", False),
            (f"{now}\n", True),
            ("yesterday", True),
        ]
        for content, attempted in cases:
            with self.subTest(stamp=content):
                self.stamp.parent.mkdir(parents=True, exist_ok=True)
                self.stamp.write_text(content)
                before = self.attempts()
                self.assertRun(self.run_open(), stdout=OPENED, stderr="")
                self.assertEqual(self.attempts(), before + attempted)
                if attempted:
                    self.assertRegex(self.stamp.read_text(), r"^\d+$")
                    self.assertGreaterEqual(int(self.stamp.read_text()), now)
                else:
                    self.assertEqual(self.stamp.read_text(), content)

    def test_installations_keep_separate_stamps_and_target_directories_never_update(self):
        self.serve()
        other = install_copy(self.tmp / "other")
        self.assertRun(self.run_open(), stdout=OPENED, stderr="")
        self.assertRun(self.run_open(binary=other), stdout=OPENED, stderr="")
        self.assertTrue(self.stamp.exists())
        self.assertTrue(stamp_file(self.home, other).exists())
        self.assertEqual(self.attempts(), 2)
        for folder, attempted in (("a/target/b", False), ("targets", True), ("Target", True)):
            with self.subTest(folder=folder):
                copy = install_copy(self.tmp / folder)
                before = self.attempts()
                self.assertRun(self.run_open(binary=copy), stdout=OPENED, stderr="")
                self.assertEqual(self.attempts(), before + attempted)

    def assertInstalledInBackground(self, mode_args, stdout):
        data = next_release(self.tmp)
        self.serve("0.1.3", data)
        result = self.run_open(*mode_args)
        self.assertRun(result, stdout=stdout,
                       stderr="Updating mirelo 0.1.2 \u2192 0.1.3\u2026\n"
                              "mirelo 0.1.3: scheduled. Next invocation uses the new version.\n")
        lock = self.installed.parent / LOCK
        self.assertTrue(wait_until(lambda: not lock.exists(), 90))
        self.assertEqual(self.installed.read_bytes(), data)
        self.assertRun(self.mirelo("--version", binary=self.installed), stdout="mirelo 0.1.3\n")
        self.assertEqual(len(leftovers(self.installed.parent)), 1)

    def test_successful_update_in_text_mode(self):
        self.assertInstalledInBackground((), OPENED)

    def test_successful_update_in_json_mode(self):
        self.assertInstalledInBackground(("--json",), '{"preview_url":"https://x.example/"}\n')

    def test_held_lock_is_reported(self):
        self.serve("0.1.3", b"#!/bin/sh\necho mirelo 0.1.3\n")
        (self.installed.parent / LOCK).write_text("1\n")
        self.assertRun(self.run_open(), stdout=OPENED,
                       stderr="Automatic CLI update skipped: Another CLI update is running. Retry with mirelo update.\n")


if __name__ == "__main__":
    unittest.main()
