"""theme pull: selection of remote files, checks before any write, output."""

import os
import shutil
import signal
import unittest

from casefold_fs import casefold_mount
from harness import STOP_SIGNALS, WINDOWS, Background, ignoring, small_disk, unprivileged, wait_until, linux_only, native_only
from standin import generated_bytes
from sync_helpers import SyncTestCase, file_tree
from syscall_trace import STRACE, file_events, traced_run


def case_clash(first, second):
    return f"{first} and {second} differ only in case or Unicode form; this file system cannot hold both"


CASE_CLASH = case_clash("assets/A.css", "assets/a.css")


class PullTest(SyncTestCase):
    def seed_three(self):
        self.remote_file("assets/a.css", "new a")
        self.remote_file("assets/b.css", "new b")
        self.remote_file("layout/theme.liquid", "new layout")

    def test_names_near_the_file_name_limit_are_pulled(self):
        # The hidden temporary name is longer than the file's own; it must still fit.
        names = ["assets/" + "\U0001D49C" * 60 + ".css", "assets/" + "b" * 60 + ".css"]
        for name in names:
            self.remote_file(name, name)
        self.assertRun(self.theme_cmd("pull"), status=0)
        for name in names:
            self.assertEqual((self.theme / name).read_text(encoding="utf-8"), name)
        self.assertEqual([p.name for p in (self.theme / "assets").iterdir() if p.name.startswith(".")], [])

    def test_pulls_only_selected_files(self):
        self.remote_file("assets/a.css", "a{}")
        self.remote_file("assets/skip.css", "skip")
        self.remote_file("assets/.hidden.css", "hidden")
        self.remote_file("assets/node_modules/x.js", "x")
        self.remote_file("config/settings_data.json", "{}")
        self.remote_file("layout/theme.liquid", "<html>")
        self.remote_file("readme.md", "readme")
        self.local_file(".themeignore", "# comment\nassets/skip.css\n")

        result = self.theme_cmd("pull", "--ignore-settings")

        self.assertRun(result, stdout="pulled assets/a.css\npulled layout/theme.liquid\n2 files downloaded.\n",
                       stderr="")
        self.assertEqual(file_tree(self.theme), {
            ".themeignore": b"# comment\nassets/skip.css\n",
            "assets/a.css": b"a{}",
            "layout/theme.liquid": b"<html>",
        })
        self.assertEqual(self.api.calls(), [
            ("GET", "/tree"), ("GET", "/download/assets/a.css"), ("GET", "/download/layout/theme.liquid")])

    def test_nothing_selected(self):
        self.remote_file("readme.md", "outside the theme directories")
        cases = [
            ((), "0 files downloaded.\n"),
            (("--dry-run",), "0 files selected.\n"),
            (("--json",), '{"command":"pull","dry_run":false,"files":[]}\n'),
        ]
        for args, stdout in cases:
            with self.subTest(args=args):
                self.assertRun(self.theme_cmd("pull", *args), stdout=stdout, stderr="")
        self.assertEqual(file_tree(self.theme), {})

    def test_existing_file_refused_before_anything_is_written(self):
        self.seed_three()
        self.local_file("assets/b.css", "old b")

        result = self.theme_cmd("pull")

        self.assertFails(result, f"Local file exists: {self.resolved('assets/b.css')}. Use --force to overwrite.")
        self.assertEqual(result.stdout, "")
        # assets/a.css sorts before the clash and is still not written.
        self.assertEqual(file_tree(self.theme), {"assets/b.css": b"old b"})
        self.assertEqual(self.api.calls(), [("GET", "/tree")])

    def seed_case_pair(self):
        # Theme paths are case-sensitive: the remote theme may hold both.
        self.remote_file("assets/A.css", "upper")
        self.remote_file("assets/a.css", "lower")
        self.remote_file("layout/theme.liquid", "layout")

    def test_paths_differing_only_in_case(self):
        self.seed_case_pair()
        if not WINDOWS:
            # This file system keeps them apart, so both are pulled.
            self.assertRun(self.theme_cmd("pull"), stderr="", stdout=(
                "pulled assets/A.css\npulled assets/a.css\npulled layout/theme.liquid\n3 files downloaded.\n"))
            self.assertEqual(file_tree(self.theme)["assets/A.css"], b"upper")
            return
        for args in ((), ("--force",), ("--dry-run",)):
            with self.subTest(args=args):
                self.api.reset()
                self.assertFails(self.theme_cmd("pull", *args), CASE_CLASH)
                self.assertEqual(self.api.calls(), [("GET", "/tree")])
                self.assertEqual(file_tree(self.theme), {})

    @linux_only("mounts a case-folding folder with FUSE")
    def test_case_folding_destination_is_recognised_before_any_download(self):
        self.seed_case_pair()
        backing, mountpoint = self.tmp / "backing", self.tmp / "mnt"
        with casefold_mount(self, backing, mountpoint):
            (mountpoint / "theme").mkdir()
            for args in ((), ("--force",), ("--dry-run",)):
                with self.subTest(args=args):
                    self.api.reset()
                    result = self.theme_cmd("pull", "--path", str(mountpoint / "theme"), *args)
                    self.assertFails(result, CASE_CLASH)
                    self.assertEqual(self.api.calls(), [("GET", "/tree")])
            self.assertEqual(file_tree(backing), {})
            # A theme without such a pair pulls as usual there.
            (self.remote / "assets/A.css").unlink()
            self.assertRun(self.theme_cmd("pull", "--path", str(mountpoint / "theme")), stderr="")
            self.assertEqual(file_tree(backing), {"theme/assets/a.css": b"lower", "theme/layout/theme.liquid": b"layout"})

    @linux_only("mounts a case-folding folder with FUSE")
    def test_pairs_that_fold_by_unicode_rules_are_refused_in_an_empty_mount(self):
        self.remote_file("layout/theme.liquid", "layout")
        pairs = [("assets/A.css", "assets/a.css"), ("assets/SS.css", "assets/\u00df.css"),
                 ("assets/ff.css", "assets/\ufb00.css"), ("assets/K.css", "assets/\u212a.css"),
                 ("assets/caf\u00e9.css", "assets/cafe\u0301.css")]
        backing, mountpoint = self.tmp / "backing", self.tmp / "mnt"
        # The theme is the mount's own empty root: nothing in it, and nothing above it on the same
        # file system, tells how it folds names, so it has to be found out there.
        with casefold_mount(self, backing, mountpoint, fold="unicode"):
            for pair in pairs:
                first, second = sorted(pair, key=str.encode)
                shutil.rmtree(self.remote / "assets", ignore_errors=True)
                self.remote_file(first, "first")
                self.remote_file(second, "second")
                for args in ((), ("--force",)):
                    with self.subTest(pair=pair, args=args):
                        self.api.reset()
                        result = self.theme_cmd("pull", "--path", str(mountpoint), *args)
                        self.assertFails(result, case_clash(first, second))
                        self.assertEqual(self.api.calls(), [("GET", "/tree")])
                        self.assertEqual(file_tree(backing), {})

    def test_dry_run_reports_without_transferring(self):
        self.seed_three()
        self.local_file("assets/b.css", "old b")

        result = self.theme_cmd("pull", "--dry-run")

        self.assertRun(result, stderr="", stdout=(
            "would pull assets/a.css\nwould pull assets/b.css\nwould pull layout/theme.liquid\n3 files selected.\n"))
        self.assertEqual(file_tree(self.theme), {"assets/b.css": b"old b"})
        self.assertEqual(self.api.calls(), [("GET", "/tree")])

    def test_force_replaces_and_keeps_unrelated_files(self):
        self.seed_three()
        self.local_file("assets/b.css", "old b")
        self.local_file("snippets/mine.liquid", "local only")

        result = self.theme_cmd("pull", "--force")

        self.assertRun(result, stderr="", stdout=(
            "pulled assets/a.css\npulled assets/b.css\npulled layout/theme.liquid\n3 files downloaded.\n"))
        self.assertEqual(file_tree(self.theme), {
            "assets/a.css": b"new a",
            "assets/b.css": b"new b",
            "layout/theme.liquid": b"new layout",
            "snippets/mine.liquid": b"local only",
        })

    def test_directory_in_place_of_a_file(self):
        self.seed_three()
        (self.theme / "assets" / "b.css").mkdir(parents=True)
        for args in [(), ("--force",), ("--dry-run",)]:
            with self.subTest(args=args):
                result = self.theme_cmd("pull", *args)
                self.assertFails(result, f"Destination is a directory: {self.resolved('assets/b.css')}")
                self.assertEqual(result.stdout, "")
                self.assertEqual(file_tree(self.theme), {})

    def test_creates_a_missing_theme_directory(self):
        self.remote_file("templates/index.liquid", "index")

        result = self.theme_cmd("pull", "--path", "new/theme", cwd=self.tmp)

        self.assertRun(result, stdout="pulled templates/index.liquid\n1 files downloaded.\n", stderr="")
        self.assertEqual(file_tree(self.tmp / "new"), {"theme/templates/index.liquid": b"index"})

    def test_json_prints_one_line(self):
        self.remote_file("layout/theme.liquid", "l")
        self.remote_file("templates/index.liquid", "i")

        result = self.theme_cmd("pull", "--json")

        self.assertRun(result, stderr="", stdout=(
            '{"command":"pull","dry_run":false,"files":["layout/theme.liquid","templates/index.liquid"]}\n'))
        self.assertEqual(len(file_tree(self.theme)), 2)

    def test_download_failure_keeps_earlier_files_and_prints_no_summary(self):
        names = [f"snippets/s{index}.liquid" for index in range(1, 6)]
        for name in names:
            self.remote_file(name, name)
        self.api.fault("/download/*", status=500, skip=2, times=1)

        result = self.theme_cmd("pull")

        self.assertFails(result, "Theme API returned HTTP 500 Internal Server Error")
        self.assertEqual(result.stdout, f"pulled {names[0]}\npulled {names[1]}\n")
        self.assertEqual(file_tree(self.theme), {name: name.encode() for name in names[:2]})

    def test_each_line_follows_its_file_into_place_in_order(self):
        # Sizes vary so flushes finish out of order; delays keep several in flight at once.
        sizes = {f"assets/f{index:02}.bin": 1 + (index * 7919) % 300_000 for index in range(24)}
        for path, size in sizes.items():
            self.api.generate(path, size)
        self.api.fault("/download/assets/f1*", delay_ms=30)
        pull = Background(self, ["theme", "pull"], self.theme, self.connection_env())
        for path in sorted(sizes):
            self.assertEqual(pull.next_line(), f"pulled {path}\n")
            # Named in a line means complete and in place at that moment.
            self.assertEqual((self.theme / path).read_bytes(), generated_bytes(sizes[path]), path)
        self.assertEqual(pull.finish(), (0, ["24 files downloaded.\n"], []))
        self.assertEqual(file_tree(self.theme), {path: generated_bytes(size) for path, size in sizes.items()})
        self.assertEqual(self.api.calls(), [("GET", "/tree")] + [("GET", "/download/" + p) for p in sorted(sizes)])

    def test_file_created_during_the_pull_stops_it_with_only_whole_files_left(self):
        # Without --force a file that appears after the checks is never replaced: the files
        # before it are in place, it and every later one are not, and no temporary file stays.
        names = [f"snippets/s{index:02}.liquid" for index in range(12)]
        for name in names:
            self.remote_file(name, name * 100)
        self.api.fault("/download/snippets/s03.liquid", delay_ms=1500)
        pull = Background(self, ["theme", "pull"], self.theme, self.connection_env())
        self.assertTrue(wait_until(lambda: ("GET", "/download/snippets/s03.liquid") in self.api.calls()))
        self.local_file("snippets/s06.liquid", "mine")
        status, out, err = pull.finish()
        self.assertEqual((status, err), (1, [f"error: File exists: {self.resolved('snippets/s06.liquid')}\n"]))
        self.assertEqual(out, [f"pulled {name}\n" for name in names[:6]])
        expected = {name: (name * 100).encode() for name in names[:6]}
        expected["snippets/s06.liquid"] = b"mine"
        self.assertEqual(file_tree(self.theme), expected)

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_unsafe_theme_roots_fail_before_any_download(self):
        self.remote_file("assets/a.css", "a")
        (self.tmp / "real").mkdir()
        os.symlink(self.tmp / "real", self.tmp / "linked")
        cases = [
            ("../theme", "Destination path cannot contain '..'"),
            (str(self.tmp / "linked"), "Theme root cannot be a symlink"),
        ]
        for root, message in cases:
            with self.subTest(root=root):
                self.api.reset()
                self.assertFails(self.theme_cmd("pull", "--force", "--path", root), message)
                self.assertEqual(self.api.calls(), [("GET", "/tree")])
        self.assertEqual(file_tree(self.tmp / "real"), {})
        self.assertEqual(file_tree(self.theme), {})

    def test_file_where_a_directory_is_needed_refused_before_anything_is_written(self):
        # In the remote tree: a file that is also listed as a folder of another file.
        self.remote_file("assets/0.css", "0")
        self.remote_file("assets/a.css", "a")
        self.api.set_tree([{"path": "assets/0.css", "type": "file"}, {"path": "assets/a.css", "type": "file"},
                           {"path": "assets/a.css/b.css", "type": "file"}])
        result = self.theme_cmd("pull")
        self.assertFails(result, "File and directory share a path: assets/a.css and assets/a.css/b.css")
        self.assertEqual(result.stdout, "")
        self.assertEqual(file_tree(self.theme), {})
        self.assertEqual(self.api.calls(), [("GET", "/tree")])
        # Between the remote tree and the local theme: a local file where a remote folder goes.
        shutil.rmtree(self.remote)
        self.remote_file("assets/0.css", "0")
        self.remote_file("assets/a.css/b.css", "b")
        self.local_file("assets/a.css", "local")
        for args in ((), ("--force",)):
            with self.subTest(args=args):
                self.api.reset()
                result = self.theme_cmd("pull", *args)
                self.assertFails(result, f"Not a directory: {self.resolved('assets/a.css')}")
                self.assertEqual(file_tree(self.theme), {"assets/a.css": b"local"})
                self.assertEqual(self.api.calls(), [("GET", "/tree")])

    @linux_only("limits a file's size with RLIMIT_FSIZE, which Wine's writes do not report as a full disk")
    def test_write_failure_names_the_file(self):
        self.remote_file("assets/a.css", "small")
        self.remote_file("assets/big.css", "x" * 8192)
        result = self.theme_cmd("pull", preexec_fn=small_disk(4096))
        self.assertFails(result, f"File too large: {self.resolved('assets/big.css')}")
        self.assertEqual(result.stdout, "pulled assets/a.css\n")
        self.assertEqual(file_tree(self.theme), {"assets/a.css": b"small"})

    @linux_only("drops to the user nobody, who cannot use the test run's Wine prefix")
    def test_permission_failure_names_the_file(self):
        self.open_to_others()
        self.remote_file("assets/a.css", "a")
        (self.theme / "assets").mkdir(mode=0o555)
        result = self.theme_cmd("pull", preexec_fn=unprivileged())
        self.assertFails(result, f"Permission denied: {self.resolved('assets/a.css')}")
        self.assertEqual(file_tree(self.theme), {})


