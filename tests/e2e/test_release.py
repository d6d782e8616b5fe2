"""What we ship: the link of the binary, a release made by scripts/release.sh installed by
`mirelo update`, and the binary running alone in an empty directory and environment."""

import os
import shutil
import socket
import subprocess
import threading
import unittest
from pathlib import Path

from harness import MIRELO, WINDOWS, MireloTestCase, command, linux_only, wine_environment
from release_helpers import PLATFORM_ASSET, InstallationTestCase, ReleaseServer
from standin import start_standin
from sync_helpers import file_tree

SANITIZED = os.environ.get("MIRELO_SANITIZED", "OFF") == "ON"
RELEASE_DIR = os.environ.get("MIRELO_TEST_RELEASE_DIR", "")
TESTCA_BIN = os.environ.get("MIRELO_TESTCA_BIN", "")
TEST_CA_DIR = os.environ.get("MIRELO_TEST_CA_DIR", "")
WINDOWS_DLLS = {"kernel32.dll", "advapi32.dll", "bcrypt.dll", "crypt32.dll", "msvcrt.dll", "ws2_32.dll",
                "secur32.dll", "iphlpapi.dll", "user32.dll", "shell32.dll", "ole32.dll", "api-ms-win-crt"}
TOKEN = "release-token-71"


def windows_imports(binary):
    imports = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)], check=True,
                             capture_output=True, text=True)
    return [line.split(":", 1)[1].strip().lower() for line in imports.stdout.splitlines() if "DLL Name:" in line]


def elf_facts(binary):
    """What the ELF headers say about loading the binary: its type, whether it names a program
    interpreter, its NEEDED libraries, RELRO and immediate binding."""
    headers = subprocess.run(["readelf", "-lhdW", str(binary)], check=True, capture_output=True, text=True).stdout
    return {
        "type": next(line.split()[1] for line in headers.splitlines() if line.strip().startswith("Type:")),
        "interpreter": "INTERP" in headers,
        "needed": [line.split("[", 1)[1].rstrip("]") for line in headers.splitlines() if "(NEEDED)" in line],
        "relro": "GNU_RELRO" in headers,
        "bind_now": any("(FLAGS)" in line and "BIND_NOW" in line or "(FLAGS_1)" in line and "NOW" in line
                        for line in headers.splitlines()),
    }


def copy_program(binary, target):
    shutil.copyfile(binary, target)
    target.chmod(0o755)
    return target


def released_asset():
    return Path(RELEASE_DIR) / "0.1.3" / PLATFORM_ASSET


@unittest.skipIf(SANITIZED, "the sanitizer runtimes are shared libraries by design")
class LinkTest(MireloTestCase):
    def test_binaries_need_nothing_but_the_system(self):
        for binary in (MIRELO, released_asset(), TESTCA_BIN):
            with self.subTest(binary=Path(binary).name):
                if WINDOWS:
                    needed = windows_imports(binary)
                    self.assertIn("kernel32.dll", needed)
                    self.assertEqual([name for name in needed if name not in WINDOWS_DLLS], [])
                    continue
                # Fully static and position-independent: nothing to load, randomised addresses,
                # relocated data read-only before the program runs.
                self.assertEqual(elf_facts(binary), {"type": "DYN", "interpreter": False, "needed": [],
                                                     "relro": True, "bind_now": True})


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
        return copy_program(binary, self.alone / ("mirelo.exe" if WINDOWS else "mirelo"))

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

    def test_pull_and_push_over_https_with_only_the_embedded_roots(self):
        remote = self.tmp / "remote"
        (remote / "layout").mkdir(parents=True)
        (remote / "layout" / "theme.liquid").write_text("<html>{{ content_for_layout }}</html>")
        api = start_standin(self, remote, token=TOKEN, tls=leaf_certificate(self.tmp, "localhost"))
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
        self.assertRegex(result.stderr, r"\Aerror: SSL peer certificate was not OK: ")
        self.assertEqual(api.log(), [])


HOSTS_NAME = "themes.mirelo.test"
# OpenSSL would fail to start on this configuration: the program must never read it.
HOSTILE_OPENSSL_CONF = """openssl_conf = init
[init]
providers = providers
[providers]
missing = missing_provider
[missing_provider]
module = /nonexistent/missing-provider.so
activate = 1
"""


def leaf_certificate(tmp, name):
    """A certificate for `name` signed by the test CA that only mirelo-testca embeds."""
    key, request, cert = tmp / f"{name}.key", tmp / f"{name}.csr", tmp / f"{name}.pem"
    extensions = tmp / f"{name}.ext"
    extensions.write_text(f"subjectAltName=DNS:{name}\nbasicConstraints=CA:FALSE\n")
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                    request, "-subj", f"/CN={name}"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", Path(TEST_CA_DIR) / "ca.pem",
                    "-CAkey", Path(TEST_CA_DIR) / "ca.key", "-CAcreateserial", "-days", "2", "-out", cert,
                    "-extfile", extensions], check=True, capture_output=True)
    return cert, key


