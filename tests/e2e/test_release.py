"""What we ship: the link of the binary, a release made by scripts/release.sh installed by
`mirelo update`, and the binary running alone in an empty directory and environment."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

from harness import MIRELO, WINDOWS, MireloTestCase, command, wine_environment
from release_helpers import PLATFORM_ASSET, InstallationTestCase, ReleaseServer
from standin import start_standin

SANITIZED = os.environ.get("MIRELO_SANITIZED", "OFF") == "ON"
RELEASE_DIR = os.environ.get("MIRELO_TEST_RELEASE_DIR", "")
TESTCA_BIN = os.environ.get("MIRELO_TESTCA_BIN", "")
TEST_CA_DIR = os.environ.get("MIRELO_TEST_CA_DIR", "")
# The C library itself is the one thing a shipped binary may load; on Windows, DLLs of the
# system itself (msvcrt is the C library every Windows ships).
GLIBC = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
WINDOWS_DLLS = {"kernel32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "msvcrt.dll", "ws2_32.dll",
                "secur32.dll", "iphlpapi.dll", "user32.dll", "shell32.dll", "ole32.dll", "api-ms-win-crt"}
TOKEN = "release-token-71"


def needed_libraries(binary):
    if WINDOWS:
        imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)], check=True,
                                 capture_output=True, text=True)
        return [line.split(":", 1)[1].strip().lower() for line in imports.stdout.splitlines()
                if "DLL Name:" in line]
    dynamic = subprocess.run(["readelf", "-d", str(binary)], check=True, capture_output=True, text=True)
    return [line.split("[", 1)[1].rstrip("]") for line in dynamic.stdout.splitlines() if "(NEEDED)" in line]


def released_asset():
    return Path(RELEASE_DIR) / "0.1.3" / PLATFORM_ASSET


@unittest.skipIf(SANITIZED, "the sanitizer runtimes are shared libraries by design")
class LinkTest(MireloTestCase):
    def test_binaries_need_only_the_c_library(self):
        for binary in (MIRELO, released_asset(), TESTCA_BIN):
            with self.subTest(binary=Path(binary).name):
                needed = needed_libraries(binary)
                if WINDOWS:
                    self.assertIn("kernel32.dll", needed)
                    self.assertEqual([name for name in needed if name not in WINDOWS_DLLS], [])
                else:
                    self.assertIn("libc.so.6", needed)
                    self.assertEqual([name for name in needed if name not in GLIBC], [])


class ReleaseScriptTest(InstallationTestCase):
    def test_update_installs_the_released_asset(self):
        manifest = (Path(RELEASE_DIR) / "latest" / "manifest.json").read_text()
        self.assertEqual(manifest, (Path(RELEASE_DIR) / "0.1.3" / "manifest.json").read_text())
        data = released_asset().read_bytes()
        server = ReleaseServer(self, RELEASE_DIR)
        self.assertRun(self.update(server), stdout="mirelo 0.1.2 \u2192 0.1.3: scheduled (after this process exits)\n")
        self.wait_for_installed(data)


def run_alone(binary, *args, cwd):
    """Runs a binary with an empty environment (no PATH, HOME or LD_LIBRARY_PATH)."""
    # Under Wine only what Wine itself needs (its prefix) is set.
    env = wine_environment({}) if WINDOWS else {}
    return subprocess.run(command(binary, *args), cwd=str(cwd), env=env, capture_output=True, text=True,
                          timeout=120)


@unittest.skipIf(SANITIZED, "a sanitized binary needs its runtime libraries")
class PortableBinaryTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.alone = self.tmp / "alone"
        self.alone.mkdir()

    def copy_alone(self, binary):
        target = self.alone / ("mirelo.exe" if WINDOWS else "mirelo")
        shutil.copyfile(binary, target)
        target.chmod(0o755)
        return target

    def test_offline_commands_in_an_empty_environment(self):
        binary = self.copy_alone(released_asset())
        self.assertRun(run_alone(binary, "--version", cwd=self.alone), stdout="mirelo 0.1.3\n", stderr="")
        self.assertRun(run_alone(binary, "theme", "init", "shop", cwd=self.alone))
        self.assertRun(run_alone(binary, "theme", "check", "--path", "shop", cwd=self.alone))
        self.assertRun(run_alone(binary, "theme", "package", "--path", "shop", "--output", "shop.zip",
                                 cwd=self.alone))
        listing = subprocess.run(["unzip", "-Z1", self.alone / "shop.zip"], check=True, capture_output=True,
                                 text=True)
        self.assertIn("layout/theme.liquid", listing.stdout.splitlines())

    def leaf_certificate(self):
        """A localhost certificate signed by the test CA that only mirelo-testca embeds."""
        key, request, cert = self.tmp / "leaf.key", self.tmp / "leaf.csr", self.tmp / "leaf.pem"
        extensions = self.tmp / "leaf.ext"
        extensions.write_text("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        request, "-subj", "/CN=localhost"], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", Path(TEST_CA_DIR) / "ca.pem",
                        "-CAkey", Path(TEST_CA_DIR) / "ca.key", "-CAcreateserial", "-days", "2", "-out", cert,
                        "-extfile", extensions], check=True, capture_output=True)
        return cert, key

    def test_pull_and_push_over_https_with_only_the_embedded_roots(self):
        remote = self.tmp / "remote"
        (remote / "layout").mkdir(parents=True)
        (remote / "layout" / "theme.liquid").write_text("<html>{{ content_for_layout }}</html>")
        api = start_standin(self, remote, token=TOKEN, tls=self.leaf_certificate())
        (self.alone / "token.txt").write_text(TOKEN + "\n")
        connection = ("--api-url", api.url, "--token-file", "token.txt", "--no-auto-update")

        binary = self.copy_alone(TESTCA_BIN)
        self.assertRun(run_alone(binary, "theme", "pull", "--path", "copy", *connection, cwd=self.alone),
                       stderr="")
        self.assertEqual((self.alone / "copy" / "layout" / "theme.liquid").read_text(),
                         "<html>{{ content_for_layout }}</html>")
        (self.alone / "copy" / "assets").mkdir()
        (self.alone / "copy" / "assets" / "new.css").write_text("a{}")
        self.assertRun(run_alone(binary, "theme", "push", "--path", "copy", *connection, cwd=self.alone))
        self.assertEqual((remote / "assets" / "new.css").read_text(), "a{}")

        # The release binary does not know the test CA, whatever the environment says.
        api.reset()
        release = self.copy_alone(released_asset())
        result = run_alone(release, "theme", "files", *connection, cwd=self.alone)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr, r"\Aerror: SSL peer certificate or SSH remote key was not OK: ")
        self.assertEqual(api.log(), [])


if __name__ == "__main__":
    unittest.main()
