"""The Theme API client through the binary: request headers and URLs, status and
transport failures, the remote tree, connection reuse and TLS verification."""

import os
import re
import socket
import ssl
import subprocess
import unittest
import urllib.request
from pathlib import Path

from harness import WINDOWS, MireloTestCase, native
from standin import start_standin

TOKEN = "tok-SECRET-1234"
TEST_CA_DIR = os.environ.get("MIRELO_TEST_CA_DIR", "")
BUILT_IN_ONLY = ("only the built-in root certificates are trusted; "
                 "SSL_CERT_FILE, SSL_CERT_DIR and the system's certificate store are not read")


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class ApiClientTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.remote = self.tmp / "remote"
        self.write("assets/a.css", "a{}", base=self.remote)
        self.write("layout/theme.liquid", "x", base=self.remote)
        self.api = start_standin(self, self.remote, token=TOKEN)

    def files(self, url=None, token=TOKEN, env=None):
        extra = {"THEME_AUTHORIZATION": token} if token is not None else {}
        extra.update(env or {})
        result = self.mirelo("theme", "files", "--api-url", url or self.api.url, env=extra)
        self.assertNotIn(TOKEN, result.stdout + result.stderr)
        return result

    def test_request_carries_token_accept_and_user_agent(self):
        self.assertRun(self.files(), stdout="assets/a.css\nlayout/theme.liquid\n", stderr="")
        [entry] = self.api.log()
        self.assertEqual(
            {key: entry[key] for key in ("method", "target", "user_agent", "accept", "authorized", "status")},
            {"method": "GET", "target": "/tree", "user_agent": "mirelo/0.1.2",
             "accept": "application/json", "authorized": True, "status": 200},
        )

    def test_base_url_path_forms_address_the_same_endpoints(self):
        api = start_standin(self, self.remote, token=TOKEN, prefix="/api")
        for suffix in ("/api", "/api/", "/api///"):
            with self.subTest(suffix=suffix):
                api.reset()
                url = f"http://127.0.0.1:{api.port}{suffix}"
                self.assertRun(self.files(url=url), stdout="assets/a.css\nlayout/theme.liquid\n")
                self.assertEqual([entry["target"] for entry in api.log()], ["/api/tree"])

    def test_statuses_map_to_fixed_messages_and_redirects_are_not_followed(self):
        cases = [
            (302, {"Location": "/elsewhere"}, "Theme API returned HTTP 302 Found"),
            (401, {}, "HTTP 401 Unauthorized: theme token rejected or expired"),
            (403, {}, "HTTP 403 Forbidden: theme token rejected or expired"),
            (404, {}, "HTTP 404: theme file or endpoint not found"),
            (422, {}, "HTTP 422: file validation failed (name 3\u201364 characters; content \u22645 MiB)"),
            (429, {}, "Theme API returned HTTP 429 Too Many Requests"),
            (500, {}, "Theme API returned HTTP 500 Internal Server Error"),
            (306, {}, "Theme API returned HTTP 306 <unknown status code>"),
            (599, {}, "Theme API returned HTTP 599 <unknown status code>"),
        ]
        for status, headers, message in cases:
            with self.subTest(status=status):
                self.api.reset()
                self.api.fault("/tree", status=status, headers=headers, body='{"error":"server words"}')
                self.assertFails(self.files(), message)
                self.assertEqual(self.api.calls(), [("GET", "/tree")])

    def test_wrong_token_is_rejected_by_the_server(self):
        self.assertFails(self.files(token="tok-other"), "HTTP 401 Unauthorized: theme token rejected or expired")
        self.assertEqual([entry["has_token"] for entry in self.api.log()], [True])

    def test_non_ascii_token_is_sent_byte_for_byte(self):
        api = start_standin(self, self.remote, token="caf\u00e9-tok")
        self.assertRun(self.files(url=api.url, token="caf\u00e9-tok"), stdout="assets/a.css\nlayout/theme.liquid\n")

    def test_missing_token_fails_before_any_request(self):
        self.assertFails(self.files(token=None), "Missing token. Set THEME_AUTHORIZATION or use --token-file")
        self.assertEqual(self.api.log(), [])

    def test_tree_faults(self):
        cases = [
            ("{}", "Invalid /tree response: invalid type: object, expected an array of nodes"),
            ("[] []", "Invalid /tree response: trailing characters at line 1 column 4"),
            ('[{"path":"assets/a.css"}]', "Invalid /tree response: missing field `type`"),
            ('[{"path":"assets","type":"folder"}]', "Unexpected node type in /tree"),
            ('[{"path":"assets/../x.css","type":"folder"}]',
             'Unsafe or nonportable theme path: "assets/../x.css" in the remote theme'),
        ]
        for body, message in cases:
            with self.subTest(body=body):
                self.api.reset()
                self.api.set_tree(body)
                self.assertFails(self.files(), message)

    def test_tree_is_sorted_by_bytes_without_duplicates(self):
        self.api.set_tree([
            {"path": "layout/theme.liquid", "type": "file"},
            {"path": "assets", "type": "directory", "children": [
                {"path": "assets/b.css", "type": "file"}, {"path": "assets/B.css", "type": "file"}]},
            ["assets/b.css", "file"],
            {"path": "readme.md", "type": "file", "size": 3},
        ])
        self.assertRun(self.files(), stdout="assets/B.css\nassets/b.css\nlayout/theme.liquid\nreadme.md\n")

    def test_transport_failures_carry_the_client_description(self):
        self.api.fault("/tree", truncate=True, body='[{"path":"assets/a.css","type":"file"}]')
        result = self.files()
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Aerror: Transferred a partial file: [^\n]+\n\Z")

        result = self.files(url=f"http://127.0.0.1:{closed_port()}")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"\Aerror: Couldn't connect to server: [^\n]*127\.0\.0\.1[^\n]*\n\Z")
        self.assertEqual(result.stdout, "")

    def test_one_connection_serves_a_whole_push_and_pull(self):
        theme = self.tmp / "theme"
        for name in ("assets/a.css", "assets/new.css", "snippets/x.liquid"):
            self.write(name, "body{}", base=theme)
        env = {"THEME_AUTHORIZATION": TOKEN}
        self.assertRun(self.mirelo("theme", "push", "--path", theme, "--api-url", self.api.url, env=env))
        log = self.api.log()
        self.assertEqual(
            [(entry["method"], entry["target"]) for entry in log],
            [("GET", "/tree"), ("PATCH", "/files/assets/a.css"), ("POST", "/files"), ("POST", "/files")],
        )
        self.assertEqual(log[2]["parts"], [
            {"name": "file[path]", "filename": None, "content_type": None, "size": len("assets/new.css")},
            {"name": "file[content]", "filename": "new.css", "content_type": "application/octet-stream",
             "size": len("body{}")},
        ])
        self.assertEqual(self.api.connections(), 1)

        self.api.reset()
        self.assertRun(self.mirelo("theme", "pull", "--path", self.tmp / "copy", "--api-url", self.api.url, env=env))
        self.assertEqual(len(self.api.log()), 5)
        self.assertEqual(self.api.connections(), 1)


