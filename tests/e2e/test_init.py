"""theme init: the built-in starter, or a copy of a local theme, never over an existing path."""

import os
import unittest
from pathlib import Path

from harness import MireloTestCase, small_disk, unprivileged, linux_only

STARTER = {
    "layout/theme.liquid": (
        "<!doctype html>\n"
        '<html lang="{{ request.locale.iso_code }}">\n'
        '<head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">\n'
        "<title>{{ page_title }}</title>\n"
        "{{ content_for_header }}\n"
        "{{ 'theme.css' | asset_url | stylesheet_tag }}</head>\n"
        "<body>{{ content_for_layout }}</body></html>\n"),
    "templates/index.liquid": "<main><h1>{{ shop.name }}</h1><p>Dein neues Halvaro Theme.</p></main>\n",
    "assets/theme.css": "body{font-family:system-ui,sans-serif;margin:3rem auto;max-width:70rem;padding:0 1.5rem}\n",
    "config/settings_schema.json": (
        '[{"name":"theme_info","theme_name":"My Theme","theme_author":"Halvaro","theme_version":"1.0.0"}]\n'),
    "config/settings_data.json": '{"current":{}}\n',
}


def tree(root):
    """Every file below root as {relative path: bytes}."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = Path(directory, name)
            files[str(path.relative_to(root))] = path.read_bytes()
    return files


class InitTest(MireloTestCase):
    def test_starter_is_written_byte_for_byte_and_passes_check(self):
        self.assertRun(self.mirelo("theme", "init"), stdout="Theme created at my-theme\n", stderr="")
        expected = {path: content.encode() for path, content in STARTER.items()}
        self.assertEqual(tree(self.tmp / "my-theme"), expected)
        check = self.mirelo("theme", "check", "--path", "my-theme")
        self.assertRun(check, stdout="Checked JSON, section schemas and structure. "
                                     "Full Liquid semantics require Zedu support.\n")

    def test_nested_destination_and_json_result(self):
        result = self.mirelo("theme", "init", "new/parent/theme", "--json")
        self.assertRun(result, stdout='{"command":"init","path":"new/parent/theme"}\n', stderr="")
        self.assertEqual(len(tree(self.tmp / "new/parent/theme")), 5)

    def test_existing_destination_is_refused(self):
        (self.tmp / "empty").mkdir()
        self.write("file", "keep")
        for name in ("empty", "file"):
            with self.subTest(name=name):
                self.assertFails(self.mirelo("theme", "init", name), f"Destination already exists: {name}")
        self.assertEqual(os.listdir(self.tmp / "empty"), [])
        self.assertEqual((self.tmp / "file").read_text(), "keep")
        # An empty name would otherwise mean the current directory.
        self.assertFails(self.mirelo("theme", "init", ""), "Invalid destination root")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["empty", "file", "home"])

    def test_copies_the_selected_files_of_a_source(self):
        self.write("src/.themeignore", "assets/**\n")
        self.write("src/assets/a.css", "a")
        self.write("src/snippets/deep/b.liquid", "b")
        self.write("src/config/settings_data.json", "{}")
        self.write("src/notes.txt", "not a theme file")
        result = self.mirelo("theme", "init", "copy", "--source", "src")
        self.assertRun(result, stdout="Theme created at copy\n", stderr="")
        self.assertEqual(tree(self.tmp / "copy"),
                         {"snippets/deep/b.liquid": b"b", "config/settings_data.json": b"{}"})

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_source_refusals_write_nothing(self):
        self.write("hidden/assets/.keep", "x")
        self.write("hidden/docs/readme.liquid", "x")
        self.write("linked/assets/a.css", "a")
        os.symlink("a.css", self.tmp / "linked/assets/link.css")
        cases = [
            ("hidden", "Starter contains no theme files"),
            ("linked", "Theme symlinks are not supported: assets/link.css"),
            ("missing", "Theme path is not a directory: missing"),
        ]
        for source, message in cases:
            with self.subTest(source=source):
                self.assertFails(self.mirelo("theme", "init", "out", "--source", source), message)
                self.assertFalse((self.tmp / "out").exists())

    @linux_only("limits a file's size with RLIMIT_FSIZE, which Wine's writes do not report as a full disk")
    def test_write_failure_names_the_file(self):
        self.write("src/snippets/big.liquid", "x" * 8192)
        cases = [
            (("my-theme",), "my-theme/layout/theme.liquid"),
            (("copy", "--source", "src"), "copy/snippets/big.liquid"),
        ]
        for args, written in cases:
            with self.subTest(args=args):
                result = self.mirelo("theme", "init", *args, preexec_fn=small_disk(4096 if "copy" in args else 64))
                self.assertFails(result, f"File too large: {os.path.realpath(self.tmp)}/{written}")
                self.assertEqual(tree(self.tmp / args[0]), {})

    @linux_only("drops to the user nobody, who cannot use the test run's Wine prefix")
    def test_permission_failure_names_the_folder(self):
        self.open_to_others()
        (self.tmp / "locked").mkdir(mode=0o555)
        result = self.mirelo("theme", "init", "locked/new", preexec_fn=unprivileged())
        self.assertFails(result, f"Permission denied: {os.path.realpath(self.tmp)}/locked/new/layout")
        self.assertEqual(os.listdir(self.tmp / "locked"), [])


if __name__ == "__main__":
    unittest.main()
