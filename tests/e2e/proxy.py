"""A small HTTPS proxy on loopback for tests: it answers CONNECT and records each target.

    proxy = start_proxy(self)                   # stopped automatically at clean-up
    env = {"https_proxy": proxy.url}
    ...
    self.assertEqual(proxy.targets(), ["localhost:1234"])

A CONNECT to a loopback host (localhost, 127.0.0.1, [::1]) is tunnelled to it; any other
target is answered with 502 and never contacted, so a test can name a host that does not
exist and still send nothing beyond loopback.
"""

import select
import socket
import threading

LOOPBACK_HOSTS = ("localhost", "127.0.0.1", "[::1]")


class Proxy:
    def __init__(self):
        self._server = socket.create_server(("127.0.0.1", 0))
        self._server.settimeout(0.5)  # so the accepting thread notices stop()
        self.port = self._server.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._targets = []
        self._lock = threading.Lock()
        self._threads = []
        self._closed = False
        self._accepting = threading.Thread(target=self._accept, daemon=True)
        self._accepting.start()

    def targets(self):
        """The CONNECT targets ("host:port") received so far, in arrival order."""
        with self._lock:
            return list(self._targets)

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._server.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            client.settimeout(None)
            thread = threading.Thread(target=self._serve, args=(client,), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _serve(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk:
                    return
                head += chunk
            request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
            method, target, _ = (request_line.split(" ") + ["", ""])[:3]
            with self._lock:
                self._targets.append(target)
            host, _, port = target.rpartition(":")
            if method != "CONNECT" or host not in LOOPBACK_HOSTS or not port.isdigit():
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=30)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self._relay(client, upstream)

    def _relay(self, client, upstream):
        sockets = [client, upstream]
        while not self._closed:
            readable, _, _ = select.select(sockets, [], [], 0.5)
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                (upstream if source is client else client).sendall(data)

    def stop(self):
        self._closed = True
        self._accepting.join(timeout=10)
        self._server.close()
        for thread in self._threads:
            thread.join(timeout=10)


def start_proxy(testcase):
    """Starts a proxy for one test and registers its stop as a clean-up."""
    proxy = Proxy()
    testcase.addCleanup(proxy.stop)
    return proxy
