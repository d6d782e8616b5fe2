"""theme diff: content comparison of selected local and remote files."""

import unittest

from sync_helpers import SyncTestCase


class DiffTest(SyncTestCase):
    def test_identical_themes(self):
        for path, content in [("assets/a.css", "a{}"), ("layout/theme.liquid", "<html>")]:
            self.local_file(path, content)
            self.remote_file(path, content)
        self.remote_file("readme.md", "outside the theme directories")

        self.assertRun(self.theme_cmd("diff", "--json"), stderr="",
                       stdout='{"changed":[],"local_only":[],"remote_only":[]}\n')
        self.assertRun(self.theme_cmd("diff"), stderr="",
                       stdout='{\n  "changed": [],\n  "local_only": [],\n  "remote_only": []\n}\n')

    def test_reports_each_kind_of_difference(self):
        self.local_file("assets/same.css", "same")
        self.remote_file("assets/same.css", "same")
        # Only the line endings differ: still a change, contents are compared byte for byte.
        self.local_file("layout/theme.liquid", b"<html>\r\n</html>\r\n")
        self.remote_file("layout/theme.liquid", b"<html>\n</html>\n")
        self.local_file("snippets/new.liquid", "new")
        self.local_file("snippets/newer.liquid", "newer")
        self.remote_file("templates/gone.liquid", "gone")

        result = self.theme_cmd("diff")

        self.assertRun(result, stderr="", stdout=(
            '{\n  "changed": [\n    "layout/theme.liquid"\n  ],\n'
            '  "local_only": [\n    "snippets/new.liquid",\n    "snippets/newer.liquid"\n  ],\n'
            '  "remote_only": [\n    "templates/gone.liquid"\n  ]\n}\n'))
        # One-sided files are never transferred.
        self.assertEqual(self.api.calls(), [
            ("GET", "/tree"), ("GET", "/download/assets/same.css"), ("GET", "/download/layout/theme.liquid")])

    def test_selection_limits_both_sides(self):
        self.local_file("assets/a.css", "local")
        self.remote_file("assets/a.css", "remote")
        self.local_file("config/settings_data.json", '{"local":1}')
        self.remote_file("config/settings_data.json", '{"remote":1}')
        self.local_file("layout/theme.liquid", "local")
        self.remote_file("layout/theme.liquid", "remote")
        self.remote_file("templates/index.liquid", "remote")
        cases = [
            (("--only", "assets/**"), '{"changed":["assets/a.css"],"local_only":[],"remote_only":[]}\n',
             ["/download/assets/a.css"]),
            (("--ignore-settings",),
             '{"changed":["assets/a.css","layout/theme.liquid"],"local_only":[],"remote_only":["templates/index.liquid"]}\n',
             ["/download/assets/a.css", "/download/layout/theme.liquid"]),
        ]
        for args, stdout, downloads in cases:
            with self.subTest(args=args):
                self.api.reset()
                self.assertRun(self.theme_cmd("diff", "--json", *args), stdout=stdout, stderr="")
                self.assertEqual([path for method, path in self.api.calls() if path != "/tree"], downloads)

    def test_a_failing_download_ends_the_command_silently(self):
        self.local_file("assets/a.css", "a")
        self.remote_file("assets/a.css", "a")
        self.api.fault("/download/assets/a.css", status=404)
        result = self.theme_cmd("diff", "--json")
        self.assertFails(result, "HTTP 404: theme file or endpoint not found")
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
