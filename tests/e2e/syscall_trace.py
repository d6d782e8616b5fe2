"""Runs mirelo under strace (Linux only) and reads back what it did to the files in one
directory, in the order the calls returned: which files it created, flushed, closed and moved.
The order is exact across threads, since a traced call's return is logged before the thread
that made it runs on.

    result, calls = traced_run(self, ["theme", "pull"], cwd=self.theme, env=self.connection_env())
    for event in file_events(calls, self.theme): ...
"""

import os
import re
import shutil
import subprocess
from collections import namedtuple

from harness import MIRELO, command, scrubbed_environment

STRACE = shutil.which("strace")

Call = namedtuple("Call", "name args result")
# kind: "create", "flush", "close" (path is the file) or "move" (path is the source, target set).
FileEvent = namedtuple("FileEvent", "kind path target", defaults=(None,))

_COMPLETE = re.compile(r"^\d+ +(\w+)\((.*)\) +=\s+(.*)$")
_UNFINISHED = re.compile(r"^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$")
_RESUMED = re.compile(r"^(\d+) +<\.\.\. (\w+) resumed>(.*)\) +=\s+(.*)$")
_STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
_DESCRIPTOR_PATH = re.compile(r"^\d+<(.*)>")  # an argument "5</dir/file>" (strace -y)
_READ_DESCRIPTOR = re.compile(r"^\d+<([^>]*)>")  # the same, before the data read (which may hold ">")
_TRACED = "openat,close,fsync,fdatasync,rename,renameat,renameat2,link,linkat"


def without_leak_check(env=None):
    """`env` for a program run under strace: LeakSanitizer inspects the process with ptrace at
    exit, which a traced process cannot allow, so a sanitized build must not try."""
    env = dict(env or {})
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def traced_run(testcase, args, cwd, env=None, flush_delay_ms=0, traced=_TRACED):
    """Runs `mirelo ARGS` under `strace -f`; returns (CompletedProcess, [Call]) with the calls in
    the order they returned. `flush_delay_ms` holds every flush to disk that long; `traced`
    names the calls to watch."""
    log = testcase.tmp / "strace.log"
    env = without_leak_check(env)
    trace = [STRACE, "-f", "-qq", "-y", "-s", "4096", "-o", str(log), "-e", "trace=" + traced]
    if flush_delay_ms:
        trace += ["-e", f"inject=fsync,fdatasync:delay_exit={flush_delay_ms * 1000}"]
    result = subprocess.run(trace + command(MIRELO, *args), cwd=str(cwd), env=scrubbed_environment(testcase.home, env),
                            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    return result, _parse(log.read_text())


def _parse(text):
    calls, started = [], {}
    for line in text.splitlines():
        if match := _COMPLETE.match(line):
            calls.append(Call(*match.groups()))
        elif match := _UNFINISHED.match(line):
            started[match[1]] = (match[2], match[3])
        elif match := _RESUMED.match(line):
            name, head = started.pop(match[1])
            calls.append(Call(name, head + match[3], match[4]))
    return calls


def file_events(calls, directory):
    """The successful calls on files below `directory` (real path) that this run created."""
    below = os.path.realpath(directory) + os.sep
    created = set()
    events = []
    for call in calls:
        if not call.result[:1].isdigit():
            continue  # failed
        strings = _STRING.findall(call.args)
        descriptor = _DESCRIPTOR_PATH.match(call.args)
        if call.name == "openat" and "O_CREAT" in call.args and strings[0].startswith(below):
            created.add(strings[0])
            events.append(FileEvent("create", strings[0]))
        elif call.name in ("fsync", "fdatasync", "close") and descriptor and descriptor[1] in created:
            events.append(FileEvent("close" if call.name == "close" else "flush", descriptor[1]))
        elif call.name in ("rename", "renameat", "renameat2", "link", "linkat") and strings[0] in created:
            events.append(FileEvent("move", strings[0], strings[1]))
    return events


def bytes_read(calls, directory):
    """Bytes that successful read calls got from each file below `directory` (real path)."""
    below = os.path.realpath(directory) + os.sep
    totals = {}
    for call in calls:
        descriptor = _READ_DESCRIPTOR.match(call.args)
        if call.name == "read" and descriptor and descriptor[1].startswith(below) and call.result.isdigit():
            totals[descriptor[1]] = totals.get(descriptor[1], 0) + int(call.result)
    return totals


def run_with_failing_reads(testcase, args, cwd, path, env=None):
    """Runs `mirelo ARGS` under strace with every read of the file `path` failing with EIO, as
    on a failing disk: the file opens and shows its status, but its bytes cannot be had."""
    trace = [STRACE, "-f", "-qq", "-o", os.devnull, "-P", os.path.realpath(path),
             "-e", "trace=read", "-e", "inject=read:error=EIO"]
    return subprocess.run(trace + command(MIRELO, *args), cwd=str(cwd),
                          env=scrubbed_environment(testcase.home, without_leak_check(env)),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