class PullStopTest(SyncTestCase):
    """A stop signal ends a pull between files: every file on disk is complete, no
    temporary file is left, and the status is the signal's conventional one."""

    def pull(self, preexec_fn=None):
        return Background(self, ["theme", "pull"], self.theme, self.connection_env(), preexec_fn=preexec_fn)

    def start_over(self, count):
        """An empty theme folder, and a remote theme of `count` files of 1000 bytes."""
        shutil.rmtree(self.theme)
        self.theme.mkdir()
        self.api.reset()
        for index in range(count):
            self.api.generate(f"assets/f{index}.css", 1000)

    def test_stop_abandons_the_download_in_progress(self):
        for number, status, name in STOP_SIGNALS:
            with self.subTest(signal=name):
                self.start_over(6)
                # The fourth download hangs, so the signal finds the pull waiting in it.
                self.api.fault("/download/assets/f3.css", delay_ms=60000)
                pull = self.pull()
                for index in range(3):
                    self.assertEqual(pull.next_line(), f"pulled assets/f{index}.css\n")
                self.assertTrue(wait_until(lambda: ("GET", "/download/assets/f3.css") in self.api.calls()))
                pull.signal(number)
                self.assertEqual(pull.finish(), (status, [], [f"error: Interrupted by {name}\n"]))
                self.assertEqual(file_tree(self.theme),
                                 {f"assets/f{index}.css": generated_bytes(1000) for index in range(3)})

    @linux_only("signals are POSIX; Windows has no inherited signal dispositions to keep")
    def test_signals_ignored_at_start_stay_ignored(self):
        # `nohup mirelo theme pull` must survive the terminal closing; so must a background job's
        # pull (started with SIGINT and SIGQUIT ignored) survive Ctrl+C in that terminal.
        for number in (signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=number):
                self.start_over(3)
                self.api.fault("/download/assets/f1.css", delay_ms=1500, times=1)
                pull = self.pull(preexec_fn=ignoring(number))
                self.assertEqual(pull.next_line(), "pulled assets/f0.css\n")
                self.assertTrue(wait_until(lambda: ("GET", "/download/assets/f1.css") in self.api.calls()))
                pull.signal(number)
                self.assertEqual(pull.finish(), (0, ["pulled assets/f1.css\n", "pulled assets/f2.css\n",
                                                     "3 files downloaded.\n"], []))

    @linux_only("under Wine only SIGINT reaches the program (as Ctrl+C); SIGTERM and SIGHUP end it outright")
    def test_stop_while_files_are_written_leaves_only_complete_files(self):
        size = 100_000
        for index in range(300):
            self.api.generate(f"assets/f{index:03}.bin", size)
        pull = self.pull()
        pull.next_line()
        pull.signal(signal.SIGTERM)
        status, out, err = pull.finish()
        self.assertEqual((status, err), (143, ["error: Interrupted by SIGTERM\n"]))
        # Exactly the files whose lines were printed exist, each complete.
        pulled = ["assets/f000.bin"] + [line.removeprefix("pulled ").rstrip("\n") for line in out]
        self.assertEqual(file_tree(self.theme), {path: generated_bytes(size) for path in pulled})