@linux_only("an empty root is entered with chroot(2)")
@unittest.skipIf(SANITIZED, "a sanitized binary needs its runtime libraries")
@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "entering an empty root needs root (chroot)")
class EmptyRootTest(MireloTestCase):
    """The release asset alone in a root that holds nothing but itself, /etc/hosts and
    /etc/resolv.conf: no C library, no NSS modules, no OpenSSL files, no /proc or /dev."""

    def setUp(self):
        super().setUp()
        self.root = self.tmp / "root"
        (self.root / "etc").mkdir(parents=True)
        (self.root / "etc" / "hosts").write_text(f"127.0.0.1 localhost\n127.0.0.1 {HOSTS_NAME}\n")
        # Nothing listens there: every name here must come from /etc/hosts.
        (self.root / "etc" / "resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")
        (self.root / "work").mkdir()
        (self.root / "work" / "token.txt").write_text(TOKEN + "\n")

    def install(self, binary):
        copy_program(binary, self.root / "mirelo")

    def run_inside(self, *args, env=None):
        def enter():
            os.chroot(self.root)
            os.chdir("/")

        # The kernel runs an arm64 binary through qemu's binfmt entry, preloaded for chroots.
        return subprocess.run(["/mirelo", *map(str, args)], preexec_fn=enter, env=env or {},
                              capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)

    def test_release_asset_works_alone(self):
        self.install(released_asset())
        self.assertRun(self.run_inside("--version"), stdout="mirelo 0.1.3\n", stderr="")
        for args in (("theme", "init", "/work/shop"), ("theme", "check", "--path", "/work/shop"),
                     ("theme", "package", "--path", "/work/shop", "--output", "/work/shop.zip")):
            with self.subTest(args=args):
                self.assertRun(self.run_inside(*args))
        listing = subprocess.run(["unzip", "-Z1", self.root / "work" / "shop.zip"], check=True,
                                 capture_output=True, text=True)
        self.assertIn("layout/theme.liquid", listing.stdout.splitlines())

        remote = self.tmp / "remote"
        api = start_standin(self, remote, token=TOKEN)
        connection = ("--api-url", f"http://localhost:{api.port}", "--token-file", "/work/token.txt",
                      "--no-auto-update")
        self.assertRun(self.run_inside("theme", "push", "--path", "/work/shop", *connection), stderr="")
        self.assertEqual(file_tree(remote), file_tree(self.root / "work" / "shop"))
        self.assertRun(self.run_inside("theme", "pull", "--path", "/work/copy", *connection), stderr="")
        self.assertEqual(file_tree(self.root / "work" / "copy"), file_tree(remote))

    def test_dns_query_ids_differ_between_runs_without_dev_urandom(self):
        # The resolver keys its query ids from /dev/urandom, absent here, else from rand(): the
        # program seeds that from getrandom(2), or every run would send the same ids.
        ids = []
        try:
            server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            server.bind(("127.0.0.1", 53))
        except OSError as error:
            self.skipTest(f"cannot listen on 127.0.0.1:53: {error}")
        self.addCleanup(server.close)
        stop = threading.Event()

        def answer_refused():
            server.settimeout(0.2)
            while not stop.is_set():
                try:
                    query, client = server.recvfrom(512)
                except socket.timeout:
                    continue
                ids.append(int.from_bytes(query[:2], "big"))
                server.sendto(query[:2] + b"\x81\x85" + query[4:], client)

        thread = threading.Thread(target=answer_refused, daemon=True)
        thread.start()
        self.addCleanup(thread.join)
        self.addCleanup(stop.set)
        self.install(released_asset())
        first_ids = []
        for _ in range(3):
            seen = len(ids)
            result = self.run_inside("theme", "files", "--api-url", "https://themes.unresolvable.test",
                                     "--token-file", "/work/token.txt", "--no-auto-update")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("themes.unresolvable.test", result.stderr)
            self.assertGreater(len(ids), seen, "the run sent no DNS query")
            first_ids.append(ids[seen])
        self.assertGreater(len(set(first_ids)), 1, first_ids)

    def test_https_to_a_name_from_etc_hosts_ignores_the_openssl_configuration(self):
        remote = self.tmp / "remote"
        (remote / "layout").mkdir(parents=True)
        (remote / "layout" / "theme.liquid").write_text("<html></html>")
        api = start_standin(self, remote, token=TOKEN, tls=leaf_certificate(self.tmp, HOSTS_NAME))
        (self.root / "work" / "openssl.cnf").write_text(HOSTILE_OPENSSL_CONF)
        self.install(TESTCA_BIN)
        result = self.run_inside("theme", "pull", "--path", "/work/copy", "--api-url",
                                 f"https://{HOSTS_NAME}:{api.port}", "--token-file", "/work/token.txt",
                                 "--no-auto-update", env={"OPENSSL_CONF": "/work/openssl.cnf"})
        self.assertRun(result, stderr="")
        self.assertEqual((self.root / "work" / "copy" / "layout" / "theme.liquid").read_text(), "<html></html>")


if __name__ == "__main__":
    unittest.main()
