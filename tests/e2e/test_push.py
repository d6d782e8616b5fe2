"""theme push: uploads by name (POST new, PATCH existing), guarded deletions, output."""

import mmap
import os
import time
import unittest

from harness import MIRELO, Background, linux_only, native_only, wait_until
from syscall_trace import STRACE, run_with_failing_reads, without_leak_check
from sync_helpers import UNPROCESSABLE, SyncTestCase, file_tree

FORM = ["file[path]", "file[content]"]


class PushTest(SyncTestCase):
    def test_empty_selection_sends_nothing(self):
        self.remote_file("assets/a.css", "remote")
        self.local_file("assets/.hidden.css", "hidden files are never selected")
        hidden = "the theme folders in '.' hold no files (hidden ones never count)"
        cases = [((), False, hidden), (("--delete", "--yes"), False, hidden),
                 (("--only", "nothing/**"), True,
                  "every file in the theme folders of '.' is left out: --only 'nothing/**' matches no file")]
        for args, with_local_file, cause in cases:
            if with_local_file:
                self.local_file("assets/a.css", "local")
            with self.subTest(args=args):
                self.assertFails(self.theme_cmd("push", *args),
                                 "No selected theme files; refusing to push an empty theme: " + cause)
                self.assertEqual(self.api.calls(), [])

    def test_post_for_new_and_patch_for_existing_files(self):
        self.remote_file("layout/theme.liquid", "old layout")
        self.remote_file("templates/remote_only.liquid", "stays")
        self.local_file("assets/img/logo.png", b"\x89PNG\x00\xff")
        self.local_file("layout/theme.liquid", "new layout")

        result = self.theme_cmd("push")

        self.assertRun(result, stderr="", stdout=(
            "pushed assets/img/logo.png\npushed layout/theme.liquid\n2 files uploaded; 0 deletions.\n"))
        self.assertEqual(self.uploads(), [
            ("POST", "/files", FORM), ("PATCH", "/files/layout/theme.liquid", FORM)])
        content_part = self.api.log()[1]["parts"][1]
        self.assertEqual((content_part["filename"], content_part["content_type"]),
                         ("logo.png", "application/octet-stream"))
        self.assertEqual(file_tree(self.remote), {
            "assets/img/logo.png": b"\x89PNG\x00\xff",
            "layout/theme.liquid": b"new layout",
            "templates/remote_only.liquid": b"stays",
        })
        self.assertNotIn("DELETE", [method for method, _ in self.api.calls()])

    def test_large_files_are_sent_whole_on_the_one_connection(self):
        # Large files are streamed from disk; what arrives must still be exactly the file.
        local = {f"assets/big-{index}.bin": os.urandom(size)
                 for index, size in enumerate([64 * 1024, 64 * 1024 + 1, 700_000, 5 * 1024 * 1024])}
        local["layout/theme.liquid"] = b"small"
        for path, content in local.items():
            self.local_file(path, content)
        self.remote_file("assets/big-2.bin", "old")

        self.assertRun(self.theme_cmd("push"), stderr="")

        self.assertEqual(file_tree(self.remote), local)
        self.assertEqual(self.api.connections(), 1)
        self.assertEqual([method for method, _ in self.api.calls()], ["GET", "POST", "POST", "PATCH", "POST", "POST"])

    def test_json_prints_one_line(self):
        self.local_file("layout/theme.liquid", "l")
        self.local_file("templates/index.liquid", "i")
        self.assertRun(self.theme_cmd("push", "--json"), stderr="", stdout=(
            '{"command":"push","deleted":[],"dry_run":false,'
            '"files":["layout/theme.liquid","templates/index.liquid"]}\n'))

    def test_delete_requires_yes_even_with_nothing_to_delete(self):
        self.local_file("assets/a.css", "a")
        for remote in [{}, {"assets/old.css": "old"}]:
            for path, content in remote.items():
                self.remote_file(path, content)
            with self.subTest(remote=remote):
                self.api.reset()
                self.assertFails(self.theme_cmd("push", "--delete"),
                                 "--delete requires --yes. Review theme push --delete --dry-run first.")
                self.assertEqual(self.api.calls(), [("GET", "/tree")])
        self.assertEqual(file_tree(self.remote), {"assets/old.css": b"old"})

    def test_delete_dry_run_only_lists(self):
        self.local_file("assets/a.css", "a")
        self.local_file("layout/theme.liquid", "l")
        self.remote_file("assets/old.css", "old")
        self.remote_file("readme.md", "never selected")

        text = self.theme_cmd("push", "--delete", "--dry-run")
        data = self.theme_cmd("push", "--delete", "--dry-run", "--json")

        self.assertRun(text, stderr="", stdout=(
            "would push assets/a.css\nwould push layout/theme.liquid\nwould delete assets/old.css\n"
            "2 files selected; 1 deletions.\n"))
        self.assertRun(data, stderr="", stdout=(
            '{"command":"push","deleted":["assets/old.css"],"dry_run":true,'
            '"files":["assets/a.css","layout/theme.liquid"]}\n'))
        self.assertEqual(self.api.calls(), [("GET", "/tree"), ("GET", "/tree")])

    def test_delete_is_scoped_by_selection_and_runs_after_uploads(self):
        self.local_file("assets/a.css", "a")
        self.local_file("config/settings_data.json", "local settings")
        self.remote_file("assets/old.css", "old")
        self.remote_file("assets/z.css", "z")
        self.remote_file("layout/theme.liquid", "not selected by --only")

        result = self.theme_cmd("push", "--only", "assets/**", "--delete", "--yes")

        self.assertRun(result, stderr="", stdout=(
            "pushed assets/a.css\ndeleted assets/old.css\ndeleted assets/z.css\n1 files uploaded; 2 deletions.\n"))
        self.assertEqual(self.api.calls(), [
            ("GET", "/tree"), ("POST", "/files"),
            ("DELETE", "/files/assets/old.css"), ("DELETE", "/files/assets/z.css")])
        self.assertEqual(file_tree(self.remote), {"assets/a.css": b"a", "layout/theme.liquid": b"not selected by --only"})

    def test_a_pulled_file_is_never_deleted_whatever_its_name(self):
        # Shaped like the temporary names of older versions, yet an ordinary theme file.
        self.remote_file("assets/notes.mirelo-2024.tmp", "notes")
        self.remote_file("assets/a.css", "a")
        self.assertRun(self.theme_cmd("pull"), stderr="")
        self.api.reset()

        result = self.theme_cmd("push", "--delete", "--yes")

        self.assertRun(result, stderr="", stdout=(
            "pushed assets/a.css\npushed assets/notes.mirelo-2024.tmp\n2 files uploaded; 0 deletions.\n"))
        self.assertNotIn("DELETE", [method for method, _ in self.api.calls()])
        self.assertEqual(file_tree(self.remote), {"assets/a.css": b"a", "assets/notes.mirelo-2024.tmp": b"notes"})

    def test_ignore_settings_neither_uploads_nor_deletes_settings(self):
        self.local_file("assets/a.css", "a")
        self.local_file("config/settings_data.json", "local")
        self.remote_file("config/settings_data.json", "remote")
        for local_settings in [True, False]:
            if not local_settings:
                (self.theme / "config" / "settings_data.json").unlink()
            with self.subTest(local_settings=local_settings):
                self.api.reset()
                result = self.theme_cmd("push", "--ignore-settings", "--delete", "--yes")
                self.assertRun(result, stderr="", stdout="pushed assets/a.css\n1 files uploaded; 0 deletions.\n")
                self.assertEqual(file_tree(self.remote)["config/settings_data.json"], b"remote")

    def test_rejected_upload_stops_before_deletions(self):
        self.local_file("assets/a.css", "a")
        self.local_file("assets/b.css", "b")
        self.local_file("assets/c.css", "c")
        self.remote_file("assets/b.css", "old b")
        self.remote_file("assets/old.css", "old")
        self.api.fault("/files/assets/b.css", method="PATCH", status=422, body='{"errors":["bad"]}')

        result = self.theme_cmd("push", "--delete", "--yes")

        self.assertFails(result, f"Upload failed for assets/b.css: {UNPROCESSABLE}")
        self.assertEqual(result.stdout, "pushed assets/a.css\n")
        self.assertEqual(self.api.calls(), [("GET", "/tree"), ("POST", "/files"), ("PATCH", "/files/assets/b.css")])
        self.assertIn("assets/old.css", file_tree(self.remote))

    @linux_only("a FIFO made on the Linux side looks like an ordinary file under Wine")
    def test_a_file_replaced_after_the_scan_is_named(self):
        cases = [
            ("replaced by a FIFO", os.mkfifo, "Not a regular file"),
            ("replaced by a folder", os.mkdir, "Is a directory"),
            ("deleted", lambda path: None, "No such file or directory"),
        ]
        for name, replace, message in cases:
            with self.subTest(name):
                self.api.reset()
                self.local_file("assets/a.css", "a")
                self.local_file("assets/b.css", "b")
                self.remote_file("assets/a.css", "old a")
                # The first upload waits, so the second file can change after the scan.
                self.api.fault("/files/assets/a.css", method="PATCH", delay_ms=1500, times=1)
                push = Background(self, ["theme", "push"], self.theme, self.connection_env())
                self.assertTrue(wait_until(lambda: ("PATCH", "/files/assets/a.css") in self.api.calls()))
                changed = self.theme / "assets/b.css"
                changed.unlink()
                replace(changed)
                outcome = push.finish()
                # Removed first: writing the next case's file into a FIFO would block.
                changed.rmdir() if changed.is_dir() else changed.unlink(missing_ok=True)
                self.assertEqual(outcome, (1, ["pushed assets/a.css\n"], [f"error: {message}: assets/b.css\n"]))

    @linux_only("it holds the program between two reads with strace")
    @native_only("strace would watch the emulator, whose own calls mix with the program's")
    @unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
    def test_a_recent_file_rewritten_between_its_two_reads_is_not_sent(self):
        # A same-size rewrite in the timestamp tick of the last change moves no status, so only
        # the second read of a recently changed file sees it. Here the rewrite is a store
        # through a shared mapping whose page is already dirty, made while strace holds push at
        # the rewind between the two reads.
        target = self.local_file("assets/a.css", "version 1")
        trace = self.tmp / "strace.log"
        with open(target, "r+b") as file, mmap.mmap(file.fileno(), 0) as mapping:
            mapping[:] = b"version 2"  # dirties the page, so the next store moves no time
            future = time.time() + 60  # changed "just now" for the whole test
            os.utime(target, (future, future))
            push = Background(self, ["-f", "-qq", "-o", str(trace), "-P", os.path.realpath(target),
                                     "-e", "trace=lseek", "-e", "inject=lseek:delay_enter=2000000",
                                     str(MIRELO), "theme", "push"],
                              self.theme, without_leak_check(self.connection_env()), binary=STRACE)
            rewinding = lambda: trace.exists() and "lseek(" in trace.read_text()
            self.assertTrue(wait_until(lambda: rewinding() or push.process.poll() is not None))
            before = os.stat(target)
            mapping[:] = b"version 3"
            after = os.stat(target)
            outcome = push.finish()
        self.assertEqual((after.st_size, after.st_mtime_ns, after.st_ctime_ns),
                         (before.st_size, before.st_mtime_ns, before.st_ctime_ns))
        self.assertEqual(outcome, (1, [], ["error: Upload failed for assets/a.css: File changed since it was scanned\n"]))
        self.assertEqual(self.api.calls(), [("GET", "/tree")])

    @linux_only("it makes the file's reads fail with strace")
    @native_only("strace would watch the emulator, whose own calls mix with the program's")
    @unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
    def test_a_file_that_cannot_be_read_is_named(self):
        self.local_file("assets/a.css", "a")
        target = self.local_file("assets/b.css", "b")
        result = run_with_failing_reads(self, ["theme", "push"], self.theme, target, self.connection_env())
        self.assertRun(result, status=1, stdout="pushed assets/a.css\n",
                       stderr="error: Input/output error: assets/b.css\n")
        self.assertEqual(self.api.calls(), [("GET", "/tree"), ("POST", "/files")])

    def test_root_with_dot_dot_fails_at_first_upload_before_sending(self):
        self.local_file("assets/a.css", "a")
        self.assertFails(self.theme_cmd("push", "--path", "../theme"), "Destination path cannot contain '..'")
        self.assertEqual(self.api.calls(), [("GET", "/tree")])


if __name__ == "__main__":
    unittest.main()
