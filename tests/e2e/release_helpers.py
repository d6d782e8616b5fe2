"""Helpers for self-update tests: a loopback release server, release manifests, and
throw-away installations. Tests only ever update a copy of the binary under test."""

import hashlib
import json
import os
import shutil
import stat
import subprocess
from pathlib import Path

from harness import (MIRELO, RELEASE_STANDIN, WINDOWS, MireloTestCase, require_environment, wait_until,
                     windows_path)

MIRELO_NEXT = os.environ.get("MIRELO_NEXT_BIN", "")
FAKE_RELEASE = os.environ.get("MIRELO_FAKE_RELEASE_BIN", "")
EXE = ".exe" if WINDOWS else ""
# The asset of the build under test is named for its target, which an emulated build does not
# share with the machine running the tests.
PLATFORM_ASSET = f"mirelo-{os.environ.get('MIRELO_TARGET', 'linux-amd64')}{EXE}"
INSTALLED_NAME = "mirelo" + EXE
LOCK = ".mirelo-update.lock"
ASSET_PATH = f"/releases/0.1.3/{PLATFORM_ASSET}"


MAX_ASSET_BYTES = 64 * 1024 * 1024


def next_release(tmp):
    """The bytes of the build that reports 0.1.3; a sanitizer build can outgrow the asset
    size limit, so its debug sections and symbols are dropped when needed."""
    data = Path(MIRELO_NEXT).read_bytes()
    if len(data) <= MAX_ASSET_BYTES:
        return data
    stripped = Path(tmp) / "mirelo-next-stripped"
    objcopy = {"windows-amd64": "x86_64-w64-mingw32-objcopy", "linux-arm64": "aarch64-linux-gnu-objcopy"}.get(
        os.environ.get("MIRELO_TARGET", ""), "objcopy")
    subprocess.run([objcopy, "--strip-all", MIRELO_NEXT, str(stripped)], check=True)
    return stripped.read_bytes()


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def asset(data, name=PLATFORM_ASSET, size=None, digest=None):
    """One manifest asset describing `data`; size and digest can be overridden."""
    return {
        "file": name,
        "bytes": len(data) if size is None else size,
        "sha256": sha256_hex(data) if digest is None else digest,
    }


def manifest(version, assets=()):
    return json.dumps({"version": version, "assets": list(assets)})


def script(body):
    """An executable shell script, e.g. a fake release that answers --version."""
    return ("#!/bin/sh\n" + body + "\n").encode()


def fake_release(output, status=0, heartbeat=None):
    """A release that prints `output` for --version and exits with `status`, or, with a
    heartbeat file, appends to it every 100 ms for a minute instead of exiting. On Linux a
    shell script; on Windows the fake-release program with those orders appended."""
    if not WINDOWS:
        hang = f"while :; do printf . >> '{heartbeat}'; sleep 0.1; done" if heartbeat else ""
        return script(f"echo '{output}'\n{hang}\nexit {status}")
    orders = f"print {output}\nexit {status}\n"
    if heartbeat:
        orders += f"hang {heartbeat}\n"
    return Path(FAKE_RELEASE).read_bytes() + b"\nMIRELO-FAKE-RELEASE\n" + orders.encode()


class ReleaseServer:
    """The release stand-in serving a folder laid out as {root}/latest/manifest.json and
    {root}/{version}/{file}; extra arguments add faults. Stopped when the test ends."""

    def __init__(self, test, root, *faults):
        require_environment(test, "RELEASE_STANDIN")
        self.root = Path(root)
        self.log = self.root.parent / f"{self.root.name}-requests.log"
        self.log.unlink(missing_ok=True)  # each server counts its own requests
        self.process = subprocess.Popen(
            [RELEASE_STANDIN, "--root", str(self.root), "--log", str(self.log),
             "--exit-on-stdin-eof", *map(str, faults)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.port = int(self.process.stdout.readline())
        self.url = f"http://127.0.0.1:{self.port}/releases"

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()

    def requests(self):
        """'GET /path user-agent' for every request received so far."""
        return self.log.read_text().splitlines() if self.log.exists() else []


def publish(root, version, data=None, manifest_text=None, assets=None):
    """Lays out a release under `root`: the asset file and a manifest describing it."""
    root = Path(root)
    (root / "latest").mkdir(parents=True, exist_ok=True)
    if data is not None:
        (root / version).mkdir(parents=True, exist_ok=True)
        (root / version / PLATFORM_ASSET).write_bytes(data)
    if manifest_text is None:
        manifest_text = manifest(version, assets if assets is not None else [asset(data)])
    (root / "latest" / "manifest.json").write_text(manifest_text)


def install_copy(directory, binary=None):
    """Copies the binary under test into `directory` as 'mirelo' ('mirelo.exe'); returns its path."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    target = directory / INSTALLED_NAME
    shutil.copyfile(binary or MIRELO, target)
    target.chmod(stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    return target


def leftovers(directory):
    """Names in an installation directory other than the installed program."""
    return sorted(p.name for p in Path(directory).iterdir() if p.name != INSTALLED_NAME)


def stamp_file(home, executable):
    """Where the automatic update keeps its stamp for this installation."""
    resolved = Path(executable).resolve()
    name = windows_path(resolved) if WINDOWS else str(resolved)
    key = sha256_hex(name.encode("utf-8", "surrogateescape"))
    return Path(home) / ".cache" / "halvaro" / "mirelo" / "updates" / key


class InstallationTestCase(MireloTestCase):
    """A copy of the binary under test installed in self.install_dir, updated from a
    release server started per test; the original binary is never touched."""

    def setUp(self):
        super().setUp()
        self.install_dir = self.tmp / "install"
        self.installed = install_copy(self.install_dir)
        self.original = self.installed.read_bytes()

    def release(self, data, assets=None, faults=()):
        root = self.tmp / "releases"
        publish(root, "0.1.3", data=data, assets=assets)
        return ReleaseServer(self, root, *faults)

    def update(self, server, *args, binary=None):
        return self.mirelo("update", *args, env={"MIRELO_UPDATE_URL": server.url}, binary=binary or self.installed)

    def assertPreserved(self):
        """The installed program is the old one, still runs, and nothing was left beside it."""
        self.assertEqual(self.installed.read_bytes(), self.original)
        self.assertRun(self.mirelo("--version", binary=self.installed), stdout="mirelo 0.1.2\n")
        self.assertEqual(leftovers(self.install_dir), [])

    def wait_for_installed(self, data):
        self.assertTrue(wait_until(lambda: not (self.install_dir / LOCK).exists(), 90), "lock never went away")
        self.assertEqual(self.installed.read_bytes(), data)
        self.assertRun(self.mirelo("--version", binary=self.installed), stdout="mirelo 0.1.3\n")