@linux_only("it watches the program's system calls with strace")
@native_only("strace would watch the emulator, whose own descriptors and calls mix with the program's")
@unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
class PullDurabilityTest(SyncTestCase):
    def test_each_file_reaches_the_disk_before_it_is_put_in_place(self):
        # Otherwise a power cut after the pull can leave a named but empty or partial file.
        names = ["assets/a.css", "layout/theme.liquid", "snippets/s.liquid"]
        for name in names:
            self.remote_file(name, name)
        result, calls = traced_run(self, ["theme", "pull"], self.theme, self.connection_env())
        self.assertRun(result, stderr="")
        flushed, placed = set(), {}
        for event in file_events(calls, self.theme):
            if event.kind == "flush":
                flushed.add(event.path)
            elif event.kind == "move":
                placed[event.target] = event.path in flushed
        self.assertEqual(sorted(placed), sorted(os.path.realpath(self.theme / name) for name in names))
        self.assertEqual([target for target, was_flushed in placed.items() if not was_flushed], [],
                         "put in place without a flush to disk")

    def test_files_waiting_to_be_put_in_place_are_bounded(self):
        # Flushes held back, so downloads outrun them and written files queue up behind.
        count = 40
        for index in range(count):
            self.api.generate(f"assets/f{index:02}.css", 1000)
        result, calls = traced_run(self, ["theme", "pull"], self.theme, self.connection_env(), flush_delay_ms=50)
        self.assertRun(result, stderr="")
        self.assertEqual(file_tree(self.theme),
                         {f"assets/f{index:02}.css": generated_bytes(1000) for index in range(count)})
        open_now, peak = set(), 0
        for event in file_events(calls, self.theme):
            if event.kind == "create":
                open_now.add(event.path)
                peak = max(peak, len(open_now))
            elif event.kind == "close":
                open_now.discard(event.path)
        # A file stays open until its flush: at most the eight handed over, plus the one being written.
        self.assertLessEqual(peak, 9)


if __name__ == "__main__":
    unittest.main()