class TlsTest(MireloTestCase):
    def test_self_signed_certificate_is_refused(self):
        cert, key = self.tmp / "cert.pem", self.tmp / "key.pem"
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"],
            check=True, capture_output=True,
        )
        remote = self.tmp / "remote"
        self.write("assets/a.css", "a{}", base=remote)
        api = start_standin(self, remote, token=TOKEN, tls=(cert, key))

        # The server itself is sound: a client that trusts this certificate gets the tree.
        trusting = ssl.create_default_context(cafile=str(cert))
        request = urllib.request.Request(api.url + "/tree", headers={"Theme-Authorization": TOKEN})
        with urllib.request.urlopen(request, context=trusting, timeout=30) as answer:
            self.assertEqual(answer.status, 200)
        api.reset()

        # Certificate settings in the environment must not widen the built-in trust.
        env = {"THEME_AUTHORIZATION": TOKEN, "SSL_CERT_FILE": str(cert), "CURL_CA_BUNDLE": str(cert),
               "SSL_CERT_DIR": str(self.tmp)}
        result = self.mirelo("theme", "files", "--api-url", api.url, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        # The TLS library's own reason follows: OpenSSL's on Linux, Schannel's on Windows.
        reason = (r"schannel: CertGetCertificateChain trust error CERT_TRUST_IS_UNTRUSTED_ROOT" if WINDOWS
                  else r"SSL certificate problem: self[- ]signed certificate")
        self.assertRegex(result.stderr, r"\Aerror: SSL peer certificate was not OK: "
                                        + reason + ": " + re.escape(BUILT_IN_ONLY) + r"\n\Z")
        self.assertEqual(result.stdout, "")
        self.assertEqual(api.log(), [])

    def test_ca_file_adds_roots_for_the_theme_api(self):
        # A TLS-inspecting company proxy presents certificates of its own root; here the test CA.
        if not TEST_CA_DIR:
            self.skipTest("MIRELO_TEST_CA_DIR is not set; run through ctest")
        test_ca = Path(TEST_CA_DIR) / "ca.pem"
        key, request, cert = self.tmp / "leaf.key", self.tmp / "leaf.csr", self.tmp / "leaf.pem"
        extensions = self.write("leaf.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        request, "-subj", "/CN=localhost"], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", test_ca, "-CAkey",
                        Path(TEST_CA_DIR) / "ca.key", "-CAcreateserial", "-days", "2", "-out", cert,
                        "-extfile", extensions], check=True, capture_output=True)
        remote = self.tmp / "remote"
        self.write("assets/a.css", "a{}", base=remote)
        api = start_standin(self, remote, token=TOKEN, tls=(cert, key))
        self.write("roots.pem", "company roots\n" + test_ca.read_text())
        self.write("conf/.mirelo.toml", 'ca_file = "../roots.pem"\n')

        ways = [
            ("--ca-file", ("--ca-file", "roots.pem"), None),
            ("THEME_CA_FILE", (), {"THEME_CA_FILE": "roots.pem"}),
            ("ca_file", ("--config", "conf/.mirelo.toml"), None),
        ]
        for name, args, env in ways:
            with self.subTest(name):
                api.reset()
                result = self.mirelo("theme", "files", "--api-url", api.url, *args,
                                     env={"THEME_AUTHORIZATION": TOKEN, **(env or {})})
                self.assertRun(result, stdout="assets/a.css\n", stderr="")

        # A ca_file without the server's root: the failure names what was trusted.
        api.reset()
        self.write("other.pem", self.self_signed_pem())
        result = self.mirelo("theme", "files", "--api-url", api.url, "--ca-file", "other.pem",
                             env={"THEME_AUTHORIZATION": TOKEN, "SSL_CERT_FILE": str(test_ca)})
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertTrue(result.stderr.startswith("error: SSL peer certificate was not OK: "), result.stderr)
        self.assertTrue(result.stderr.endswith(
            f": only the built-in root certificates and those of ca_file {native('other.pem')} are trusted; "
            "SSL_CERT_FILE, SSL_CERT_DIR and the system's certificate store are not read\n"), result.stderr)

        self.write("bad.pem", "not a certificate\n")
        self.assertFails(self.mirelo("theme", "files", "--api-url", api.url, "--ca-file", "bad.pem",
                                     env={"THEME_AUTHORIZATION": TOKEN}),
                         f"Cannot read CA file {native('bad.pem')}: it holds no PEM certificate")
        self.assertEqual(api.log(), [])

    def self_signed_pem(self):
        cert, key = self.tmp / "other-cert.pem", self.tmp / "other-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=other-ca"], check=True, capture_output=True)
        return cert.read_text()


if __name__ == "__main__":
    unittest.main()
