"""theme dev: start-up, content-hash polling, deletions, retries and stopping by signal."""

import json
import queue
import signal
import threading
import time
import unittest

from harness import WINDOWS, linux_only, wait_until

from sync_helpers import UNPROCESSABLE, SyncTestCase, Watcher, file_tree

WATCHING_TEXT = ("Watching theme content. Ctrl+C stops. "
                 "No local Liquid renderer or automatic development-theme creation.\n")


def event(**members):
    return json.dumps(members, separators=(",", ":"), sort_keys=True) + "\n"


class DevStartupTest(SyncTestCase):
    def test_zero_iterations_only_lists(self):
        self.local_file("assets/a.css", "a")
        cases = [
            (("theme", "dev", "--no-initial-push"), WATCHING_TEXT + "Watcher stopped.\n"),
            (("watch",), WATCHING_TEXT + "Watcher stopped.\n"),
            (("theme", "dev", "--no-initial-push", "--json", "--preview-url", "https://shop.example/preview"),
             event(delete=False, event="watching", path=".", preview_url="https://shop.example/preview")
             + event(cycles=0, event="stopped")),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.api.reset()
                result = self.mirelo(*args, "--iterations", "0", cwd=self.theme, env=self.connection_env())
                self.assertRun(result, stdout=stdout, stderr="")
                self.assertEqual(self.api.calls(), [("GET", "/tree")])

    def test_initial_push_prints_only_in_text_mode(self):
        self.local_file("assets/a.css", "a")
        self.local_file("layout/theme.liquid", "l")
        self.remote_file("layout/theme.liquid", "old")

        text = self.theme_cmd("dev", "--iterations", "1", "--interval", "100")
        self.assertRun(text, stderr="", stdout=(
            "pushed assets/a.css\npushed layout/theme.liquid\n" + WATCHING_TEXT + "Watcher stopped.\n"))
        self.assertEqual(self.api.calls(), [("GET", "/tree"), ("POST", "/files"), ("PATCH", "/files/layout/theme.liquid")])

        self.api.reset()
        data = self.theme_cmd("dev", "--json", "--delete", "--iterations", "2", "--interval", "100")
        self.assertRun(data, stderr="", stdout=(
            event(delete=True, event="watching", path=".", preview_url=None) + event(cycles=2, event="stopped")))
        # Every file is uploaded again at start-up, whatever the remote content.
        self.assertEqual(self.api.calls(), [
            ("GET", "/tree"), ("PATCH", "/files/assets/a.css"), ("PATCH", "/files/layout/theme.liquid")])

    def test_start_up_failures(self):
        cases = [
            ({"THEME_AUTHORIZATION": None}, "Missing token. Set THEME_AUTHORIZATION or use --token-file"),
            ({}, "No selected theme files to watch: '.' holds none of the theme folders (assets, config, "
                 "layout, locales, sections, snippets, templates, lists, blocks); run in the theme's root or "
                 "name it with --path"),
        ]
        for env, message in cases:
            with self.subTest(message=message):
                self.assertFails(self.theme_cmd("dev", "--iterations", "1", env=env), message)
        self.assertEqual(self.api.calls(), [])

    def test_initial_push_failure_ends_the_command(self):
        self.local_file("assets/a.css", "a")
        self.assertFails(self.theme_cmd("dev", "--path", "../theme", "--iterations", "1"),
                         "Destination path cannot contain '..'")
        self.assertEqual(self.api.calls(), [("GET", "/tree")])


class DevLoopTest(SyncTestCase):
    def setUp(self):
        super().setUp()
        self.local_file("assets/a.css", "a")
        self.local_file("layout/theme.liquid", "layout")
        self.remote_file("assets/a.css", "a")
        self.remote_file("layout/theme.liquid", "layout")

    def watch(self, *args):
        watcher = Watcher(self, "--json", "--no-initial-push", "--interval", "100", *args)
        self.assertEqual(json.loads(watcher.next_line())["event"], "watching")
        self.api.reset()
        return watcher

    def stop(self, watcher):
        watcher.signal(signal.SIGINT)
        status, out, err = watcher.finish()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(out), 1, out)
        self.assertEqual(json.loads(out[0])["event"], "stopped")
        return err

    def test_uploads_only_changed_content(self):
        watcher = self.watch()
        # Same bytes saved again, then a new file whose event proves the save was scanned.
        self.replace_local("assets/a.css", "a")
        self.replace_local("snippets/new.liquid", "new")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="snippets/new.liquid"))
        self.replace_local("layout/theme.liquid", "layouT")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="layout/theme.liquid"))
        self.replace_local("snippets/new.liquid", "edited")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="snippets/new.liquid"))
        # Deleted without --delete: nothing is sent; restored: uploaded again in place.
        (self.theme / "assets" / "a.css").unlink()
        self.replace_local("snippets/marker.liquid", "m")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="snippets/marker.liquid"))
        self.replace_local("assets/a.css", "a")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="assets/a.css"))

        self.assertEqual(self.stop(watcher), [])
        self.assertEqual(self.api.calls(), [
            ("POST", "/files"), ("PATCH", "/files/layout/theme.liquid"), ("PATCH", "/files/snippets/new.liquid"),
            ("POST", "/files"), ("PATCH", "/files/assets/a.css")])
        self.assertEqual(file_tree(self.remote)["snippets/new.liquid"], b"edited")

    def test_delete_propagates_local_deletions(self):
        watcher = self.watch("--delete")
        (self.theme / "assets" / "a.css").unlink()
        self.assertEqual(watcher.next_line(), event(event="deleted", path="assets/a.css"))
        # Back in the same session: the server no longer has it, so it is created anew.
        self.replace_local("assets/a.css", "back")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="assets/a.css"))
        # Already gone remotely: the 404 counts as done.
        (self.remote / "layout" / "theme.liquid").unlink()
        (self.theme / "layout" / "theme.liquid").unlink()
        self.assertEqual(watcher.next_line(), event(event="deleted", path="layout/theme.liquid"))

        self.assertEqual(self.stop(watcher), [])
        self.assertEqual(self.api.calls(), [
            ("DELETE", "/files/assets/a.css"), ("POST", "/files"), ("DELETE", "/files/layout/theme.liquid")])
        self.assertEqual(file_tree(self.remote), {"assets/a.css": b"back"})

    def test_rejected_upload_is_retried_every_cycle(self):
        watcher = self.watch()
        self.api.fault("/files/assets/a.css", method="PATCH", status=422, times=3)
        self.replace_local("assets/a.css", "a changed")
        self.assertEqual(watcher.next_line(), event(event="pushed", path="assets/a.css"))

        notice = f"Upload failed for assets/a.css: {UNPROCESSABLE}; retrying on next cycle\n"
        self.assertEqual(self.stop(watcher), [notice] * 3)
        self.assertEqual(self.api.calls(), [("PATCH", "/files/assets/a.css")] * 4)

    def test_oversize_new_file_ends_the_command(self):
        watcher = self.watch()
        self.replace_local("assets/big.bin", b"x" * (5 * 1024 * 1024 + 1))
        status, out, err = watcher.finish()
        self.assertEqual((status, out), (1, []))
        self.assertEqual(err, ["error: File exceeds Zedu's 5 MiB limit: assets/big.bin\n"])
        self.assertEqual(self.api.calls(), [])

    def test_signals_cut_the_sleep_short_and_let_the_cycle_finish(self):
        # Under Wine only SIGINT reaches the program (as Ctrl+C); SIGTERM and SIGHUP end it outright.
        cases = [(signal.SIGINT, signal.SIGINT), (signal.SIGTERM,), (signal.SIGHUP,)]
        for signals in cases[:1] if WINDOWS else cases:
            with self.subTest(signals=signals):
                # The longest interval: a stop that waited the sleep out would outlast finish()'s wait.
                watcher = Watcher(self, "--json", "--no-initial-push", "--interval", "3600000")
                watcher.next_line()
                # Well inside the first sleep, after the loop has begun.
                time.sleep(0.4)
                # Made during the sleep, still sent by the cycle that the stop starts.
                self.replace_local("assets/a.css", "edited during sleep " + str(signals))
                for number in signals:
                    watcher.signal(number)
                status, out, err = watcher.finish()
                self.assertEqual((status, err), (0, []))
                self.assertEqual(out, [event(event="pushed", path="assets/a.css"), event(cycles=1, event="stopped")])

    def test_stop_abandons_an_upload_that_hangs(self):
        watcher = self.watch()
        self.api.fault("/files/assets/a.css", method="PATCH", delay_ms=60000)
        self.replace_local("assets/a.css", "edited")
        self.assertTrue(wait_until(lambda: ("PATCH", "/files/assets/a.css") in self.api.calls()))
        watcher.signal(signal.SIGINT)
        # Well before the server would answer: the hanging request is given up, quietly.
        self.assertEqual(watcher.finish(), (0, [event(cycles=1, event="stopped")], []))

    @linux_only("a file that Linux deletes and re-creates while Wine reads it can fail with \"Invalid handle\", "
                "which a Windows handle never does")
    def test_files_that_vanish_during_a_scan_are_not_failures(self):
        # Enough files that reading them all takes a while after each listing.
        for index in range(200):
            self.local_file(f"assets/bulk{index:03}.css", "b" * 20000)
        watcher = self.watch()
        stop = threading.Event()

        def churn():
            # An editor's scratch files: created and deleted again at once, many times a cycle.
            scratch = self.theme / "assets" / "scratch.css"
            while not stop.is_set():
                scratch.write_text("scratch")
                scratch.unlink()

        # Generous, since the 30 changes take a few seconds: it only turns a change that is never
        # seen into a failure, where the churn's own events would keep the wait going until
        # CTest's time-out.
        limit = 120

        def await_marker_pushed(index, deadline):
            while True:
                try:
                    line = watcher.next_line(timeout=max(deadline - time.monotonic(), 0))
                except queue.Empty:
                    line = None
                if line is not None and json.loads(line).get("path") == "snippets/marker.liquid":
                    return
                if time.monotonic() >= deadline:
                    self.fail(f"change {index} of 30 to snippets/marker.liquid was not pushed within "
                              f"{limit} s while files vanished during the scans")

        churner = threading.Thread(target=churn)
        churner.start()
        try:
            # Changes seen one after another, each at least one cycle apart, while the churn runs.
            deadline = time.monotonic() + limit
            for index in range(30):
                self.replace_local("snippets/marker.liquid", f"marker {index}")
                await_marker_pushed(index, deadline)
        finally:
            stop.set()
            churner.join()
        watcher.signal(signal.SIGINT)
        status, out, err = watcher.finish()
        self.assertEqual((status, err), (0, []))
        self.assertEqual(json.loads(out[-1])["event"], "stopped")


if __name__ == "__main__":
    unittest.main()
