#!/usr/bin/env python3
"""What an idle `theme dev` costs: CPU time per second of polling over a theme in which
nothing changes (default 300 files, 15 MB, 500 ms interval), against the local stand-in.

    bench/dev_idle.py build/default [--files 300] [--size 51200] [--interval 500] [--seconds 60]

Start-up (the first scan, the listing) is measured by a run of zero cycles and taken off,
so the figure is the loop's alone: the share of one core it keeps busy.
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed_run(args, cwd, env):
    cpu, wall = cpu_seconds(), time.monotonic()
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL)
    return cpu_seconds() - cpu, time.monotonic() - wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--size", type=int, default=51200)
    parser.add_argument("--interval", type=int, default=500)
    parser.add_argument("--seconds", type=int, default=60)
    options = parser.parse_args()
    build = Path(options.build).resolve()

    with tempfile.TemporaryDirectory() as scratch:
        theme = Path(scratch) / "theme"
        for index in range(options.files):
            path = theme / "assets" / f"file{index:04}.css"
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(os.urandom(options.size))
        time.sleep(2.5)  # settled: unchanged for longer than a timestamp tick can hide
        standin = subprocess.Popen(
            [str(build / "tools/theme-api-standin"), "--root", str(Path(scratch) / "remote"), "--token", "t",
             "--port", "0"], stdout=subprocess.PIPE, text=True)
        try:
            port = standin.stdout.readline().split()[-1].rsplit(":", 1)[-1]
            env = {"PATH": os.environ["PATH"], "HOME": scratch, "CI": "1", "THEME_AUTHORIZATION": "t",
                   "THEME_API_BASE_URL": f"http://127.0.0.1:{port}"}
            dev = [str(build / "mirelo"), "theme", "dev", "--no-initial-push", "--no-auto-update",
                   "--interval", str(options.interval), "--iterations"]
            start_cpu, start_wall = timed_run(dev + ["0"], theme, env)
            cycles = options.seconds * 1000 // options.interval
            cpu, wall = timed_run(dev + [str(cycles)], theme, env)
        finally:
            standin.terminate()
            standin.wait()
    loop_cpu, loop_wall = cpu - start_cpu, wall - start_wall
    print(f"{options.files} files, {options.files * options.size / 1e6:.1f} MB, {options.interval} ms, "
          f"{cycles} cycles: {loop_cpu:.2f} s CPU in {loop_wall:.1f} s = {100 * loop_cpu / loop_wall:.2f} % of a core")


if __name__ == "__main__":
    sys.exit(main())
