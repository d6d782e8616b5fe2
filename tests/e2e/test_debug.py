"""MIRELO_DEBUG=1: a trace on standard error that names sources and requests, never a secret."""

import re
import unittest

from sync_helpers import TOKEN, SyncTestCase


class DebugTraceTest(SyncTestCase):
    def pull(self, debug):
        env = {"THEME_AUTHORIZATION": None, "MIRELO_DEBUG": debug}
        return self.theme_cmd("pull", "--force", env=env)

    def test_pull_traces_config_sources_and_requests_without_the_token(self):
        self.remote_file("assets/a.css", "a{}")
        # The token comes from the file, so its value passes through the traced configuration.
        # The file's api_url loses to the environment's, and the trace must say so.
        self.local_file(".mirelo.toml",
                        f'token = "{TOKEN}"\ntheme = "dawn"\napi_url = "https://127.0.0.1:9/unused"\n')

        quiet = self.pull(None)
        traced = self.pull("1")

        self.assertRun(quiet, stderr="")
        self.assertRun(traced, stdout=quiet.stdout)
        lines = traced.stderr.splitlines()
        self.assertTrue(all(line.startswith("debug: ") for line in lines), traced.stderr)
        for expected in [
            "debug: config: using .mirelo.toml (first one found)",
            "debug: config: token from the configuration file",
            "debug: config: api_url from command line or environment",
            "debug: config: theme from configuration file",
            "debug: config: store not set",
        ]:
            self.assertIn(expected, lines)
        requests = [line for line in lines if line.startswith("debug: http: ")]
        self.assertEqual(len(requests), 2, traced.stderr)
        self.assertRegex(requests[0], r"^debug: http: GET /tree -> 200, sent 0 bytes, received \d+ bytes, \d+ ms$")
        self.assertRegex(requests[1],
                         r"^debug: http: GET /download/assets/a\.css -> 200, sent 0 bytes, received 3 bytes, \d+ ms$")
        self.assertNotIn(TOKEN, traced.stderr)
        self.assertNotIn("uthorization", traced.stderr)

    def test_upload_trace_counts_the_bytes_that_went_out(self):
        # dev streams a large file from disk while the request goes out: it counts all the same.
        size = 200_000
        self.local_file("assets/big.bin", b"x" * size)
        for command in (("push",), ("dev", "--iterations", "0")):
            with self.subTest(command=command):
                (self.remote / "assets/big.bin").unlink(missing_ok=True)
                result = self.theme_cmd(*command, env={"MIRELO_DEBUG": "1"})
                self.assertEqual(result.returncode, 0, result.stderr)
                uploads = re.findall(r"^debug: http: POST /files -> 20\d, sent (\d+) bytes", result.stderr, re.M)
                self.assertEqual(len(uploads), 1, result.stderr)
                # The file and its path, plus the form's boundaries and part headers.
                self.assertGreaterEqual(int(uploads[0]), size + len("assets/big.bin"))
                self.assertLess(int(uploads[0]), size + 1024)

    def test_only_the_value_one_switches_it_on(self):
        for value in ("0", "", "true", "yes"):
            with self.subTest(value=value):
                self.assertRun(self.theme_cmd("files", env={"MIRELO_DEBUG": value}), stderr="")

    def test_failed_request_is_traced_and_the_error_line_stays_last(self):
        result = self.mirelo("theme", "files", cwd=self.theme, env={
            "THEME_AUTHORIZATION": TOKEN, "THEME_API_BASE_URL": "http://127.0.0.1:9", "MIRELO_DEBUG": "1"})

        self.assertEqual(result.returncode, 1)
        lines = result.stderr.splitlines()
        self.assertTrue(lines[-1].startswith("error: "), result.stderr)
        self.assertRegex(result.stderr, r"debug: http: GET /tree failed after \d+ ms\n")
        self.assertNotIn(TOKEN, result.stderr)


if __name__ == "__main__":
    unittest.main()
