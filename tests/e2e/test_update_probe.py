"""The version probe of a downloaded release: wrong answers, and a release that never
answers, end the update with the installation as it was."""

import os
import unittest

from harness import STOP_SIGNALS, Background, linux_only
from release_helpers import ASSET_PATH, InstallationTestCase, fake_release, script, wait_until

MISMATCH = "Downloaded CLI version does not match the release"


class UpdateProbeTest(InstallationTestCase):
    def test_probe_rejects_wrong_release(self):
        for output, status in (("mirelo 0.1.3-dev", 0), ("mirelo 0.1.3", 2), ("mirelo 0.1.2", 0)):
            with self.subTest(output=output, status=status):
                server = self.release(fake_release(output, status))
                self.assertFails(self.update(server), MISMATCH)
                self.assertPreserved()
                server.stop()

    def background_update(self, server):
        return Background(self, ["update"], self.tmp, {"MIRELO_UPDATE_URL": server.url}, binary=self.installed)

    @linux_only("Wine delivers only SIGINT, as Ctrl+C, and the probe is a shell script")
    def test_stop_signal_during_the_probe_cleans_up(self):
        pid_file = self.tmp / "probe.pid"
        for number, status, name in STOP_SIGNALS:
            with self.subTest(signal=name):
                pid_file.unlink(missing_ok=True)
                server = self.release(script(f"echo $$ > {pid_file}.new; mv {pid_file}.new {pid_file}; exec sleep 60"))
                update = self.background_update(server)
                self.assertTrue(wait_until(pid_file.exists), "the probe never started")
                update.signal(number)
                self.assertEqual(update.finish(), (status, [], [f"error: Interrupted by {name}\n"]))
                # The probe is gone, and so are the lock and the staged file: the next update may run.
                with self.assertRaises(ProcessLookupError):
                    os.kill(int(pid_file.read_text()), 0)
                self.assertPreserved()
                server.stop()

    def test_stop_signal_during_the_download_cleans_up(self):
        server = self.release(b"never fully sent", faults=["--slow", f"{ASSET_PATH}=60000"])
        update = self.background_update(server)
        self.assertTrue(wait_until(lambda: any(ASSET_PATH in line for line in server.requests())))
        update.signal()
        self.assertEqual(update.finish(), (130, [], ["error: Interrupted by SIGINT\n"]))
        self.assertPreserved()


if __name__ == "__main__":
    unittest.main()
