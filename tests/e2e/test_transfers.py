"""Several transfers at once (--transfers) and retries (--retries) against the stand-in: what a
user sees stays that of one transfer at a time, failures are those of the command's order, and
retried outcomes end in the right remote state."""

import email.utils
import time
import unittest

from harness import Background
from standin import generated_bytes
from sync_helpers import SyncTestCase, file_tree

TOO_MANY = "Theme API returned HTTP 429 Too Many Requests"
UNAVAILABLE = "Theme API returned HTTP 503 Service Unavailable"


def names(count, folder="assets", suffix=".css"):
    return [f"{folder}/f-{index:02}{suffix}" for index in range(count)]


class SameOutputTest(SyncTestCase):
    """Completions arrive in a shuffled order; the output must not show it."""

    FILES = names(12)

    def shuffle_completions(self, route):
        # Later files answer first, and a few answer late, so completions come out of order.
        for index, name in enumerate(self.FILES):
            self.api.fault(f"{route}{name}", delay_ms=(len(self.FILES) - index) * 15 + (index % 3) * 40)

    def run_both(self, args, prepare):
        """Runs the command with 1 and with 8 transfers from the same starting state."""
        results = []
        for transfers in ("1", "8"):
            prepare()
            result = self.theme_cmd(*args, "--transfers", transfers)
            results.append((result, file_tree(self.remote), file_tree(self.theme)))
        return results

    def test_output_and_state_match_one_transfer_at_a_time(self):
        def fresh_remote(route):
            def prepare():
                for path in list(file_tree(self.remote)):
                    (self.remote / path).unlink()
                for path in list(file_tree(self.theme)):
                    (self.theme / path).unlink()
                for name in self.FILES:
                    self.local_file(name, "local " + name)
                    if route == "/download/":
                        self.remote_file(name, "remote " + name)
                # An existing remote file is patched at its own path, so each upload can be delayed.
                if route == "/files/":
                    for name in self.FILES:
                        self.remote_file(name, "old")
                self.api.reset()
                self.shuffle_completions(route)
            return prepare

        def only_remote():
            fresh_remote("/download/")()
            for name in self.FILES:
                (self.theme / name).unlink()

        cases = [
            ("push", ["push"], fresh_remote("/files/")),
            ("push --json", ["push", "--json"], fresh_remote("/files/")),
            ("pull", ["pull"], only_remote),
            ("pull --json", ["pull", "--json"], only_remote),
            ("diff", ["diff"], fresh_remote("/download/")),
            ("dev initial push", ["dev", "--iterations", "0"], fresh_remote("/files/")),
        ]
        for name, args, prepare in cases:
            with self.subTest(name):
                (one, remote_one, local_one), (eight, remote_eight, local_eight) = self.run_both(args, prepare)
                self.assertRun(one)
                self.assertRun(eight, stdout=one.stdout, stderr=one.stderr)
                self.assertEqual((remote_eight, local_eight), (remote_one, local_one))


class FailureOrderTest(SyncTestCase):
    def test_first_failure_in_order_is_reported_and_nothing_starts_after(self):
        files = names(12)
        for name in files:
            self.local_file(name, name)
            self.remote_file(name, "old")
        # File 2 fails first in time, file 1 later; the first in the command's order is reported.
        self.api.fault("/files/" + files[1], status=500, delay_ms=300)
        self.api.fault("/files/" + files[2], status=422)
        for name in files:
            self.api.fault("/files/" + name, delay_ms=600)

        result = self.theme_cmd("push", "--transfers", "4")

        self.assertFails(result, f"Upload failed for {files[1]}: Theme API returned HTTP 500 Internal Server Error")
        self.assertEqual(result.stdout, f"pushed {files[0]}\n")
        # Only those that began with the failures (the fourth may not have begun before file 2
        # failed); none once a failure was known.
        patched = {path for method, path in self.api.calls() if method == "PATCH"}
        self.assertLessEqual({"/files/" + name for name in files[:3]}, patched)
        self.assertLessEqual(patched, {"/files/" + name for name in files[:4]})

    def test_pull_leaves_only_whole_files_after_a_failure_with_eight_in_flight(self):
        sizes = {name: 200_000 + index * 1000 for index, name in enumerate(names(16, suffix=".bin"))}
        for path, size in sizes.items():
            self.api.generate(path, size)
        doomed = sorted(sizes)[5]
        self.api.fault("/download/" + doomed, truncate=True, delay_ms=200)
        for index, path in enumerate(sorted(sizes)):
            if path != doomed:
                self.api.fault("/download/" + path, delay_ms=(index % 4) * 60)

        result = self.theme_cmd("pull", "--transfers", "8")

        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines()[0].split(":")[0], "error")
        before = sorted(sizes)[:5]
        self.assertEqual(result.stdout, "".join(f"pulled {path}\n" for path in before))
        # Only the files before the failure, whole; no temporary file left behind.
        self.assertEqual(file_tree(self.theme), {path: generated_bytes(sizes[path]) for path in before})


