"""docs/json.md against the program: every documented example has exactly the keys, in the
same order, of what the command really prints with --json, and every example is written
the way the program writes JSON (compact, keys sorted except in the update report)."""

import json
import re
import unittest
from pathlib import Path

from harness import SOURCE_DIR
from release_helpers import ReleaseServer, manifest, publish
from sync_helpers import SyncTestCase

DOC = Path(SOURCE_DIR) / "docs" / "json.md"


def documented_examples():
    """{section heading: [example object, ...]} from the json blocks of the reference."""
    examples = {}
    for section in DOC.read_text(encoding="utf-8").split("\n## ")[1:]:
        heading = section.split("\n", 1)[0]
        for block in re.findall(r"```json\n(.*?)```", section, re.S):
            examples.setdefault(heading, []).extend(block.splitlines())
    return examples


def key_paths(value, prefix=""):
    """Every key of an object and of the objects nested in it, in order ("diagnostics[].line")."""
    paths = []
    if isinstance(value, dict):
        for key, member in value.items():
            paths.append(prefix + key)
            paths += key_paths(member, prefix + key + ".")
    elif isinstance(value, list) and value:
        paths += key_paths(value[0], prefix.rstrip(".") + "[].")
    return paths


class JsonReferenceTest(SyncTestCase):
    def setUp(self):
        super().setUp()
        self.examples = documented_examples()
        self.remote_file("assets/theme.css", "remote")
        self.remote_file("assets/old.css", "old")
        self.remote_file("snippets/old.liquid", "old")
        self.local_file("assets/theme.css", "local")
        self.local_file("snippets/new.liquid", "new")

    def example(self, heading):
        matches = [lines for name, lines in self.examples.items() if name.startswith(heading)]
        self.assertEqual(len(matches), 1, f"one section for {heading}: {list(self.examples)}")
        return [json.loads(line) for line in matches[0]]

    def assertSameKeys(self, heading, printed_lines):
        documented = self.example(heading)
        printed = [json.loads(line) for line in printed_lines]
        self.assertEqual([key_paths(value) for value in documented], [key_paths(value) for value in printed],
                         heading)

    def json_lines(self, *args, env=None, failure=None):
        result = self.theme_cmd(*args, "--json", env=env)
        if failure is None:
            self.assertRun(result, stderr="")
        else:
            self.assertFails(result, failure)
        return result.stdout.splitlines()

    def test_every_result_matches_its_example(self):
        preview = {"THEME_PREVIEW_URL": "https://example-shop.test/?preview=abc",
                   "THEME_STORE": "https://example-shop.test"}
        self.assertSameKeys("theme info", self.json_lines("info", env=preview))
        self.assertSameKeys("theme open", self.json_lines("open", env=preview))
        self.assertSameKeys("theme files", self.json_lines("files"))
        self.assertSameKeys("theme diff", self.json_lines("diff"))
        self.assertSameKeys("theme push", self.json_lines("push", "--delete", "--dry-run"))
        self.assertSameKeys("theme pull", self.json_lines("pull", "--force"))
        self.assertSameKeys("theme check", self.json_lines("check", failure="Theme checks failed"))
        self.assertSameKeys("theme package", self.json_lines("package", "--output", "t.zip"))
        self.assertSameKeys("theme init", self.json_lines("init", "fresh"))

    def test_dev_events_match_their_examples(self):
        # One event of each kind, in the documented order: watching, pushed, deleted, stopped.
        lines = self.json_lines("dev", "--no-initial-push", "--iterations", "0")
        self.assertEqual([json.loads(line)["event"] for line in lines], ["watching", "stopped"])
        documented = self.example("theme dev")
        self.assertEqual([value["event"] for value in documented], ["watching", "pushed", "deleted", "stopped"])
        self.assertEqual(key_paths(documented[0]), key_paths(json.loads(lines[0])))
        self.assertEqual(key_paths(documented[3]), key_paths(json.loads(lines[1])))
        for value in documented[1:3]:
            self.assertEqual(key_paths(value), ["event", "path"])

    def test_update_report_keeps_its_order(self):
        publish(self.tmp / "releases", "0.1.3", manifest_text=manifest("0.1.3"))
        server = ReleaseServer(self, self.tmp / "releases")
        result = self.mirelo("update", "--check", "--json", env={"MIRELO_UPDATE_URL": server.url})
        self.assertRun(result, stderr="")
        self.assertSameKeys("update", result.stdout.splitlines())

    def test_examples_are_written_as_the_program_writes_them(self):
        for heading, lines in self.examples.items():
            for line in lines:
                with self.subTest(heading=heading, line=line):
                    value = json.loads(line)
                    sort = not heading.startswith("update")
                    self.assertEqual(json.dumps(value, separators=(",", ":"), sort_keys=sort, ensure_ascii=False),
                                     line)


if __name__ == "__main__":
    unittest.main()
