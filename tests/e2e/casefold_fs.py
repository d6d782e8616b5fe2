"""A folder that ignores the case of names, as a Windows share or a FAT stick mounted on
Linux does: a FUSE pass-through onto a backing folder in which every name is looked up
whatever its case. Used by the pull tests to show that such a destination is recognised.

    with casefold_mount(self, backing, mountpoint):   # skips the test where FUSE is missing
        ...

`fold="upper"` (the default) compares names upper-cased, as Python's str.upper does them
(so "SS" and "ß" meet); `fold="unicode"` compares them as Linux's casefold folders do:
decomposed (NFD) and case-folded, so "K" and the Kelvin sign, "ff" and "ﬀ", and "é" in
either spelling meet too.

Run as a script it serves `python3 casefold_fs.py BACKING MOUNTPOINT [FOLD]` in the foreground.
"""

import contextlib
import errno
import os
import shutil
import subprocess
import sys
import time
import unicodedata
import unittest


def _key(name, fold):
    if fold == "unicode":
        return unicodedata.normalize("NFD", unicodedata.normalize("NFD", name).casefold())
    return name.upper()


def _real(backing, path, fold="upper"):
    """The backing path of `path`, each existing component matched whatever its case."""
    current = backing
    for part in [p for p in path.split("/") if p]:
        exact = os.path.join(current, part)
        if not os.path.lexists(exact) and os.path.isdir(current):
            for name in os.listdir(current):
                if _key(name, fold) == _key(part, fold):
                    exact = os.path.join(current, name)
                    break
        current = exact
    return current


def _serve(backing, mountpoint, fold):
    try:
        from fuse import FUSE, FuseOSError, Operations
    except ImportError:  # Debian's python3-fusepy names the module after the package
        from fusepy import FUSE, FuseOSError, Operations

    class CaseFolding(Operations):
        def __call__(self, operation, path, *args):
            try:
                return super().__call__(operation, path, *args)
            except OSError as error:
                raise FuseOSError(error.errno or errno.EIO)

        def real(self, path):
            return _real(backing, path, fold)

        def getattr(self, path, fh=None):
            info = os.lstat(self.real(path))
            return {key: getattr(info, key) for key in (
                "st_ino", "st_mode", "st_nlink", "st_size", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime")}

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self.real(path))

        def access(self, path, mode):
            if not os.access(self.real(path), mode):
                raise FuseOSError(errno.EACCES)

        def mkdir(self, path, mode):
            os.mkdir(self.real(path), mode)

        def rmdir(self, path):
            os.rmdir(self.real(path))

        def unlink(self, path):
            os.unlink(self.real(path))

        def rename(self, old, new):
            os.rename(self.real(old), self.real(new))

        def link(self, target, source):
            os.link(self.real(source), self.real(target))

        def chmod(self, path, mode):
            os.chmod(self.real(path), mode)

        def utimens(self, path, times=None):
            os.utime(self.real(path), times)

        def truncate(self, path, length, fh=None):
            os.truncate(self.real(path), length)

        def create(self, path, mode, fi=None):
            return os.open(self.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

        def open(self, path, flags):
            return os.open(self.real(path), flags & ~(os.O_CREAT | os.O_EXCL))

        def read(self, path, size, offset, fh):
            return os.pread(fh, size, offset)

        def write(self, path, data, offset, fh):
            return os.pwrite(fh, data, offset)

        def flush(self, path, fh):
            return 0

        def fsync(self, path, datasync, fh):
            os.fsync(fh)

        def release(self, path, fh):
            os.close(fh)

        def statfs(self, path):
            info = os.statvfs(self.real(path))
            return {key: getattr(info, key) for key in (
                "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files", "f_flag",
                "f_frsize", "f_namemax")}

    # The backing inode numbers, so that one file under two spellings is one file, as on a
    # real case-insensitive file system.
    FUSE(CaseFolding(), mountpoint, foreground=True, nothreads=True, use_ino=True)


def _python_with_fuse():
    """This interpreter, or the system's (where Debian installs python3-fusepy), if it has FUSE."""
    for python in (sys.executable, "/usr/bin/python3"):
        probe = subprocess.run([python, "-c", "import fuse"], capture_output=True)
        if probe.returncode != 0:
            probe = subprocess.run([python, "-c", "import fusepy"], capture_output=True)
        if probe.returncode == 0:
            return python
    return None


@contextlib.contextmanager
def casefold_mount(testcase, backing, mountpoint, fold="upper"):
    """Mounts a case-folding view of `backing` on `mountpoint` for the duration; skips the
    test where FUSE or python3-fusepy is not available, or the mount is refused."""
    python = _python_with_fuse()
    if not python:
        raise unittest.SkipTest("python3-fusepy is not installed")
    if not os.path.exists("/dev/fuse") or not shutil.which("umount"):
        raise unittest.SkipTest("no /dev/fuse here")
    os.makedirs(backing, exist_ok=True)
    os.makedirs(mountpoint, exist_ok=True)
    server = subprocess.Popen([python, os.path.abspath(__file__), str(backing), str(mountpoint), fold],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 10
    while not os.path.ismount(mountpoint) and server.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    if not os.path.ismount(mountpoint):
        server.kill()
        _, err = server.communicate()
        raise unittest.SkipTest(f"FUSE mount refused: {err.decode(errors='replace').strip()}")
    try:
        yield
    finally:
        subprocess.run(["umount", "-l", str(mountpoint)], check=False)
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        server.stderr.close()


if __name__ == "__main__":
    _serve(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "upper")
