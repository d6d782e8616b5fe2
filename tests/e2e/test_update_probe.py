"""The version probe of a downloaded release: wrong answers, and a release that never
answers, end the update with the installation as it was."""

import os
import time
import unittest

from release_helpers import InstallationTestCase, script

MISMATCH = "Downloaded CLI version does not match the release"


class UpdateProbeTest(InstallationTestCase):
    def test_probe_rejects_wrong_release(self):
        for body in ("echo mirelo 0.1.3-dev", "echo mirelo 0.1.3; exit 2", "echo mirelo 0.1.2"):
            with self.subTest(body):
                server = self.release(script(body))
                self.assertFails(self.update(server), MISMATCH)
                self.assertPreserved()
                server.stop()

    def test_probe_that_hangs_is_ended_after_ten_seconds(self):
        pid_file = self.tmp / "probe.pid"
        server = self.release(script(f"echo $$ > {pid_file}; exec sleep 60"))
        started = time.monotonic()
        result = self.update(server)
        elapsed = time.monotonic() - started
        self.assertFails(result, "Downloaded CLI version check timed out")
        self.assertGreaterEqual(elapsed, 10)
        self.assertLess(elapsed, 30)
        with self.assertRaises(ProcessLookupError):
            os.kill(int(pid_file.read_text()), 0)
        self.assertPreserved()


if __name__ == "__main__":
    unittest.main()
