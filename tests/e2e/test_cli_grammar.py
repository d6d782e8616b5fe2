"""Help, version and usage errors: which stream, which status, and what every help screen shows."""

import re
import unittest

from harness import MireloTestCase
from sync_helpers import SyncTestCase, TOKEN

FOOTER = (
    "The authorization token selects the remote theme. No command changes the live theme.\n"
    "Docs: https://github.com/halvaro/mirelo#readme\n"
)
GLOBAL_OPTIONS = ["--no-auto-update", "-a, --token", "--token-file", "--api-url", "--ca-file", "--store", "--theme",
                  "--preview-url", "-c, --config", "--json"]
THEME_SUBCOMMANDS = ["pull", "push", "dev", "info", "open", "init", "check", "package", "files", "diff",
                     "list", "delete", "duplicate", "publish", "rename", "share", "preview", "profile",
                     "console", "language-server", "metafields"]
EVERY_COMMAND = (
    [[], ["update"], ["internal-apply-update"], ["theme"], ["download"], ["upload"], ["watch"],
     ["theme", "metafields", "pull"]]
    + [["theme", name] for name in THEME_SUBCOMMANDS]
)


def listed_commands(help_text):
    """Names in the subcommand listing of a help screen."""
    listing = help_text.split("Subcommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in listing.splitlines()]


class HelpAndVersionTest(MireloTestCase):
    def test_bare_commands_print_their_help_on_stderr_with_status_two(self):
        for path in ([], ["theme"], ["theme", "metafields"]):
            with self.subTest(path=path):
                bare = self.mirelo(*path)
                asked = self.mirelo(*path, "--help")
                self.assertRun(bare, status=2, stdout="")
                self.assertRun(asked, status=0, stderr="")
                self.assertEqual(bare.stderr, asked.stdout)
                self.assertIn("Usage: " + " ".join(["mirelo", *path]), asked.stdout)

    def test_version(self):
        for flag in ("-V", "--version"):
            self.assertRun(self.mirelo(flag), stdout="mirelo 0.1.2\n", stderr="")
        # The version flag belongs to the top level only.
        self.assertRun(self.mirelo("theme", "open", "--version"), status=2, stdout="")

    def test_top_level_help_lists_visible_commands_and_ends_with_the_footer(self):
        help_text = self.mirelo("--help").stdout
        self.assertTrue(help_text.startswith("Develop Halvaro themes. One binary, no runtime setup.\n"))
        self.assertTrue(help_text.endswith(FOOTER), help_text)
        self.assertEqual(listed_commands(help_text), ["update", "theme", "help"])
        self.assertEqual(listed_commands(self.mirelo("theme", "--help").stdout), THEME_SUBCOMMANDS + ["help"])
        self.assertEqual(listed_commands(self.mirelo("theme", "metafields", "--help").stdout), ["pull", "help"])

    def test_hidden_commands_still_have_their_own_help(self):
        for name, description in [("download", "Legacy alias for theme pull\n\n"),
                                  ("upload", "Legacy alias for theme push\n\n"),
                                  ("watch", "Legacy alias for theme dev --no-initial-push\n\n"),
                                  ("internal-apply-update", "")]:
            with self.subTest(name=name):
                result = self.mirelo(name, "--help")
                self.assertRun(result, stderr="")
                self.assertTrue(result.stdout.startswith(description + "Usage: mirelo " + name), result.stdout)

    def test_help_subcommand_shows_the_named_command(self):
        self.assertEqual(self.mirelo("help").stdout, self.mirelo("--help").stdout)
        self.assertEqual(self.mirelo("help", "theme", "dev").stdout, self.mirelo("theme", "dev", "-h").stdout)
        self.assertEqual(self.mirelo("theme", "help", "dev").stdout, self.mirelo("theme", "dev", "-h").stdout)
        self.assertRun(self.mirelo("help", "theme", "nope"), status=2, stdout="")

    def test_every_help_screen_lists_the_global_options_and_hides_secrets(self):
        env = {"THEME_AUTHORIZATION": "tok-SECRET-42", "THEME_STORE": "https://store.example",
               "THEME_TOKEN_FILE": "/run/tok-file"}
        for path in EVERY_COMMAND:
            with self.subTest(path=path):
                result = self.mirelo(*path, "--help", env=env)
                self.assertRun(result, stderr="")
                for option in GLOBAL_OPTIONS:
                    self.assertRegex(result.stdout, r"(?m)^  " + re.escape(option) + r"\b")
                self.assertNotIn("--authorization", result.stdout)
                self.assertNotIn("--base-url", result.stdout)
                self.assertNotIn("SECRET", result.stdout)
                self.assertIn("[env: THEME_AUTHORIZATION]", result.stdout)
                self.assertIn("[env: THEME_STORE=https://store.example]", result.stdout)
                self.assertIn("[env: THEME_TOKEN_FILE=/run/tok-file]", result.stdout)
                self.assertIn("[env: THEME_PREVIEW_URL]", result.stdout)
        # Nor when the help is the answer to a bare command, on standard error.
        self.assertNotIn("SECRET", self.mirelo("theme", env=env).stderr)

    def test_option_value_names_and_defaults_in_help(self):
        dev = self.mirelo("theme", "dev", "--help").stdout
        for line in ["--path PATH [default: .]", "--interval INTERVAL [default: 500]",
                     "--iterations ITERATIONS", "--only ONLY", "--ignore IGNORE"]:
            self.assertRegex(dev, r"(?m)^  " + re.escape(line))
        self.assertRegex(self.mirelo("theme", "init", "--help").stdout, r"(?m)^  PATH \[default: my-theme\]")
        self.assertRegex(self.mirelo("theme", "package", "--help").stdout,
                         r"(?m)^  --output OUTPUT \[default: theme\.zip\]$")
        # Lines without a help text stay bare; the notes below the options explain them.
        self.assertRegex(dev, r"(?m)^  --interval INTERVAL \[default: 500\]$")
        notes = dev.split("\nNotes:\n", 1)[1].split("\n\n", 1)[0]
        self.assertRegex(notes, r"(?m)^  --interval INTERVAL +Milliseconds between two polling cycles")
        self.assertRegex(notes, r"(?m)^  --path PATH +Theme directory")


class UsageErrorTest(MireloTestCase):
    def assertUsageError(self, *args):
        result = self.mirelo(*args)
        self.assertRun(result, status=2, stdout="")
        self.assertTrue(result.stderr.startswith("error: "), result.stderr)
        self.assertIn("Usage: mirelo", result.stderr)
        return result

    def test_each_option_at_most_once_except_only_and_ignore(self):
        self.assertIn("--json", self.assertUsageError("--json", "theme", "open", "--json").stderr)
        self.assertIn("--path", self.assertUsageError("theme", "check", "--path", "a", "--path", "b").stderr)
        self.assertIn("--token", self.assertUsageError("-a", "x", "theme", "open", "--authorization", "y").stderr)
        self.assertUsageError("theme", "push", "--yes", "--yes")

    def test_numeric_options_are_checked(self):
        for args in (["--interval", "99"], ["--interval", "-100"], ["--interval", "1e3"],
                     ["--iterations", "-1"], ["--iterations", "x"]):
            with self.subTest(args=args):
                self.assertIn(args[0], self.assertUsageError("theme", "dev", *args).stderr)

    def test_unknown_commands_and_arguments(self):
        self.assertIn("bogus", self.assertUsageError("theme", "bogus").stderr)
        self.assertTrue(self.assertUsageError("theme", "psuh").stderr.startswith(
            "error: The following argument was not expected: psuh\nDid you mean 'push'?\n\nUsage: mirelo theme "))
        self.assertUsageError("theme", "metafields", "push")
        self.assertUsageError("theme", "files", "--bogus")
        self.assertUsageError("theme", "open", "extra")
        self.assertUsageError("internal-apply-update", "only-one")
        self.assertUsageError("--json")


class OptionSourcesTest(SyncTestCase):
    """Aliases and environment fallbacks, observed through the token and URL the stand-in sees."""

    def files(self, *args, env=None):
        # No connection environment unless the case gives one.
        clear = {"THEME_AUTHORIZATION": None, "THEME_API_BASE_URL": None}
        clear.update(env or {})
        return self.mirelo("theme", "files", *args, cwd=self.theme, env=clear)

    def test_token_and_url_aliases(self):
        self.remote_file("assets/a.css", "a")
        for token_flag in ("-a", "--token", "--authorization"):
            for url_flag in ("--api-url", "--base-url"):
                with self.subTest(token=token_flag, url=url_flag):
                    self.assertRun(self.files(token_flag, TOKEN, url_flag, self.api.url),
                                   stdout="assets/a.css\n", stderr="")

    def test_environment_fills_absent_options_and_the_command_line_wins(self):
        self.remote_file("assets/a.css", "a")
        env = {"THEME_AUTHORIZATION": TOKEN, "THEME_API_BASE_URL": self.api.url}
        self.assertRun(self.files(env=env), stdout="assets/a.css\n")
        wrong = {"THEME_AUTHORIZATION": "wrong-token", "THEME_API_BASE_URL": "http://127.0.0.1:9"}
        self.assertRun(self.files("--token", TOKEN, "--api-url", self.api.url, env=wrong),
                       stdout="assets/a.css\n")
        self.api.reset()
        self.assertRun(self.files("--token", "wrong-token", env=env), status=1, stdout="")
        self.assertEqual([entry["authorized"] for entry in self.api.log()], [False])

    def test_token_file_from_the_environment(self):
        self.remote_file("assets/a.css", "a")
        token_file = self.write("tok.txt", TOKEN + "\n")
        self.assertRun(self.files("--api-url", self.api.url, env={"THEME_TOKEN_FILE": str(token_file)}),
                       stdout="assets/a.css\n")

    def test_dev_interval_bounds(self):
        self.local_file("assets/a.css", "a")
        base = ["--api-url", self.api.url, "-a", TOKEN, "dev", "--no-initial-push", "--iterations", "1"]
        self.assertRun(self.mirelo("theme", *base, "--interval", "100", cwd=self.theme), status=0)
        self.assertRun(self.mirelo("theme", *base, "--interval", "99", cwd=self.theme), status=2, stdout="")


if __name__ == "__main__":
    unittest.main()
