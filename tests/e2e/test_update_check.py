"""update --check and the manifest request: the report, version rules, response limits
and the release base URL. Nothing here installs anything."""

import json
import socket
import unittest

from harness import MireloTestCase
from release_helpers import ReleaseServer, asset, install_copy, manifest, publish

RULE = "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)"


class UpdateCheckTest(MireloTestCase):
    def serve(self, manifest_text, *faults):
        publish(self.tmp / "releases", "0.1.3", manifest_text=manifest_text)
        return ReleaseServer(self, self.tmp / "releases", *faults)

    def update(self, server, *args, url=None):
        return self.mirelo("update", *args, env={"MIRELO_UPDATE_URL": server.url if url is None else url})

    def test_report_text_and_json(self):
        server = self.serve(manifest("0.1.3"))
        self.assertRun(self.update(server, "--check"), stdout="mirelo 0.1.2 \u2192 0.1.3: available\n", stderr="")
        result = self.update(server, "--check", "--json")
        self.assertRun(result, stderr="")
        self.assertEqual(result.stdout, '{"current":"0.1.2","latest":"0.1.3","available":true,"action":"available"}\n')
        self.assertEqual(list(json.loads(result.stdout)), ["current", "latest", "available", "action"])
        self.assertEqual(server.requests(), ["GET /releases/latest/manifest.json mirelo/0.1.2"] * 2)

    def test_same_or_older_release_is_up_to_date_without_installing(self):
        for version in ("0.1.2", "0.1.1", "0.0.99"):
            with self.subTest(version=version):
                # No asset and no --check: reaching the asset choice would fail.
                server = self.serve(manifest(version))
                self.assertRun(self.update(server), stdout=f"mirelo 0.1.2 \u2192 {version}: up-to-date\n", stderr="")
                result = self.update(server, "--json")
                self.assertEqual(result.stdout, '{"current":"0.1.2","latest":"%s","available":false,'
                                                '"action":"up-to-date"}\n' % version)
                server.stop()

    def test_newer_release_without_platform_asset(self):
        server = self.serve(manifest("0.2.0", [asset(b"x", name="mirelo-plan9-mips")]))
        self.assertRun(self.update(server, "--check"), stdout="mirelo 0.1.2 \u2192 0.2.0: available\n")
        installed = install_copy(self.tmp / "install")
        result = self.mirelo("update", env={"MIRELO_UPDATE_URL": server.url}, binary=installed)
        self.assertFails(result, "Release has no binary for this platform")

    def test_manifest_faults(self):
        digest = "a" * 64
        cases = [
            (manifest("v0.1.3"), "Invalid stable release version"),
            (manifest("0.1"), "Invalid stable release version"),
            (manifest("0.1.3-rc1"), "Invalid stable release version"),
            (manifest("0.01.3"), "Invalid stable release version"),
            (manifest("0.1.100000000000000000000"), "number too large to fit in target type"),
            ('{"assets":[]}', "Invalid release manifest: missing field `version` at line 1 column 13"),
            ('{"version":"0.1.3","version":"0.1.3","assets":[]}',
             "Invalid release manifest: duplicate field `version` at line 1 column 28"),
            ('{"version":"0.1.3","assets":[{"file":"f","bytes":-1,"sha256":"%s"}]}' % digest,
             "Invalid release manifest: invalid value: integer `-1`, expected u64 at line 1 column 51"),
            ('{"version":"0.1.3","assets":[{"file":"f","bytes":1.5,"sha256":"%s"}]}' % digest,
             "Invalid release manifest: invalid type: floating point `1.5`, expected u64 at line 1 column 52"),
        ]
        for text, message in cases:
            with self.subTest(manifest=text):
                server = self.serve(text)
                self.assertFails(self.update(server, "--check"), message)
                server.stop()

    def test_syntax_fault_names_the_reader_description(self):
        server = self.serve('{"version":"0.1.3","assets":[]} trailing')
        result = self.update(server, "--check")
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^error: Invalid release manifest: .+ at line 1 column \d+\n$")

    def test_status_redirect_and_size_faults(self):
        path = "/releases/latest/manifest.json"
        cases = [
            (("--status", f"{path}=404"), "Update server returned HTTP 404 Not Found"),
            (("--status", f"{path}=503"), "Update server returned HTTP 503 Service Unavailable"),
            (("--redirect", f"{path}=http://127.0.0.1:1/elsewhere"), "Update server returned HTTP 302 Found"),
            (("--oversize", f"{path}=65537"), "Update response exceeds size limit"),
            (("--oversize-chunked", f"{path}=65537"), "Update response exceeds size limit"),
        ]
        for faults, message in cases:
            with self.subTest(faults=faults):
                server = self.serve(manifest("0.1.3"), *faults)
                self.assertFails(self.update(server, "--check"), message)
                server.stop()

    def test_manifest_of_exactly_the_limit_is_read(self):
        text = manifest("0.1.3")
        text = text[:-1] + ',"pad":"' + "x" * (65536 - len(text) - 9) + '"}'
        self.assertEqual(len(text), 65536)
        server = self.serve(text)
        self.assertRun(self.update(server, "--check"), stdout="mirelo 0.1.2 \u2192 0.1.3: available\n")

    def test_body_cut_short_is_a_transport_error(self):
        server = self.serve(manifest("0.1.3"), "--truncate", "/releases/latest/manifest.json=5")
        result = self.update(server, "--check")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("error: "), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1)
        self.assertEqual(result.stdout, "")

    def test_release_base_url(self):
        server = self.serve(manifest("0.1.3"))
        self.assertRun(self.update(server, "--check", url=server.url + "///"))
        self.assertEqual(server.requests(), ["GET /releases/latest/manifest.json mirelo/0.1.2"])
        for url, message in [
            ("", "Invalid URL"),
            ("not a url", "Invalid URL"),
            (f"http://127.0.0.2:{server.port}/releases", RULE),
            ("https://user:secret@releases.example/releases", RULE),
            (f"http://127.0.0.1:{server.port}/releases?x", RULE),
            ("ftp://127.0.0.1/releases", RULE),
        ]:
            with self.subTest(url=url):
                self.assertFails(self.update(server, "--check", url=url), message)
        self.assertEqual(len(server.requests()), 1)

    def test_requests_go_where_the_url_check_looked(self):
        """Shapes that another URL parser reads differently: what the check accepted must be
        exactly where the request goes, and nothing may ever reach 127.0.0.2."""
        server = self.serve(manifest("0.1.3"))
        trap = socket.socket()
        trap.bind(("127.0.0.2", 0))  # loopback; it only counts who knocks
        trap.listen(8)
        self.addCleanup(trap.close)
        here, there = f"127.0.0.1:{server.port}", f"127.0.0.2:{trap.getsockname()[1]}"
        available = "mirelo 0.1.2 \u2192 0.1.3: available\n"
        cases = [
            (f"http://{here}\\@{there}/releases", f"/@{there}/releases/latest/manifest.json",
             "Update server returned HTTP 404 Not Found"),
            (f"http://{here}\\releases", "/releases/latest/manifest.json", None),
            (f"http://{here}/rel\teases\n", "/releases/latest/manifest.json", None),
            (f"http://127%2e0.0.1:{server.port}/releases", "/releases/latest/manifest.json", None),
            (f"http://{here}/x/%2e%2E/releases", "/releases/latest/manifest.json", None),
            (f"http://{there}\\@{here}/releases", None, RULE),
            (f"http://127.0.0.1%2f@{there}/releases", None, RULE),
        ]
        for url, path, message in cases:
            with self.subTest(url=url):
                before = len(server.requests())
                result = self.update(server, "--check", url=url)
                if message is None:
                    self.assertRun(result, stdout=available, stderr="")
                else:
                    self.assertFails(result, message)
                self.assertEqual(server.requests()[before:], [f"GET {path} mirelo/0.1.2"] if path else [])
        # Without a port the check saw 127.0.0.1 on port 80: whatever happens there, it is not 127.0.0.2.
        result = self.update(server, "--check", url=f"http://127.0.0.1\\@{there}/releases")
        self.assertEqual(result.returncode, 1, result.stderr)
        trap.setblocking(False)
        with self.assertRaises(BlockingIOError, msg="something connected to 127.0.0.2"):
            trap.accept()

    def test_unreachable_server(self):
        server = self.serve(manifest("0.1.3"))
        server.stop()
        result = self.update(server, "--check")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("error: "), result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1)


if __name__ == "__main__":
    unittest.main()
