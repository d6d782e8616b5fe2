"""Proxies from the environment (http_proxy, https_proxy, HTTPS_PROXY, ALL_PROXY, all_proxy,
NO_PROXY): a loopback URL never goes through one, every other URL does; and what a failure
says while an endpoint is still the built-in placeholder. Every proxy here is a loopback
one (proxy.py) that never contacts a host other than loopback, so the other hosts are named
to it but never reached."""

import os
import re
import subprocess
import unittest
from pathlib import Path

from harness import MireloTestCase, require_environment
from proxy import start_proxy
from release_helpers import ReleaseServer, publish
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

    def test_a_loopback_url_never_goes_through_a_proxy(self):
        # Plain HTTP is allowed only because a loopback request stays on this machine; through a
        # proxy the token would travel in clear text.
        self.write("assets/b.css", "b{}", base=self.tmp / "plain-remote")
        plain = start_standin(self, self.tmp / "plain-remote", token=TOKEN)
        variables = ["http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"]
        cases = [(variable, api, binary) for variable in variables
                 for api, binary in ((self.api, TESTCA_BIN), (plain, None))]
        cases.append(("https_proxy+NO_PROXY", self.api, TESTCA_BIN))
        for variable, api, binary in cases:
            proxy_env = {name: self.proxy.url for name in variable.split("+")}
            if "NO_PROXY" in proxy_env:
                proxy_env["NO_PROXY"] = "example.test,localhost"
            with self.subTest(variable=variable, url=api.url):
                api.reset()
                listed = "assets/a.css\n" if api is self.api else "assets/b.css\n"
                result = self.mirelo("theme", "files", "--api-url", api.url, binary=binary,
                                     env={"THEME_AUTHORIZATION": TOKEN, **proxy_env})
                self.assertRun(result, stdout=listed, stderr="")
                self.assertEqual(self.proxy.targets(), [])
                self.assertEqual(api.calls(), [("GET", "/tree")])

    def test_update_from_a_loopback_release_server_never_goes_through_a_proxy(self):
        root = self.tmp / "releases"
        publish(root, "0.1.2", data=b"unused")
        server = ReleaseServer(self, root)
        for variable in ("http_proxy", "ALL_PROXY", "all_proxy"):
            with self.subTest(variable=variable):
                result = self.mirelo("update", "--check", env={"MIRELO_UPDATE_URL": server.url,
                                                               variable: self.proxy.url})
                self.assertRun(result, stderr="")
                self.assertEqual(self.proxy.targets(), [])
        self.assertEqual(len(server.requests()), 3)

    def test_other_hosts_go_through_the_proxy_that_the_environment_names(self):
        for variable in ("https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"):
            with self.subTest(variable=variable):
                seen = len(self.proxy.targets())
                result = self.mirelo("theme", "files", "--api-url", "https://themes.example.invalid:8443",
                                     env={"THEME_AUTHORIZATION": TOKEN, variable: self.proxy.url})
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(self.proxy.targets()[seen:], ["themes.example.invalid:8443"])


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
