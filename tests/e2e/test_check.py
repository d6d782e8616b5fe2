"""theme check: diagnostics as text or JSON, and failure when there are any."""

import json
import os
import shutil
import unittest

from harness import MireloTestCase, linux_only, native_only
from syscall_trace import STRACE, bytes_read, traced_run

SUMMARY = "Checked JSON, section schemas and structure. Full Liquid semantics require Zedu support.\n"
SCOPE = "JSON, section schemas, file limits and structure; no Liquid rendering"


class CheckTest(MireloTestCase):
    def theme(self, files):
        for path, content in files.items():
            self.write(f"theme/{path}", content)
        return self.tmp / "theme"

    def test_clean_theme_prints_only_the_summary(self):
        self.theme({
            "layout/theme.liquid": "{{ content_for_layout }}\n",
            "config/settings_data.json": '{"current":{}}\n',
            "sections/hero.liquid": "<h1></h1>\n{% schema %}\n{\"name\": \"Hero\"}\n{% endschema %}\n",
        })
        self.assertRun(self.mirelo("theme", "check", "--path", "theme"), stdout=SUMMARY, stderr="")
        self.assertRun(self.mirelo("theme", "check", "--path", "theme", "--json"),
                       stdout=json.dumps({"diagnostics": [], "scope": SCOPE}, separators=(",", ":")) + "\n",
                       stderr="")

    def test_findings_are_printed_then_the_command_fails(self):
        self.theme({
            "config/settings_data.json": '{\n  "current": {},\n}\n',
            "sections/hero.liquid": "a\nb\nc\nd\n{% schema %}\n{\n  \"name\": x\n}\n{% endschema %}\n",
            "templates/index.json": "{}\n}",
        })
        text = self.mirelo("theme", "check", "--path", "theme")
        self.assertRun(text, status=1, stderr="error: Theme checks failed\n", stdout=(
            "error layout/theme.liquid:1 Missing required layout\n"
            "error config/settings_data.json:3 Invalid JSON: trailing comma at line 3 column 1\n"
            "error sections/hero.liquid:7 Invalid section schema JSON: expected value at line 3 column 11\n"
            "error templates/index.json:2 Invalid JSON: trailing characters at line 2 column 1\n" + SUMMARY))

        result = self.mirelo("theme", "check", "--path", "theme", "--json", "--only", "templates/**")
        self.assertRun(result, status=1, stderr="error: Theme checks failed\n")
        self.assertEqual(result.stdout, (
            '{"diagnostics":['
            '{"line":1,"message":"Missing required layout","path":"layout/theme.liquid","severity":"error"},'
            '{"line":2,"message":"Invalid JSON: trailing characters at line 2 column 1",'
            '"path":"templates/index.json","severity":"error"}],'
            f'"scope":"{SCOPE}"}}\n'))

    def test_scan_and_read_failures_end_the_command_without_output(self):
        cases = [
            ({"assets/ab": "x"}, "File name must have 3–64 characters: assets/ab"),
            ({"layout/theme.liquid": "", "sections/bad.liquid": b"caf\xe9"}, "sections/bad.liquid is not valid UTF-8"),
            ({"snippets/aux.liquid": ""}, "Unsafe or nonportable theme path: snippets/aux.liquid"),
            # Beside a finding (no layout), as docs/json.md says: still no output at all.
            ({"assets/big.js": b"x" * (5 * 1024 * 1024 + 1)}, "File exceeds Zedu's 5 MiB limit: assets/big.js"),
        ]
        for files, message in cases:
            for json_flag in ([], ["--json"]):
                with self.subTest(message=message, json=bool(json_flag)):
                    shutil.rmtree(self.tmp / "theme", ignore_errors=True)
                    self.theme(files)
                    result = self.mirelo("theme", "check", "--path", "theme", *json_flag)
                    self.assertFails(result, message)
                    self.assertEqual(result.stdout, "")

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_themeignore_must_be_a_small_regular_file(self):
        # Each would have been read until memory ran out, or blocked check for ever.
        cases = [
            ("link to /dev/zero", lambda path: os.symlink("/dev/zero", path), ".themeignore is not a regular file"),
            ("fifo", os.mkfifo, ".themeignore is not a regular file"),
            ("over 1 MiB", lambda path: path.write_text("#" * (1 << 20) + "\n"),
             ".themeignore is too large (over 1 MiB)"),
        ]
        for name, make, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.tmp / "theme", ignore_errors=True)
                root = self.theme({"layout/theme.liquid": "{{ content_for_layout }}\n"})
                make(root / ".themeignore")
                result = self.mirelo("theme", "check", "--path", "theme", timeout=30)
                self.assertFails(result, message)
        # A link to a regular file still serves as the ignore list.
        shutil.rmtree(self.tmp / "theme")
        root = self.theme({"layout/theme.liquid": "{{ content_for_layout }}\n", "templates/bad.json": "{"})
        self.write("ignore-list", "templates/**\n")
        os.symlink(self.tmp / "ignore-list", root / ".themeignore")
        self.assertRun(self.mirelo("theme", "check", "--path", "theme"), stdout=SUMMARY, stderr="")


    @linux_only("it watches the program's system calls with strace")
    @native_only("strace would watch the emulator, whose own reads mix with the program's")
    @unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
    def test_each_file_is_read_at_most_once(self):
        # The scan only needs sizes: what is checked is read once, and the rest not at all.
        files = {
            "layout/theme.liquid": "{{ content_for_layout }}\n",
            "config/settings_data.json": '{"current":{}}\n',
            "sections/hero.liquid": '<h1></h1>\n{% schema %}\n{"name": "Hero"}\n{% endschema %}\n',
            "assets/big.js": "x" * 300_000,
        }
        root = self.theme(files)
        result, calls = traced_run(self, ["theme", "check", "--path", "theme"], self.tmp, traced="read")
        self.assertRun(result, stdout=SUMMARY, stderr="")
        real = os.path.realpath(root)
        self.assertEqual(bytes_read(calls, root), {
            os.path.join(real, "config/settings_data.json"): len(files["config/settings_data.json"]),
            os.path.join(real, "sections/hero.liquid"): len(files["sections/hero.liquid"]),
        })


if __name__ == "__main__":
    unittest.main()
