"""theme info and theme files: exact text and JSON results against the stand-in."""

import unittest

from harness import MireloTestCase
from standin import start_standin

TOKEN = "tok-SECRET-1234"


class InfoFilesTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.remote = self.tmp / "remote"
        for name in ("assets/a.css", "layout/theme.liquid", "readme.md"):
            self.write(name, "x", base=self.remote)
        self.api = start_standin(self, self.remote, token=TOKEN)

    def run_theme(self, *args, token=TOKEN):
        env = {"THEME_AUTHORIZATION": token} if token else {}
        result = self.mirelo("theme", *args, env=env)
        self.assertNotIn(TOKEN, result.stdout + result.stderr)
        return result

    def test_info_text_shows_nulls_and_counts_every_remote_file(self):
        result = self.run_theme("info", "--api-url", self.api.url + "/")
        self.assertRun(result, stderr="", stdout=(
            "{\n"
            f'  "api_url": "{self.api.url}",\n'
            '  "preview_url": null,\n'
            '  "remote_files": 3,\n'
            '  "scope": "token-bound theme",\n'
            '  "store": null,\n'
            '  "theme_label": null,\n'
            '  "version": "0.1.2"\n'
            "}\n"
        ))
        self.assertEqual(self.api.calls(), [("GET", "/tree")])

    def test_info_json_with_every_setting(self):
        result = self.run_theme(
            "info", "--json", "--api-url", self.api.url, "--store", "https://shop.example",
            "--theme", "Dawn \u00e9t\u00e9", "--preview-url", "https://shop.example/?preview=1",
        )
        self.assertRun(result, stderr="", stdout=(
            f'{{"api_url":"{self.api.url}","preview_url":"https://shop.example/?preview=1",'
            '"remote_files":3,"scope":"token-bound theme","store":"https://shop.example",'
            '"theme_label":"Dawn \u00e9t\u00e9","version":"0.1.2"}\n'
        ))

    def test_info_needs_a_token_and_a_listing(self):
        self.assertFails(self.run_theme("info", "--api-url", self.api.url, token=None),
                         "Missing token. Set THEME_AUTHORIZATION or use --token-file")
        self.assertEqual(self.api.log(), [])
        self.api.fault("/tree", status=500)
        self.assertFails(self.run_theme("info", "--api-url", self.api.url),
                         "Theme API returned HTTP 500 Internal Server Error")

    def test_files_lists_remote_paths_in_text_and_json(self):
        self.assertRun(self.run_theme("files", "--api-url", self.api.url),
                       stdout="assets/a.css\nlayout/theme.liquid\nreadme.md\n", stderr="")
        self.assertRun(self.run_theme("files", "--json", "--api-url", self.api.url),
                       stdout='{"files":["assets/a.css","layout/theme.liquid","readme.md"]}\n', stderr="")

    def test_files_on_an_empty_theme(self):
        self.api.set_tree([{"path": "assets", "type": "directory", "children": []}])
        self.assertRun(self.run_theme("files", "--api-url", self.api.url), stdout="", stderr="")
        self.assertRun(self.run_theme("files", "--json", "--api-url", self.api.url),
                       stdout='{"files":[]}\n', stderr="")


if __name__ == "__main__":
    unittest.main()