class RetryTest(SyncTestCase):
    def push(self, *args):
        return self.theme_cmd("push", "--retries", "3", *args)

    def test_each_retried_outcome_ends_in_the_right_remote_state(self):
        past = email.utils.formatdate(time.time() - 3600, usegmt=True)
        name = "assets/a.css"
        cases = [
            # (what, remote before, fault, requests after the tree, notice causes)
            ("429 with seconds", True, dict(path="/files/" + name, status=429, headers={"Retry-After": "0"}, times=1),
             [("PATCH", "/files/" + name)] * 2, [f"in 0 s (attempt 2 of 4): {TOO_MANY}"]),
            ("429 with a date", True, dict(path="/files/" + name, status=429, headers={"Retry-After": past}, times=1),
             [("PATCH", "/files/" + name)] * 2, [f"in 0 s (attempt 2 of 4): {TOO_MANY}"]),
            ("503 twice", True, dict(path="/files/" + name, status=503, times=2),
             [("PATCH", "/files/" + name)] * 3, [f"(attempt 2 of 4): {UNAVAILABLE}", f"(attempt 3 of 4): {UNAVAILABLE}"]),
            ("connection cut before the answer", True, dict(path="/files/" + name, status=200, truncate=True, times=1),
             [("PATCH", "/files/" + name)] * 2, ["(attempt 2 of 4): "]),
            ("POST cut off after it was stored", False, dict(path="/files", method="POST", after=True, times=1),
             [("POST", "/files"), ("PATCH", "/files/" + name)], ["(attempt 2 of 4): "]),
            ("POST cut off before it was stored", False, dict(path="/files", method="POST", status=201, truncate=True, times=1),
             [("POST", "/files"), ("PATCH", "/files/" + name), ("POST", "/files")], ["(attempt 2 of 4): "]),
        ]
        for what, exists, fault, requests, notices in cases:
            with self.subTest(what):
                for path in list(file_tree(self.remote)):
                    (self.remote / path).unlink()
                self.local_file(name, "new " + what)
                if exists:
                    self.remote_file(name, "old")
                self.api.reset()
                self.api.fault(**fault)

                result = self.push()

                self.assertRun(result, stdout=f"pushed {name}\n1 files uploaded; 0 deletions.\n")
                self.assertEqual(file_tree(self.remote), {name: ("new " + what).encode()})
                self.assertEqual(self.api.calls()[1:], requests)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), len(notices), result.stderr)
                for line, notice in zip(lines, notices):
                    self.assertTrue(line.startswith(f"Retrying {name} in "), line)
                    self.assertIn(notice, line)
                self.assertNotIn("test-token", result.stderr)

    def test_cut_off_download_is_fetched_again_from_the_start(self):
        self.api.generate("assets/big.bin", 300_000)
        self.api.fault("/download/assets/big.bin", truncate=True, times=1)

        result = self.theme_cmd("pull", "--retries", "1")

        self.assertRun(result, stdout="pulled assets/big.bin\n1 files downloaded.\n")
        self.assertTrue(result.stderr.startswith("Retrying assets/big.bin in "), result.stderr)
        self.assertEqual(file_tree(self.theme), {"assets/big.bin": generated_bytes(300_000)})

    def test_retries_used_up_end_with_the_last_error(self):
        self.local_file("assets/a.css", "a")
        self.api.fault("/files", status=503, headers={"Retry-After": "0"})

        result = self.theme_cmd("push", "--retries", "2")

        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [
            f"Retrying assets/a.css in 0 s (attempt 2 of 3): {UNAVAILABLE}",
            f"Retrying assets/a.css in 0 s (attempt 3 of 3): {UNAVAILABLE}",
            f"error: Upload failed for assets/a.css: {UNAVAILABLE}",
        ])
        self.assertEqual(self.api.calls()[1:], [("POST", "/files")] * 3)

    def test_no_retry_for_other_client_errors_or_without_retries(self):
        self.local_file("assets/a.css", "a")
        for status, retries in ((422, "3"), (404, "3"), (429, "0")):
            with self.subTest(status=status, retries=retries):
                self.api.reset()
                self.api.fault("/files", status=status, headers={"Retry-After": "0"}, times=1)
                result = self.theme_cmd("push", "--retries", retries)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual(self.api.calls()[1:], [("POST", "/files")])

    def test_a_wait_over_two_minutes_is_not_waited_for(self):
        self.local_file("assets/a.css", "a")
        self.api.fault("/files", status=429, headers={"Retry-After": "300"})

        result = self.theme_cmd("push", "--retries", "3")

        self.assertFails(result, f"Upload failed for assets/a.css: {TOO_MANY}: "
                                 "the server asked to wait 300 seconds before trying again")

    def test_a_429_pauses_every_transfer(self):
        files = names(8)
        for name in files:
            self.local_file(name, name)
            self.remote_file(name, "old")
        self.api.fault("/files/" + files[0], status=429, headers={"Retry-After": "1"}, times=1)
        # The three others in flight with the 429 finish before it; the rest start after it.
        for name in files[1:4]:
            self.api.fault("/files/" + name, delay_ms=200)

        result = self.theme_cmd("push", "--transfers", "4", "--retries", "2")

        self.assertRun(result)
        log = [entry for entry in self.api.log() if entry["method"] == "PATCH"]
        limited = next(entry for entry in log if entry["status"] == 429)
        later = [entry for entry in log if entry["path"] in {"/files/" + name for name in files[4:]}]
        self.assertEqual(len(later), 4)
        for entry in later:
            self.assertGreaterEqual(entry["at_ms"] - limited["at_ms"], 900, entry["path"])


