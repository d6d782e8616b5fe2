#!/usr/bin/env python3
"""mirelo on a real network: push, pull and diff through a relay that adds a round trip, with
1, 4, 8 and 16 transfers, against the floor files x RTT / transfers; a large push against the
stand-in's rate limit, against the floor that limit sets; and the peak memory of a pull of
eight 64 MiB files with 8 transfers.

    bench/network.py [--rtt-ms 60] [--files 300] [--transfers 1,4,8,16]
                     [--limited-files 2000] [--rate 40 --burst 80] [--rows net,limit,memory]

MIRELO_BIN and THEME_API_STANDIN pick the binaries (default build/default/...). Everything
runs on 127.0.0.1. Timings are printed, never asserted.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
BUILD = HERE.parent / "build" / "default"
MIRELO = os.environ.get("MIRELO_BIN", str(BUILD / "mirelo"))
STANDIN = os.environ.get("THEME_API_STANDIN", str(BUILD / "tools" / "theme-api-standin"))
TOKEN = "bench-token"
MIB = 1024 * 1024


def start(argv):
    """Starts a helper that prints its port first; returns (process, port)."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, int(process.stdout.readline())


def stop(process):
    process.terminate()
    process.wait()


def write_theme(root, count, size):
    (root / "assets").mkdir(parents=True, exist_ok=True)
    for i in range(count):
        line = f"/* file {i} */ .c{i} {{ color: #{i % 4096:03x}; }}\n"
        (root / "assets" / f"f-{i:04d}.css").write_text((line * (size // len(line) + 1))[:size])


def run(args, env_extra=None):
    """Runs mirelo; returns (seconds, peak RSS in KiB)."""
    env = {"PATH": os.environ.get("PATH", ""), "HOME": os.environ.get("HOME", "/tmp"),
           "THEME_AUTHORIZATION": TOKEN, "CI": "1", "MIRELO_AUTO_UPDATE": "0", **(env_extra or {})}
    started = time.monotonic()
    process = subprocess.Popen([MIRELO, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - started
    stderr = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"mirelo {' '.join(args)} failed: {stderr}")
    return elapsed, usage.ru_maxrss


def network_rows(work, options):
    local = work / "local"
    write_theme(local, options.files, 10 * 1024)
    remote = work / "remote"
    remote.mkdir()
    standin, port = start([STANDIN, "--root", str(remote), "--token", TOKEN, "--port", "0"])
    relay, relay_port = start([sys.executable, str(HERE / "latency_relay.py"), "--target", str(port),
                               "--rtt-ms", str(options.rtt_ms)])
    url = f"http://127.0.0.1:{relay_port}"
    rtt = options.rtt_ms / 1000
    print(f"{options.files} files of 10 KiB through a {options.rtt_ms:g} ms round trip")
    print(f"{'transfers':>9} {'push s':>8} {'pull s':>8} {'diff s':>8} {'floor s':>8}  ratios to the floor")
    try:
        for transfers in options.transfers:
            common = ["--api-url", url, "--transfers", str(transfers)]
            push, _ = run(["theme", "push", "--path", str(local), *common])
            pulled = work / f"pulled-{transfers}"
            pull, _ = run(["theme", "pull", "--path", str(pulled), *common])
            diff, _ = run(["theme", "diff", "--path", str(local), *common])
            floor = options.files * rtt / transfers
            print(f"{transfers:>9} {push:>8.2f} {pull:>8.2f} {diff:>8.2f} {floor:>8.2f}  "
                  f"{push / floor:.2f} {pull / floor:.2f} {diff / floor:.2f}", flush=True)
    finally:
        stop(relay)
        stop(standin)


def limit_row(work, options):
    local = work / "limited"
    write_theme(local, options.limited_files, 1024)
    remote = work / "limited-remote"
    remote.mkdir()
    standin, port = start([STANDIN, "--root", str(remote), "--token", TOKEN, "--port", "0",
                           "--rate-limit", str(options.rate), "--burst", str(options.burst)])
    try:
        seconds, _ = run(["theme", "push", "--path", str(local), "--api-url", f"http://127.0.0.1:{port}",
                          "--transfers", "8", "--retries", "5"])
    finally:
        stop(standin)
    requests = options.limited_files + 1  # the tree, then one upload a file
    floor = (requests - options.burst) / options.rate
    print(f"push of {options.limited_files} files, 8 transfers, 5 retries, limit {options.rate:g}/s burst "
          f"{options.burst:g}: {seconds:.2f} s, floor {floor:.2f} s, ratio {seconds / floor:.2f}")


def memory_row(work):
    remote = work / "big-remote"
    remote.mkdir()
    standin, port = start([STANDIN, "--root", str(remote), "--token", TOKEN, "--port", "0"])
    url = f"http://127.0.0.1:{port}"
    try:
        import json
        import urllib.request

        for i in range(8):
            body = json.dumps({"path": f"assets/big-{i}.bin", "size": 64 * MIB}).encode()
            urllib.request.urlopen(urllib.request.Request(f"{url}/__control/generate", data=body))
        rows = []
        for transfers in (1, 8):
            out = work / f"big-{transfers}"
            seconds, rss = run(["theme", "pull", "--path", str(out), "--api-url", url,
                                "--transfers", str(transfers)])
            rows.append(f"--transfers {transfers}: {seconds:.2f} s, peak RSS {rss / 1024:.1f} MiB")
            shutil.rmtree(out)
    finally:
        stop(standin)
    print("pull of 8 x 64 MiB: " + "; ".join(rows))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rtt-ms", type=float, default=60)
    parser.add_argument("--files", type=int, default=300)
    parser.add_argument("--transfers", default="1,4,8,16")
    parser.add_argument("--limited-files", type=int, default=2000)
    parser.add_argument("--rate", type=float, default=40)
    parser.add_argument("--burst", type=float, default=80)
    parser.add_argument("--rows", default="net,limit,memory")
    options = parser.parse_args()
    options.transfers = [int(t) for t in options.transfers.split(",")]
    rows = options.rows.split(",")
    work = Path(tempfile.mkdtemp(prefix="mirelo-net-"))
    try:
        if "net" in rows:
            network_rows(work, options)
        if "limit" in rows:
            limit_row(work, options)
        if "memory" in rows:
            memory_row(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
