"""Proxies from the environment (https_proxy, HTTPS_PROXY, NO_PROXY), and what a failure
says while an endpoint is still the built-in placeholder. Every proxy here is a loopback
one (proxy.py) that never contacts a host other than loopback, so the placeholder hosts
are named to it but never reached."""

import os
import re
import subprocess
import unittest
from pathlib import Path

from harness import MireloTestCase, require_environment
from proxy import start_proxy
from standin import start_standin

TESTCA_BIN = os.environ.get("MIRELO_TESTCA_BIN", "")
TEST_CA_DIR = os.environ.get("MIRELO_TEST_CA_DIR", "")
TOKEN = "proxy-token"
NO_API = ("no Theme API endpoint is configured; "
          "set THEME_API_BASE_URL, --api-url or api_url in the configuration file")
NO_RELEASES = "no release server is configured; set MIRELO_UPDATE_URL"


class ProxyTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        require_environment(self, "MIRELO_TESTCA_BIN", "MIRELO_TEST_CA_DIR")
        remote = self.tmp / "remote"
        self.write("assets/a.css", "a{}", base=remote)
        self.api = start_standin(self, remote, token=TOKEN, tls=self.leaf_certificate())
        self.proxy = start_proxy(self)

    def leaf_certificate(self):
        """A localhost certificate signed by the test CA, which only mirelo-testca trusts."""
        key, request, cert = self.tmp / "leaf.key", self.tmp / "leaf.csr", self.tmp / "leaf.pem"
        extensions = self.write("leaf.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n")
        subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        request, "-subj", "/CN=localhost"], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", Path(TEST_CA_DIR) / "ca.pem",
                        "-CAkey", Path(TEST_CA_DIR) / "ca.key", "-CAcreateserial", "-days", "2", "-out", cert,
                        "-extfile", extensions], check=True, capture_output=True)
        return cert, key

    def test_https_proxy_variables_are_used_and_no_proxy_bypasses_them(self):
        target = f"localhost:{self.api.port}"
        cases = [
            ({"https_proxy": self.proxy.url}, [target]),
            ({"HTTPS_PROXY": self.proxy.url}, [target]),
            ({"https_proxy": self.proxy.url, "NO_PROXY": "localhost"}, []),
            ({"https_proxy": self.proxy.url, "NO_PROXY": "example.test,localhost"}, []),
        ]
        for proxy_env, expected in cases:
            with self.subTest(env=proxy_env):
                seen = len(self.proxy.targets())
                self.api.reset()
                result = self.mirelo("theme", "files", "--api-url", self.api.url, binary=TESTCA_BIN,
                                     env={"THEME_AUTHORIZATION": TOKEN, **proxy_env})
                self.assertRun(result, stdout="assets/a.css\n", stderr="")
                self.assertEqual(self.proxy.targets()[seen:], expected)
                self.assertEqual(self.api.calls(), [("GET", "/tree")])


class PlaceholderEndpointTest(MireloTestCase):
    """A transport failure names the missing setting only while the endpoint is the built-in
    placeholder; the proxy answers 502, so the failure comes without any lookup of it."""

    def test_theme_api_placeholder(self):
        proxy = start_proxy(self)
        env = {"THEME_AUTHORIZATION": TOKEN, "https_proxy": proxy.url}
        result = self.mirelo("theme", "files", env=env)
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertRegex(result.stderr, r"\Aerror: [^\n]+: " + re.escape(NO_API) + r"\n\Z")
        self.assertEqual(proxy.targets(), ["theme-api.halvaro.example:443"])

        configured = self.mirelo("theme", "files", "--api-url", "https://theme-api.example.invalid", env=env)
        self.assertEqual(configured.returncode, 1, configured.stderr)
        self.assertRegex(configured.stderr, r"\Aerror: [^\n]+\n\Z")
        self.assertNotIn("no Theme API endpoint", configured.stderr)

    def test_release_server_placeholder(self):
        proxy = start_proxy(self)
        result = self.mirelo("update", "--check", env={"https_proxy": proxy.url})
        self.assertEqual((result.returncode, result.stdout), (1, ""), result.stderr)
        self.assertRegex(result.stderr, r"\Aerror: [^\n]+: " + re.escape(NO_RELEASES) + r"\n\Z")
        self.assertEqual(proxy.targets(), ["releases.halvaro.example:443"])

        configured = self.mirelo("update", "--check", env={
            "https_proxy": proxy.url, "MIRELO_UPDATE_URL": "https://releases.example.invalid/releases"})
        self.assertEqual(configured.returncode, 1, configured.stderr)
        self.assertNotIn(NO_RELEASES, configured.stderr)


if __name__ == "__main__":
    unittest.main()
