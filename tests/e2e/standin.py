"""Start and drive the local Theme API stand-in (tools/theme-api-standin) from a test.

Typical use inside a MireloTestCase:

    from standin import start_standin

    remote = self.tmp / "remote"                    # the remote theme's files
    api = start_standin(self, remote, token="tok")  # stopped automatically at cleanup
    self.write("assets/a.css", "a{}", base=remote)
    result = self.mirelo("theme", "files", "--api-url", api.url, env={"THEME_AUTHORIZATION": "tok"})
    self.assertEqual(api.calls(), [("GET", "/tree")])

The stand-in serves ONE theme from `root` (created if missing) on 127.0.0.1 with
HTTP/1.1 keep-alive: GET /tree, GET /download/<path>, POST /files and
PATCH /files/<path> (multipart "file[path]" + "file[content]"; they write into
`root`), DELETE /files/<path> (404 when missing). Every API request needs the
"Theme-Authorization" header equal to `token` (401 otherwise). Paths refused by
the program's theme path rules get 422 and never touch the disk.

Standin(root, token="test-token", prefix="", tls=None, rate_limit=None)
    rate_limit  (requests a second, burst): over it, 429 with Retry-After
    prefix  serve the API below a path, e.g. "/api" (url then ends in "/api")
    tls     (cert_pem, key_pem) to serve HTTPS; url then starts with https://localhost

Attributes and methods:
    url           base URL to pass as --api-url / THEME_API_BASE_URL
    port          bound port
    log()         list of request records since the last reset, in arrival order:
                  {"method", "path" (decoded, full), "target" (raw, as sent),
                   "user_agent", "accept", "content_type" (or None), "has_token",
                   "authorized" (token matched), "status" (answer sent),
                   "connection" (1, 2, ... per TCP connection),
                   "at_ms" (arrival, milliseconds since the stand-in started),
                   "parts" (None, or [{"name","filename","content_type","size"}] in order)}
    calls()       [(method, path), ...] from log(), the usual thing to assert on
    connections() number of TCP connections the API requests arrived on
    reset()       forget log, connections, faults and generated files
    fault(path, method="*", status=None, headers=None, body=None, delay_ms=0,
          truncate=False, after=False, skip=0, times=None)
                  answer requests to `path` (decoded, prefix included, e.g.
                  "/download/assets/a.css"; a trailing "*" matches any rest) differently: with `status`/`body`/`headers`
                  instead of the normal answer (status defaults to 200 when only a body is
                  given); after sleeping `delay_ms` (alone, it only delays the normal answer);
                  `truncate` declares the full Content-Length, sends half and drops the
                  connection. `after` handles the request normally first (an upload is
                  stored) and then cuts its answer off the same way. `skip` lets the first N matching requests through; `times`
                  limits how often it applies (forever by default). First matching fault wins.
    set_tree(body)  shortcut: GET /tree answers 200 with the given text (str or JSON value)
    generate(path, size)  a virtual remote file of `size` bytes (see generated_bytes),
                  listed in the tree and downloadable without touching the disk
    stop()        stops the process (also done by the cleanup that start_standin registers)

generated_bytes(size) returns the bytes of a generated file, for comparison.
"""

import json
import os
import subprocess
import urllib.request
from pathlib import Path

from harness import THEME_API_STANDIN


def generated_bytes(size):
    """Byte i of a generated file is 'a' + i % 26."""
    alphabet = bytes(range(ord("a"), ord("a") + 26))
    whole, rest = divmod(size, 26)
    return alphabet * whole + alphabet[:rest]


class Standin:
    def __init__(self, root, token="test-token", prefix="", tls=None, rate_limit=None):
        if not THEME_API_STANDIN:
            raise RuntimeError("THEME_API_STANDIN is not set; run through ctest")
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)
        self.token = token
        self.prefix = prefix
        args = [THEME_API_STANDIN, "--root", str(self.root), "--token", token, "--port", "0"]
        if prefix:
            args += ["--prefix", prefix]
        if tls:
            args += ["--tls-cert", str(tls[0]), "--tls-key", str(tls[1])]
        if rate_limit:
            args += ["--rate-limit", str(rate_limit[0]), "--burst", str(rate_limit[1])]
        self.process = subprocess.Popen(
            args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        line = self.process.stdout.readline().decode().strip()
        if not line.isdigit():
            self.process.kill()
            raise RuntimeError(f"stand-in did not start: {self.process.stderr.read().decode()}")
        self.port = int(line)
        scheme, host = ("https", "localhost") if tls else ("http", "127.0.0.1")
        self.url = f"{scheme}://{host}:{self.port}{prefix}"
        self._control = f"{scheme}://127.0.0.1:{self.port}/__control/"
        self._context = None
        if tls:
            import ssl

            self._context = ssl._create_unverified_context()  # our own test certificate

    def _request(self, name, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        request = urllib.request.Request(
            self._control + name, data=data, method="GET" if data is None else "POST"
        )
        with urllib.request.urlopen(request, timeout=30, context=self._context) as answer:
            return json.loads(answer.read() or b"{}")

    def log(self):
        return self._request("log")["requests"]

    def calls(self):
        return [(entry["method"], entry["path"]) for entry in self.log()]

    def connections(self):
        return self._request("log")["connections"]

    def reset(self):
        self._request("reset", {})

    def fault(self, path, method="*", status=None, headers=None, body=None, delay_ms=0,
              truncate=False, after=False, skip=0, times=None):
        self._request("fault", {
            "path": path, "method": method, "status": status, "headers": headers or {},
            "body": body, "delay_ms": delay_ms, "truncate": truncate, "after": after, "skip": skip,
            "times": times,
        })

    def set_tree(self, body):
        text = body if isinstance(body, str) else json.dumps(body)
        self.fault(self.prefix + "/tree", method="GET", status=200, body=text)

    def generate(self, path, size):
        self._request("generate", {"path": path, "size": size})

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def start_standin(testcase, root, **options):
    """Starts a stand-in for one test and registers its stop as a cleanup."""
    standin = Standin(root, **options)
    testcase.addCleanup(standin.stop)
    return standin
