"""Why files take no part: the cause added when a selection is empty, the MIRELO_DEBUG line
for every file or folder left out, and the line of a bad .themeignore pattern."""

import unittest

from harness import native
from sync_helpers import SyncTestCase

FOLDERS = "assets, config, layout, locales, sections, snippets, templates, lists, blocks"
EMPTY = {
    "push": "No selected theme files; refusing to push an empty theme",
    "dev": "No selected theme files to watch",
    "package": "No selected theme files to package",
}


class EmptySelectionTest(SyncTestCase):
    def test_the_cause_names_the_folder_and_the_rules(self):
        every = "every file in the theme folders of '.' is left out: "
        cases = [
            ({"README.md": "", "theme/layout/theme.liquid": ""}, (),
             f"'.' holds none of the theme folders ({FOLDERS}); run in the theme's root or name it with --path"),
            ({"theme/layout/theme.liquid": ""}, ("--path", "docs"),
             f"'docs' holds none of the theme folders ({FOLDERS}); run in the theme's root or name it with --path"),
            ({"assets/.keep": "", "layout/.gitkeep": ""}, (),
             "the theme folders in '.' hold no files (hidden ones never count)"),
            ({"assets/a.css": ""}, ("--only", "assets"),
             every + "--only 'assets' matches no file; did you mean 'assets/**'?"),
            ({"assets/img/a.png": ""}, ("--only", "assets/img/", "--only", "*.png"),
             every + "--only 'assets/img/' matches no file; did you mean 'assets/img/**'?; "
                     "--only '*.png' matches no file"),
            ({"assets/a.css": "", "assets/b.css": "", "config/settings_data.json": "{}",
              "layout/theme.liquid": "", "assets/node_modules/x.js": "", ".themeignore": "# comment\nlayout/**\n"},
             ("--ignore", "assets/*", "--ignore-settings"),
             every + "--ignore-settings leaves out config/settings_data.json; node_modules folders are never "
                     "selected (1 file); --ignore 'assets/*' leaves out 2 files; "
                     ".themeignore line 2 'layout/**' leaves out 1 file"),
            ({"assets/a.css": ""}, ("--only", "nothing/**", "--only", "assets/*.css", "--ignore", "assets/**"),
             every + "--only 'nothing/**' matches no file; --ignore 'assets/**' leaves out 1 file"),
            # Without the switch the settings data file is left out by the pattern, not by --ignore-settings.
            ({"config/settings_data.json": "{}"}, ("--ignore", "config/*"),
             every + "--ignore 'config/*' leaves out 1 file"),
        ]
        for index, (files, args, cause) in enumerate(cases):
            for command, message in EMPTY.items():
                with self.subTest(files=files, args=args, command=command):
                    case = self.tmp / f"case-{index}-{command}"
                    for path, content in files.items():
                        self.write(path, content, base=case)
                    (case / "docs").mkdir(exist_ok=True)
                    extra = ("--output", "out.zip") if command == "package" else ()
                    result = self.mirelo("theme", command, *args, *extra, cwd=case, env=self.connection_env())
                    self.assertFails(result, f"{message}: {cause}")
                    self.assertFalse((case / "out.zip").exists())
        self.assertEqual(self.api.calls(), [])


class SelectionTraceTest(SyncTestCase):
    def test_debug_names_what_left_each_file_out(self):
        for path, content in {
            "README.md": "", ".git/config": "", ".themeignore": "# layouts stay local\nlayout/**\n",
            "assets/a.css": "", "assets/.DS_Store": "", "assets/b.map": "", "assets/node_modules/m.js": "",
            "config/settings_data.json": "{}", "layout/theme.liquid": "", "snippets/x.liquid": "",
        }.items():
            self.local_file(path, content)
        result = self.theme_cmd("push", "--dry-run", "--only", "{assets,config,layout}/**",
                                "--ignore", "**/*.map", "--ignore-settings", env={"MIRELO_DEBUG": "1"})
        self.assertRun(result, stdout="would push assets/a.css\n1 files selected; 0 deletions.\n")
        traced = {line for line in result.stderr.splitlines() if line.startswith("debug: selection: ")}
        self.assertEqual(traced, {
            "debug: selection: .git left out: hidden entry",
            "debug: selection: .themeignore left out: hidden entry",
            "debug: selection: README.md left out: outside the theme folders",
            "debug: selection: assets/.DS_Store left out: hidden entry",
            "debug: selection: assets/b.map left out: --ignore '**/*.map'",
            "debug: selection: assets/node_modules/m.js left out: inside a node_modules folder",
            "debug: selection: config/settings_data.json left out: --ignore-settings",
            "debug: selection: layout/theme.liquid left out: .themeignore line 2 'layout/**'",
            "debug: selection: snippets/x.liquid left out: matches no --only pattern",
        })

    def test_no_trace_without_debug(self):
        self.local_file("README.md", "")
        self.local_file("assets/a.css", "")
        self.assertRun(self.theme_cmd("push", "--dry-run"), stderr="")


class ThemeignoreLocationTest(SyncTestCase):
    def test_a_bad_pattern_names_its_line(self):
        location = native("./.themeignore")
        cases = [
            ("# first\n\n[z-a]\n",
             f"Invalid glob: [z-a]: error parsing glob '[z-a]': invalid range; 'z' > 'a': line 3 of {location}"),
            ("assets/**\n!assets/keep.css\n",
             f".themeignore negation is not supported; use --only for inclusion: line 2 of {location}"),
        ]
        for content, message in cases:
            with self.subTest(content=content):
                self.local_file(".themeignore", content)
                self.assertFails(self.theme_cmd("check"), message)
        # The same pattern on the command line has no file to name.
        self.local_file(".themeignore", "")
        self.assertFails(self.theme_cmd("check", "--ignore", "[z-a]"),
                         "Invalid glob: [z-a]: error parsing glob '[z-a]': invalid range; 'z' > 'a'")


if __name__ == "__main__":
    unittest.main()