class RateLimitTest(SyncTestCase):
    def test_push_under_a_rate_limit_completes(self):
        self.api.stop()
        from standin import start_standin

        self.api = start_standin(self, self.remote, token="test-token", rate_limit=(20, 5))
        files = names(30)
        for name in files:
            self.local_file(name, name)

        result = self.theme_cmd("push", "--transfers", "4", "--retries", "5")

        self.assertRun(result)
        self.assertTrue(result.stdout.endswith("30 files uploaded; 0 deletions.\n"))
        self.assertEqual(file_tree(self.remote), {name: name.encode() for name in files})
        self.assertIn(429, [entry["status"] for entry in self.api.log()])


class SettingTest(SyncTestCase):
    def test_values_outside_the_range_are_refused(self):
        cases = [
            (["--transfers", "0"], {}, 2, "transfers must be a whole number from 1 to 16"),
            (["--transfers", "17"], {}, 2, "transfers must be a whole number from 1 to 16"),
            (["--retries", "11"], {}, 2, "retries must be a whole number from 0 to 10"),
            (["--retries", "-1"], {}, 2, "retries must be a whole number from 0 to 10"),
            ([], {"THEME_TRANSFERS": "x"}, 2, "transfers must be a whole number from 1 to 16"),
        ]
        for args, env, status, message in cases:
            with self.subTest(args=args, env=env):
                result = self.theme_cmd("files", *args, env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)

    def test_configuration_file_values(self):
        self.remote_file("assets/a.css", "a")
        for name, text, status in [
            (".mirelo.toml", "transfers = 8\nretries = 3\n", 0),
            ("config.yml", "transfers: 8\nretries: 3\n", 0),
            (".mirelo.toml", "transfers = 40\n", 1),
        ]:
            with self.subTest(text=text):
                for old in (".mirelo.toml", "config.yml"):
                    (self.theme / old).unlink(missing_ok=True)
                self.local_file(name, text)
                result = self.theme_cmd("files")
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    self.assertFails(result, "transfers must be a whole number from 1 to 16")


if __name__ == "__main__":
    unittest.main()
