"""Shared helpers for end-to-end tests: run the built mirelo in a scrubbed
environment inside a scratch directory, and assert on its exact output."""

import os
import queue
import resource
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

MIRELO = os.environ.get("MIRELO_BIN", "")
THEME_API_STANDIN = os.environ.get("THEME_API_STANDIN", "")
RELEASE_STANDIN = os.environ.get("RELEASE_STANDIN", "")
BUILD_DIR = os.environ.get("MIRELO_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("MIRELO_SOURCE_DIR", str(Path(__file__).resolve().parents[2]))
# Set for the Windows build: the Wine loader that runs its programs (the stand-ins stay native).
WINE = os.environ.get("MIRELO_WINE", "")
WINDOWS = bool(WINE)
# Set for the linux-arm64 build: the user-mode emulator that runs its programs (qemu-aarch64).
EMULATOR = os.environ.get("MIRELO_EMULATOR", "")
EMULATED = bool(EMULATOR)
# Variables that name directories; under Wine they must be Windows paths to mean anything.
PATH_VARIABLES = ("HOME", "USERPROFILE", "LOCALAPPDATA")


def windows_path(path):
    """The Windows name of a local path under Wine, whose drive Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


def command(binary, *args):
    """The command line that runs a program of the build under test."""
    launcher = [WINE] if WINDOWS else [EMULATOR] if EMULATED else []
    return [*launcher, str(binary), *map(str, args)]


def wine_environment(env):
    """Wine passes the environment on, except that HOME only arrives when given as WINEHOME,
    and paths must be Windows paths."""
    env = dict(env)
    for key in PATH_VARIABLES:
        if key in env and env[key].startswith("/"):
            env[key] = windows_path(env[key])
    if "HOME" in env:
        env["WINEHOME"] = env.pop("HOME")
    env["WINEPREFIX"] = os.environ["WINEPREFIX"]
    env["WINEDEBUG"] = os.environ.get("MIRELO_WINEDEBUG", "-all")
    return env


# The system's text for a few file errors, as mirelo passes it on: strerror on Linux, the
# system's message table on Windows (Wine's wording, which is what the suite runs against).
OS_ERRORS = {
    "ENOENT": ("No such file or directory", "File not found"),
    "ENOENT_DIR": ("No such file or directory", "Path not found"),
    "EISDIR": ("Is a directory", "Access denied"),
    "EEXIST": ("File exists", "File exists"),
    "ENOTDIR": ("Not a directory", "Path not found"),
    "EACCES": ("Permission denied", "Access denied"),
}


def os_error(name):
    return OS_ERRORS[name][1 if WINDOWS else 0]


def shown(path):
    """An absolute path as the program shows one it resolved: under Wine a Windows path."""
    return windows_path(path) if WINDOWS else str(path)


def native(relative):
    """A relative path as the program shows one it joined itself ("\\" between parts on Windows)."""
    return relative.replace("/", "\\") if WINDOWS else relative


def linux_only(reason):
    """Skips a test (or class) under Wine, saying why it cannot run there."""
    return unittest.skipIf(WINDOWS, f"Linux only: {reason}")


def native_only(reason):
    """Skips a test (or class) under qemu's user-mode emulation, saying why it cannot run there."""
    return unittest.skipIf(EMULATED, f"not under emulation: {reason}")


def scrubbed_environment(home, extra=None):
    """A minimal environment: own HOME, CI=1 (no automatic update), no THEME_*."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(home),
        "CI": "1",
        "LANG": "C.UTF-8",
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    if WINDOWS:
        # Wine would otherwise pass its own profile's folder, shared by every test; this one
        # gives the same stamp folder as HOME/.cache does on Linux.
        env["LOCALAPPDATA"] = str(Path(home) / ".cache")
    if extra:
        for key, value in extra.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
    return wine_environment(env) if WINDOWS else env


def small_disk(limit):
    """A preexec_fn that limits the size of each file mirelo writes to `limit` bytes, as
    `ulimit -f` does. SIGXFSZ keeps its default action, which ends the process: mirelo must
    ignore it itself, so that a write past the limit fails like one on a full disk ("File
    too large")."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    return apply


def ignoring(*numbers):
    """A preexec_fn that starts mirelo with these signals ignored, as `nohup` does with SIGHUP."""
    def apply():
        for number in numbers:
            signal.signal(number, signal.SIG_IGN)
    return apply


def unprivileged():
    """A preexec_fn under which permissions apply to mirelo: root passes every permission
    check, so a test run as root drops to the user nobody (other users stay themselves).
    The scratch directory must then be open to others (MireloTestCase.open_to_others)."""
    def apply():
        if os.geteuid() == 0:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
    return apply


def sanitized_build():
    """True for an ASan build, whose allocator reserves far more address space than any
    memory limit a test could set."""
    cache = Path(BUILD_DIR) / "CMakeCache.txt"
    return cache.exists() and "MIRELO_SANITIZE:BOOL=ON" in cache.read_text(errors="replace")


def require_environment(test, *names):
    """Fails `test` unless every variable named is set: a test that cannot find what it runs
    has not passed, so it must not look like a skip either."""
    missing = [name for name in names if not os.environ.get(name)]
    if missing:
        test.fail(f"{' and '.join(missing)} {'is' if len(missing) == 1 else 'are'} not set; run through ctest")


class MireloTestCase(unittest.TestCase):
    """Gives each test a scratch directory (self.tmp) with its own HOME (self.home)."""

    def setUp(self):
        require_environment(self, "MIRELO_BIN")
        self.tmp = Path(tempfile.mkdtemp(prefix="mirelo-e2e-"))
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def mirelo(self, *args, cwd=None, env=None, input=None, timeout=120, binary=None, preexec_fn=None):
        """Runs mirelo; returns CompletedProcess with text stdout/stderr. `preexec_fn` runs
        in the child before mirelo starts (see small_disk)."""
        return subprocess.run(
            command(binary or MIRELO, *args),
            cwd=str(cwd or self.tmp),
            env=scrubbed_environment(self.home, env),
            input=input,
            capture_output=True,
            text=True,
            timeout=timeout,
            preexec_fn=preexec_fn,
        )

    def open_to_others(self):
        """Lets another user (see unprivileged) search and read the scratch directory."""
        for path in (self.tmp, self.home):
            path.chmod(0o755)

    def assertRun(self, result, status=0, stdout=None, stderr=None):
        """Checks exit status and, when given, the exact standard output and error."""
        detail = f"\nstatus={result.returncode}\nstdout={result.stdout!r}\nstderr={result.stderr!r}"
        self.assertEqual(result.returncode, status, detail)
        if stdout is not None:
            self.assertEqual(result.stdout, stdout, detail)
        if stderr is not None:
            self.assertEqual(result.stderr, stderr, detail)

    def assertFails(self, result, message):
        """Exit status 1 and exactly one line 'error: {message}' on stderr."""
        self.assertRun(result, status=1, stderr=f"error: {message}\n")

    def write(self, relative, content, base=None):
        """Writes text (str) or bytes under base (default self.tmp), creating folders."""
        path = Path(base or self.tmp) / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
        return path


class Background:
    """A mirelo run in the background; lines of stdout and stderr arrive on queues, so a
    test can wait for observable progress before it signals the process."""

    def __init__(self, testcase, args, cwd, env=None, binary=None, preexec_fn=None):
        self.process = subprocess.Popen(
            command(binary or MIRELO, *args),
            cwd=str(cwd),
            env=scrubbed_environment(testcase.home, env),
            preexec_fn=preexec_fn,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        testcase.addCleanup(self._kill)
        self._readers = []
        self.stdout = self._pump(self.process.stdout)
        self.stderr = self._pump(self.process.stderr)

    def _pump(self, stream):
        lines = queue.Queue()

        def read():
            for line in stream:
                lines.put(line)
            lines.put(None)

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self._readers.append(reader)
        return lines

    def next_line(self, lines=None, timeout=15):
        line = (lines or self.stdout).get(timeout=timeout)
        if line is None:
            raise AssertionError("stream closed while a line was expected")
        return line

    def signal(self, number=signal.SIGINT):
        self.process.send_signal(number)

    def finish(self, timeout=20):
        """Waits for exit; returns (status, remaining stdout lines, remaining stderr lines)."""
        status = self.process.wait(timeout=timeout)
        return status, self._drain(self.stdout), self._drain(self.stderr)

    @staticmethod
    def _drain(lines):
        rest = []
        while True:
            line = lines.get(timeout=10)
            if line is None:
                return rest
            rest.append(line)

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        for reader in self._readers:
            reader.join(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


def wait_until(predicate, timeout=30.0):
    """Polls `predicate` until it holds or `timeout` seconds have passed; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


# The exit status of a run that a stop signal cut short, and the name in its error line.
# Under Wine only SIGINT reaches the program, as Ctrl+C; SIGTERM and SIGHUP end it outright.
STOP_SIGNALS = [(signal.SIGINT, 130, "SIGINT"), (signal.SIGTERM, 143, "SIGTERM"), (signal.SIGHUP, 129, "SIGHUP")]
if WINDOWS:
    STOP_SIGNALS = STOP_SIGNALS[:1]
