"""Installing a release into a copy of the binary: the lock, download checks, the apply
process and what every failure leaves behind."""

import os
import re
import subprocess
import time
import unittest

from harness import EMULATED, WINDOWS, command, linux_only, scrubbed_environment, small_disk
from release_helpers import (ASSET_PATH, EXE, InstallationTestCase, LOCK, asset, install_copy, leftovers,
                             next_release, fake_release, sha256_hex)

SCHEDULED = "mirelo 0.1.2 \u2192 0.1.3: scheduled (after this process exits)\n"
MISMATCH = "Downloaded CLI version does not match the release"


class UpdateInstallTest(InstallationTestCase):
    def test_full_update_replaces_the_copy(self):
        data = next_release(self.tmp)
        self.installed.chmod(0o750)
        # The manifest's upper-case digest must match in both processes.
        server = self.release(data, assets=[asset(data, digest=sha256_hex(data).upper())])
        self.assertRun(self.update(server), stdout=SCHEDULED, stderr="")
        self.wait_for_installed(data)
        staged = leftovers(self.install_dir)
        self.assertEqual(len(staged), 1)
        self.assertRegex(staged[0], rf"^\.mirelo-update-\d+-\d+{re.escape(EXE)}$")
        if not WINDOWS:  # Windows keeps no mode bits, only a read-only attribute
            self.assertEqual((self.install_dir / staged[0]).stat().st_mode & 0o7777, 0o750)
            self.assertEqual(self.installed.stat().st_mode & 0o7777, 0o750)
        self.assertEqual(server.requests(), [f"GET /releases/latest/manifest.json mirelo/0.1.2",
                                             f"GET {ASSET_PATH} mirelo/0.1.2"])

    def test_lock_held_blocks_before_download(self):
        lock = self.install_dir / LOCK
        server = self.release(fake_release("mirelo 0.1.3"))
        # Just under five minutes; under Wine or qemu a loaded machine can take seconds to start the program.
        young = 290 if WINDOWS or EMULATED else 299
        for name, make_lock, age in ((f"{young} s old file", lambda: lock.write_text("1\n"), young),
                                     ("hour-old directory", lock.mkdir, 3600)):
            with self.subTest(name):
                make_lock()
                os.utime(lock, (time.time() - age, time.time() - age))
                self.assertFails(self.update(server), "Another CLI update is running")
                self.assertTrue(lock.exists())
                lock.unlink() if lock.is_file() else lock.rmdir()
        self.assertNotIn(f"GET {ASSET_PATH} mirelo/0.1.2", server.requests())

    def test_stale_lock_is_replaced(self):
        lock = self.install_dir / LOCK
        lock.write_text("1\n")
        old = time.time() - 301
        os.utime(lock, (old, old))
        # A release that fails its probe shows the update went past the lock and cleaned up.
        server = self.release(fake_release("mirelo 0.1.3-dev"))
        self.assertFails(self.update(server), MISMATCH)
        self.assertPreserved()

    def test_download_faults_preserve_the_installation(self):
        data = fake_release("mirelo 0.1.3")
        cases = [
            ("one byte short", [asset(data, size=len(data) + 1)], (),
             "Update checksum/size mismatch; existing CLI preserved"),
            ("one byte long", [asset(data, size=len(data) - 1)], (), "Update response exceeds size limit"),
            ("other digest", [asset(data, digest=sha256_hex(b"other"))], (),
             "Update checksum/size mismatch; existing CLI preserved"),
            ("missing asset", None, ("--status", f"{ASSET_PATH}=404"), "Update server returned HTTP 404 Not Found"),
            ("undeclared overrun", None, ("--oversize-chunked", f"{ASSET_PATH}={len(data) + 1}"),
             "Update response exceeds size limit"),
            ("declared overrun", None, ("--oversize", f"{ASSET_PATH}={len(data) + 1}"),
             "Update response exceeds size limit"),
        ]
        for name, assets, faults, message in cases:
            with self.subTest(name):
                server = self.release(data, assets=assets, faults=faults)
                self.assertFails(self.update(server), message)
                self.assertPreserved()
                server.stop()

    @linux_only("limits a file's size with RLIMIT_FSIZE, which Wine's writes do not report as a full disk")
    def test_staged_file_written_in_part_is_removed(self):
        # The disk fills up while the release is staged: the part already written must go too.
        data = fake_release("mirelo 0.1.3") + b"#" * (128 * 1024) + b"\n"
        result = self.mirelo("update", env={"MIRELO_UPDATE_URL": self.release(data).url}, binary=self.installed,
                             preexec_fn=small_disk(64 * 1024))
        self.assertFails(result, "File too large")
        self.assertPreserved()

    def test_cut_off_download_is_a_transport_error(self):
        data = fake_release("mirelo 0.1.3")
        server = self.release(data, faults=("--truncate", f"{ASSET_PATH}=10"))
        result = self.update(server)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^error: [^\n]+\n$")
        self.assertPreserved()

    def test_internal_apply_refuses_foreign_paths(self):
        digest = sha256_hex(self.original)
        lock = self.install_dir / LOCK
        lock.write_text("1\n")
        elsewhere = install_copy(self.tmp / "elsewhere")
        staged_elsewhere = elsewhere.rename(elsewhere.with_name(".mirelo-update-1-1" + EXE))
        cases = [
            (self.installed, self.installed, "Invalid internal update paths"),  # not a staged file
            (staged_elsewhere, self.installed, "Invalid internal update paths"),  # another directory
            (staged_elsewhere, "mirelo", "Missing installation directory"),
        ]
        for binary, destination, message in cases:
            with self.subTest(binary=binary.name, destination=str(destination)):
                self.assertFails(self.mirelo("internal-apply-update", destination, digest, binary=binary), message)
                self.assertEqual(self.installed.read_bytes(), self.original)
                self.assertEqual(leftovers(self.install_dir), [LOCK])

    def test_internal_apply_checks_the_digest(self):
        (self.install_dir / LOCK).write_text("1\n")
        staged = install_copy(self.tmp / "staging").rename(self.install_dir / (".mirelo-update-1-1" + EXE))
        result = self.mirelo("internal-apply-update", self.installed, "0" * 64, binary=staged)
        self.assertFails(result, "Staged updater checksum mismatch")
        staged.unlink()
        self.assertPreserved()

    def test_two_updates_started_together(self):
        data = next_release(self.tmp)
        server = self.release(data)
        env = scrubbed_environment(self.home, {"MIRELO_UPDATE_URL": server.url})
        runs = [subprocess.Popen(command(self.installed, "update"), cwd=self.tmp, env=env, text=True,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]

        def finish(run):
            out, err = run.communicate(timeout=120)
            return run.returncode, out, err

        outcomes = sorted(finish(run) for run in runs)
        self.assertEqual(outcomes[0], (0, SCHEDULED, ""))
        self.assertEqual(outcomes[1][:2], (1, ""))
        self.assertIn(outcomes[1][2], ["error: Another CLI update is running\n",
                                       "error: Cannot update this installation; use a writable user installation: "
                                       "File exists\n"])
        self.wait_for_installed(data)
        self.assertEqual(len(leftovers(self.install_dir)), 1)


if __name__ == "__main__":
    unittest.main()
