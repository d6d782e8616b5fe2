#!/usr/bin/env python3
"""Every row of the bulk-path table in one run: mirelo (and, with --before, an older build)
against the same peer tool, measured in interleaved rounds so that a change in machine load
hits all of them alike. Prints, per row, the median wall time of each, the median of the
per-round ratios to the peer (and to the older build), and the load average around the row.

    bench/table.py [--before OLD_MIRELO] [--runs N] [--rows push,pull,memory,package,scan,check,dev]

MIRELO_BIN picks the binary (default build/default/mirelo). Push and pull run against nginx
on 127.0.0.1 (nginx-light from Debian is enough), which answers the Theme API endpoints from a
temporary directory: /tree from a file, /download/ from the remote theme, uploads with 200
and nothing stored, so the figures are the clients' cost. The peers: one `curl -K` process
with keep-alive (push, pull; curl does not flush what it writes), Info-ZIP `zip -6 -X -r`
(package), `openssl dgst -sha256` (scan), Python's C-accelerated json.load (check). Loopback
only. Timings are printed, never asserted.
"""

import argparse
import itertools
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
TOKEN = "bench-token"
FOLDERS = ("assets", "config", "layout", "locales", "sections", "snippets", "templates", "lists", "blocks")


def load():
    return "load %.2f %.2f %.2f" % os.getloadavg()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, work, remote):
        self.dir = work / "nginx"
        self.dir.mkdir(exist_ok=True)
        port = free_port()
        tree = subprocess.run([sys.executable, str(HERE / "tree_json.py"), str(remote)], check=True,
                              capture_output=True).stdout
        (self.dir / "tree.json").write_bytes(tree)
        d = self.dir
        # Workers run as root too when we are root, so they can read the private scratch directory.
        user = "user root;" if os.geteuid() == 0 else ""
        (d / "nginx.conf").write_text(f"""
{user}
worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  client_max_body_size 80m;
  client_body_buffer_size 8m;
  keepalive_requests 100000;
  sendfile on;
  tcp_nodelay on;
  server {{
    listen 127.0.0.1:{port};
    if ($http_theme_authorization != "{TOKEN}") {{ return 401; }}
    location = /tree {{ default_type application/json; alias {d}/tree.json; }}
    location /download/ {{ default_type application/octet-stream; alias {remote}/; }}
    location /files {{ return 200 '{{}}'; }}
  }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-c", str(d / "nginx.conf"), "-e", str(d / "error.log")])
        self.url = f"http://127.0.0.1:{port}"
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("nginx did not start")

    def stop(self):
        self.process.send_signal(signal.SIGQUIT)
        self.process.wait(timeout=10)


def environment(home):
    env = {"PATH": "/usr/bin:/bin:/usr/sbin", "HOME": str(home), "CI": "1", "MIRELO_AUTO_UPDATE": "0",
           "THEME_AUTHORIZATION": TOKEN}
    return env


def run_rounds(runs, commands, prepare=None):
    """{name: [seconds per round]}; the order of the commands rotates every round."""
    times = {name: [] for name in commands}
    times["_load"] = load()
    names = list(commands)
    for round_ in range(runs):
        order = names[round_ % len(names):] + names[:round_ % len(names)]
        for name in order:
            if prepare:
                prepare(name)
            # A callable gives a fresh command line for each run.
            line = commands[name]() if callable(commands[name]) else commands[name]
            start = time.perf_counter()
            subprocess.run(line, check=True, stdout=subprocess.DEVNULL, shell=isinstance(line, str))
            times[name].append(time.perf_counter() - start)
    return times


def report(row, times, peer, note=""):
    before = times.pop("_load")
    parts = []
    for name, values in times.items():
        parts.append(f"{name} {statistics.median(values) * 1000:.0f} ms")
    ratios = []
    for name in times:
        if name == peer:
            continue
        paired = [a / b for a, b in zip(times[name], times[peer])]
        ratios.append(f"{name}/{peer} {statistics.median(paired):.2f}x")
    if "after" in times and "before" in times:
        paired = [a / b for a, b in zip(times["after"], times["before"])]
        ratios.append(f"after/before {statistics.median(paired):.2f}x")
    print(f"{row}: " + ", ".join(parts) + " | " + ", ".join(ratios) + f" | {before} -> {load()}{note}",
          flush=True)


def mirelos(args):
    found = {"after": args.binary}
    if args.before:
        found["before"] = args.before
    return found


def row_push(args, work, theme, nginx):
    config = work / "push.curl"
    config.write_text(subprocess.run([sys.executable, str(HERE / "curl_config.py"), "push", str(theme), nginx.url,
                                      TOKEN, "existing"], check=True, capture_output=True, text=True).stdout)
    env = environment(work / "home")
    commands = {name: f"env -i {' '.join(f'{k}={v}' for k, v in env.items())} {binary} theme push "
                      f"--path {theme} --api-url {nginx.url}"
                for name, binary in mirelos(args).items()}
    commands["curl"] = f"curl -K {config}"
    report("push, 300 files / 15 MB, 1 connection", run_rounds(args.runs, commands), "curl")


def row_pull(args, work, theme, nginx):
    # Every run pulls into a directory of its own, and all are deleted after the row: a tree
    # deleted just before a run makes ext4 without a journal skip its recently freed inodes
    # one by one on every create, which hit whichever tool ran next.
    pulled = work / "pulled"
    pulled.mkdir()
    runs = itertools.count()
    template = subprocess.run([sys.executable, str(HERE / "curl_config.py"), "pull", str(theme), nginx.url, TOKEN,
                               "@OUT@"], check=True, capture_output=True, text=True).stdout
    env = environment(work / "home")

    def mirelo_pull(binary):
        return lambda: (f"env -i {' '.join(f'{k}={v}' for k, v in env.items())} {binary} theme pull "
                        f"--path {pulled / str(next(runs))} --api-url {nginx.url}")

    def curl_pull():
        config = work / "pull.curl"
        config.write_text(template.replace("@OUT@", str(pulled / str(next(runs)))))
        return f"curl -K {config}"

    commands = {name: mirelo_pull(binary) for name, binary in mirelos(args).items()}
    commands["curl"] = curl_pull
    times = run_rounds(args.runs, commands)
    for tree in pulled.iterdir():
        if subprocess.run(["diff", "-r", str(theme), str(tree)], stdout=subprocess.DEVNULL).returncode != 0:
            raise SystemExit(f"the pulled tree {tree} differs from the theme")
    shutil.rmtree(pulled)
    report("pull, 300 files / 15 MB, durable write per file", times, "curl")


def row_memory(args, work, nginx_remote):
    env = environment(work / "home")
    results = []
    for name, binary in mirelos(args).items():
        out = work / "big-pulled"
        shutil.rmtree(out, ignore_errors=True)
        timed = subprocess.run(["/usr/bin/time", "-f", "%M", "env", "-i",
                                *[f"{k}={v}" for k, v in env.items()], binary, "theme", "pull", "--path", str(out),
                                "--api-url", nginx_remote.url], check=True, capture_output=True, text=True)
        results.append(f"{name} {int(timed.stderr.strip().splitlines()[-1]) // 1024} MiB")
    print("pull of one 64 MiB file, peak RSS: " + ", ".join(results) + f" (bound 88 MiB) | {load()}", flush=True)


def big_theme(work):
    theme = Path(os.environ.get("BIG_THEME", tempfile.gettempdir() + "/mirelo-bench-theme"))
    subprocess.run([sys.executable, str(HERE / "gen_theme.py"), str(theme)], check=True)
    return theme


def row_package(args, work):
    theme = big_theme(work)
    dirs = [d for d in FOLDERS if (theme / d).is_dir()]
    env = environment(work / "home")
    commands = {name: f"env -i {' '.join(f'{k}={v}' for k, v in env.items())} {binary} theme package "
                      f"--path {theme} --output {work}/{name}.zip"
                for name, binary in mirelos(args).items()}
    commands["zip"] = f"cd {theme} && zip -6 -X -r -q {work}/zip.zip {' '.join(dirs)}"

    def clean(name):
        Path(f"{work}/{name}.zip").unlink(missing_ok=True)

    times = run_rounds(args.runs, commands, prepare=clean)
    sizes = ", ".join(f"{name} {Path(f'{work}/{name}.zip').stat().st_size / Path(f'{work}/zip.zip').stat().st_size:.3f}"
                      for name in mirelos(args))
    files = sum(1 for d in dirs for p in (theme / d).rglob("*") if p.is_file())
    report(f"package, {files} files, {os.cpu_count()} cores", times, "zip", f" | size vs zip: {sizes}")


def row_scan(args, work):
    theme = big_theme(work)
    files = sorted(p for p in (theme / "assets").rglob("*") if p.is_file() and not p.name.startswith("."))
    listing = work / "assets.list"
    listing.write_bytes(b"\0".join(str(p).encode() for p in files))
    size = sum(p.stat().st_size for p in files)
    env = environment(work / "home")
    commands = {name: f"env -i {' '.join(f'{k}={v}' for k, v in env.items())} {binary} theme check "
                      f"--path {theme} --only 'assets/**'"
                for name, binary in mirelos(args).items()}
    commands["openssl"] = f"xargs -0 openssl dgst -sha256 < {listing}"
    report(f"scan + SHA-256, assets/ {size / 1e6:.0f} MB", run_rounds(args.runs, commands), "openssl")


def row_check(args, work):
    theme = big_theme(work)
    files = sorted(p for d in FOLDERS if (theme / d).is_dir() for p in (theme / d).rglob("*.json"))
    listing = work / "json.list"
    listing.write_text("\n".join(str(p) for p in files))
    env = environment(work / "home")
    commands = {name: f"env -i {' '.join(f'{k}={v}' for k, v in env.items())} {binary} theme check "
                      f"--path {theme} --only '**/*.json'"
                for name, binary in mirelos(args).items()}
    commands["python"] = (f"{sys.executable} -c 'import json,sys\nfor p in open(sys.argv[1]).read().split(chr(10)):\n"
                          f" json.load(open(p, \"rb\"))' {listing}")
    report(f"check, {len(files)} JSON files", run_rounds(args.runs, commands), "python")


def row_dev(args, work, theme, nginx):
    env = environment(work / "home")
    seconds = args.dev_seconds
    results = []
    for name, binary in mirelos(args).items():
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(["env", "-i", *[f"{k}={v}" for k, v in env.items()], binary, "theme", "dev",
                        "--no-initial-push", "--path", str(theme), "--api-url", nginx.url, "--interval", "500",
                        "--iterations", str(seconds * 2)], check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime
        results.append(f"{name} {100 * cpu / wall:.2f}% of a core")
    print(f"dev idle, 300 files / 15 MB at 500 ms, {seconds} s: " + ", ".join(results) + f" | {load()}", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--before")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("RUNS", "7")))
    parser.add_argument("--rows", default="push,pull,memory,package,scan,check,dev")
    parser.add_argument("--dev-seconds", type=int, default=20)
    args = parser.parse_args()
    args.binary = os.environ.get("MIRELO_BIN", str(ROOT / "build/default/mirelo"))
    rows = args.rows.split(",")
    if shutil.which("nginx") is None and {"push", "pull", "memory", "dev"} & set(rows):
        raise SystemExit("nginx is required for push, pull, memory and dev (apt-get install nginx-light)")

    with tempfile.TemporaryDirectory(prefix="mirelo-table-") as scratch:
        work = Path(scratch)
        (work / "home").mkdir()
        print(f"mirelo: {args.binary}" + (f", before: {args.before}" if args.before else "") +
              f"; {args.runs} rounds; {os.cpu_count()} cores; {load()}", flush=True)
        theme = work / "theme"
        subprocess.run([sys.executable, str(HERE / "make_theme.py"), str(theme), "bulk"], check=True)
        remote = work / "remote"
        shutil.copytree(theme, remote)
        nginx = Nginx(work, remote)
        try:
            if "push" in rows:
                row_push(args, work, theme, nginx)
            if "pull" in rows:
                row_pull(args, work, theme, nginx)
            if "dev" in rows:
                row_dev(args, work, theme, nginx)
        finally:
            nginx.stop()
        if "memory" in rows:
            big = work / "big-remote"
            (big / "assets").mkdir(parents=True)
            (big / "assets" / "big.bin").write_bytes(os.urandom(64 * 1024 * 1024))
            (work / "nginx").rename(work / "nginx-main")
            big_nginx = Nginx(work, big)
            try:
                row_memory(args, work, big_nginx)
            finally:
                big_nginx.stop()
        if "package" in rows:
            row_package(args, work)
        if "scan" in rows:
            row_scan(args, work)
        if "check" in rows:
            row_check(args, work)


if __name__ == "__main__":
    main()
