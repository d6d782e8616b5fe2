"""Configuration through the built binary: where the file is found, which source wins,
and the exact message of every configuration failure.

`theme open` prints the resolved preview URL, so it shows which source won. `theme list`
always fails with its own message, but only after the configuration has been resolved,
so any configuration error shows in its place."""

import os
import re
import unittest

from harness import MireloTestCase, native, os_error, linux_only
from standin import start_standin

RULE = "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)"
LIST_UNAVAILABLE = ("theme list is unavailable: requires shop-scoped theme catalog API "
                    "(IDs, names, live/sandbox status). See TODO.txt and the Zedu roadmap.")
REJECTED = "HTTP 401 Unauthorized: theme token rejected or expired"
INVALID_TOKEN = "Invalid authorization token: "
NO_PREVIEW = ("Set --preview-url to the exact sandbox URL from your shop admin. "
              "The API cannot preview an arbitrary theme or activate it.")


class ConfigTestCase(MireloTestCase):
    def open_url(self, *args, env=None, cwd=None):
        """The preview URL that `theme open` prints, or None when it fails for lack of one."""
        result = self.mirelo("theme", "open", *args, env=env, cwd=cwd)
        if result.returncode == 1 and result.stderr == f"error: {NO_PREVIEW}\n":
            return None
        self.assertRun(result, status=0)
        return result.stdout.rstrip("\n")

    def assertConfigFails(self, message, *args, env=None, cwd=None):
        """Both a command that needs the configuration and one that is unavailable stop
        at the configuration error."""
        for command in (("theme", "list"), ("theme", "open")):
            result = self.mirelo(*command, *args, env=env, cwd=cwd)
            self.assertFails(result, message)
            self.assertEqual(result.stdout, "")


class DiscoveryTest(ConfigTestCase):
    def preview_file(self, relative, name, base=None):
        text = f"preview_url: https://{name}.example/\n" if relative.endswith(".yml") \
            else f'preview_url = "https://{name}.example/"\n'
        return self.write(relative, text, base=base)

    def test_candidates_in_order(self):
        user_toml = ".config/halvaro/mirelo/config.toml"
        user_yaml = ".config/halvaro/cli/config.yml"
        self.assertIsNone(self.open_url())  # no file anywhere is normal
        self.preview_file(user_yaml, "user-yaml", base=self.home)
        self.assertEqual(self.open_url(), "https://user-yaml.example/")
        self.preview_file(user_toml, "user-toml", base=self.home)
        self.assertEqual(self.open_url(), "https://user-toml.example/")
        self.preview_file("config.yml", "cwd-yaml")
        self.assertEqual(self.open_url(), "https://cwd-yaml.example/")
        self.preview_file(".mirelo.toml", "cwd-toml")
        self.assertEqual(self.open_url(), "https://cwd-toml.example/")

    def test_only_one_file_is_read(self):
        # Values are never merged: the winning file lacks the key the other one has.
        self.write(".mirelo.toml", 'theme = "Dawn"\n')
        self.preview_file("config.yml", "ignored")
        self.assertIsNone(self.open_url())

    @linux_only("Wine sets USERPROFILE from its own prefix, over the caller's value")
    def test_home_falls_back_to_userprofile_only_when_unset(self):
        profile = self.tmp / "profile"
        self.preview_file(".config/halvaro/mirelo/config.toml", "profile", base=profile)
        work = self.tmp / "work"
        work.mkdir()
        self.assertEqual(self.open_url(cwd=work, env={"HOME": None, "USERPROFILE": str(profile)}),
                         "https://profile.example/")
        self.assertIsNone(self.open_url(cwd=work, env={"HOME": "", "USERPROFILE": str(profile)}))

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_directories_and_dangling_links_are_skipped(self):
        (self.tmp / ".mirelo.toml").mkdir()
        os.symlink(self.tmp / "absent.yml", self.tmp / "config.yml")
        self.preview_file("real.toml", "linked", base=self.home / ".config/halvaro/mirelo")
        os.symlink(self.home / ".config/halvaro/mirelo/real.toml",
                   self.home / ".config/halvaro/mirelo/config.toml")
        self.assertEqual(self.open_url(), "https://linked.example/")

    def test_explicit_config_replaces_discovery(self):
        self.preview_file(".mirelo.toml", "discovered")
        self.preview_file("elsewhere/settings.conf", "explicit")  # any other name reads as TOML
        self.assertEqual(self.open_url("--config", "elsewhere/settings.conf"), "https://explicit.example/")
        self.assertEqual(self.open_url("-c", "elsewhere/settings.conf"), "https://explicit.example/")
        self.assertConfigFails(f"Cannot read config missing.toml: {os_error('ENOENT')}",
                               "--config", "missing.toml")
        self.assertConfigFails(f"Cannot read config elsewhere: {os_error('EISDIR')}", "--config", "elsewhere")

    def test_extension_is_case_sensitive(self):
        self.write("legacy.YML", "preview_url: https://x.example/\n")
        self.assertConfigFails("Invalid TOML configuration: legacy.YML", "--config", "legacy.YML")


class PrecedenceTest(ConfigTestCase):
    def test_preview_url_option_over_env_over_file(self):
        self.write(".mirelo.toml", 'preview_url = "https://file.example/"\n')
        env = {"THEME_PREVIEW_URL": "https://env.example/"}
        self.assertEqual(self.open_url(), "https://file.example/")
        self.assertEqual(self.open_url(env=env), "https://env.example/")
        self.assertEqual(self.open_url("--preview-url", "https://opt.example/", env=env), "https://opt.example/")

    def test_api_url_option_over_env_over_file_over_default(self):
        # Only the winning source is valid, so success shows which one was used.
        self.write(".mirelo.toml", 'api_url = "https://file.example"\n')
        self.assertIsNone(self.open_url())
        self.write(".mirelo.toml", 'base_url = "http://file.example"\n')
        self.assertConfigFails(RULE)
        self.assertIsNone(self.open_url(env={"THEME_API_BASE_URL": "https://env.example"}))
        bad_env = {"THEME_API_BASE_URL": "env.example"}
        self.assertConfigFails("Invalid URL", env=bad_env)
        self.assertIsNone(self.open_url("--api-url", "http://127.0.0.1:1/", env=bad_env))
        self.assertIsNone(self.open_url("--base-url", "http://[::1]:1/api/", env=bad_env))

    def test_token_sources_in_order(self):
        self.write("tok.txt", "from-file\n")
        self.write("bad.txt", "bad\ttoken\n")
        self.write(".mirelo.toml", 'token = "bad\\u0001"\n')
        self.assertConfigFails(INVALID_TOKEN + "the token in the configuration file holds a control character (U+0001)")
        self.assertIsNone(self.open_url(env={"THEME_TOKEN_FILE": "tok.txt"}))
        self.assertConfigFails(INVALID_TOKEN + "token file bad.txt holds a control character (U+0009)",
                               env={"THEME_TOKEN_FILE": "bad.txt"})
        self.assertIsNone(self.open_url("--token-file", "tok.txt", env={"THEME_TOKEN_FILE": "bad.txt"}))
        self.assertIsNone(self.open_url(env={"THEME_AUTHORIZATION": "ok", "THEME_TOKEN_FILE": "bad.txt"}))
        self.assertIsNone(self.open_url("-a", "ok ", env={"THEME_AUTHORIZATION": "bad\n"}))
        self.assertConfigFails(INVALID_TOKEN + "THEME_AUTHORIZATION ends with a line break",
                               env={"THEME_AUTHORIZATION": "tok\n"})

    def test_token_file_with_a_byte_order_mark_or_nothing_in_it(self):
        # Notepad's "UTF-8" starts the file with a byte-order mark, which is not part of the token.
        self.write("bom.txt", "\ufefftok\r\n")
        self.write("remote/assets/a.css", "a{}")
        api = start_standin(self, self.tmp / "remote", token="tok")
        result = self.mirelo("theme", "files", "--api-url", api.url, "--token-file", "bom.txt")
        self.assertRun(result, stdout="assets/a.css\n", stderr="")
        for name, content, reason in (("empty.txt", "", "is empty"), ("blank.txt", " \r\n", "is empty")):
            with self.subTest(content=content):
                self.write(name, content)
                self.assertConfigFails(f"{INVALID_TOKEN}token file {name} {reason}", "--token-file", name)

    def test_token_file_key_beats_token_key_and_is_read_beside_the_file(self):
        self.write("sub/conf.toml", 'token_file = "tok.txt"\ntoken = "bad\\u0001"\n')
        self.write("tok.txt", "in-cwd\n")  # must not be the one read
        self.assertConfigFails(f"Cannot read token file {native('sub/tok.txt')}: {os_error('ENOENT')}",
                               "--config", "sub/conf.toml")
        self.write("sub/tok.txt", "\u0085beside\u3000\n")
        self.assertIsNone(self.open_url("--config", "sub/conf.toml"))
        self.write("sub/tok.txt", "be\u0085side\n")
        self.assertConfigFails(f"{INVALID_TOKEN}token file {native('sub/tok.txt')} holds a line break",
                               "--config", "sub/conf.toml")
        absolute = self.write("abs/tok.txt", "abs\n")
        self.write("sub/conf.toml", f'token_file = "{absolute}"\n')
        self.assertIsNone(self.open_url("--config", "sub/conf.toml"))
        self.write(".mirelo.toml", 'token_file = "none.txt"\n')
        self.assertConfigFails(f"Cannot read token file {native('./none.txt')}: {os_error('ENOENT')}")


class TokenPrecedenceTest(ConfigTestCase):
    """The token selects the remote theme, so what the user names on the command line wins
    over the environment: --token, --token-file, THEME_AUTHORIZATION, THEME_TOKEN_FILE, then
    the configuration file's token_file and token. The stand-in accepts only the right token."""

    def test_command_line_before_environment_before_file(self):
        api = start_standin(self, self.tmp / "remote", token="right-7f3")
        self.write("right.tok", "right-7f3\n")
        self.write("wrong.tok", "wrong-7f3\n")
        self.write("conf.toml", 'token_file = "wrong.tok"\n')
        self.write("inline.toml", 'token = "right-7f3"\n')
        missing = f"Cannot read token file missing.tok: {os_error('ENOENT')}"
        cases = [
            (("--token-file", "right.tok"), {"THEME_AUTHORIZATION": "wrong-7f3"}, "--token-file", None),
            (("--token-file", "right.tok"), {"THEME_TOKEN_FILE": "wrong.tok"}, "--token-file", None),
            (("-a", "right-7f3", "--token-file", "wrong.tok"), {}, "--token", None),
            (("--authorization", "right-7f3"), {"THEME_AUTHORIZATION": "wrong-7f3"}, "--token", None),
            ((), {"THEME_AUTHORIZATION": "right-7f3", "THEME_TOKEN_FILE": "wrong.tok"}, "THEME_AUTHORIZATION", None),
            (("--config", "conf.toml"), {"THEME_TOKEN_FILE": "right.tok"}, "THEME_TOKEN_FILE", None),
            (("--config", "conf.toml"), {"THEME_AUTHORIZATION": "right-7f3"}, "THEME_AUTHORIZATION", None),
            (("--config", "conf.toml"), {}, "token_file in the configuration file", REJECTED),
            (("--config", "inline.toml"), {}, "the configuration file", None),
            # A token file named on the command line is always read, whatever else is set.
            (("--token-file", "missing.tok"), {"THEME_AUTHORIZATION": "right-7f3"}, "--token-file", missing),
            (("-a", "right-7f3", "--token-file", "missing.tok"), {}, "--token", missing),
        ]
        for args, env, source, failure in cases:
            with self.subTest(args=args, env=env):
                result = self.mirelo("theme", "files", "--api-url", api.url, *args,
                                     env={**env, "MIRELO_DEBUG": "1"})
                self.assertIn(f"debug: config: token from {source}\n", result.stderr)
                if failure is None:
                    self.assertRun(result, status=0, stdout="")
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertTrue(result.stderr.endswith(f"error: {failure}\n"), result.stderr)
                self.assertNotIn("-7f3", result.stderr)


class FailureMessageTest(ConfigTestCase):
    def test_every_configuration_error(self):
        cases = [
            (".mirelo.toml", "shop = 'x'\n", "Invalid TOML configuration: .mirelo.toml"),
            (".mirelo.toml", "[development]\ntoken = 'x'\n", "Invalid TOML configuration: .mirelo.toml"),
            (".mirelo.toml", "ssl_verify = false\ntoken = 'ok'\n",
             "ssl_verify=false is unsupported; TLS verification is always enabled"),
            (".mirelo.toml", "ssl_verify = true\napi_url = 'https://a.example/?'\n", RULE),
            (".mirelo.toml", "preview_url = 'http://localhost:8080/'\n", RULE),
            (".mirelo.toml", "store = 'https://user:pw@shop.example'\n", RULE),
            (".mirelo.toml", "api_url = 'ftp://a.example'\n", RULE),
            (".mirelo.toml", "api_url = 'http://127.0.0.2'\n", RULE),
            (".mirelo.toml", "store = 'https://sh op.example'\n", "Invalid URL"),
            (".mirelo.toml", "token = ''\n", INVALID_TOKEN + "the token in the configuration file is empty"),
            ("config.yml", "token: a\nauthorization: b\n", "Invalid YAML configuration: config.yml"),
            ("config.yml", "ssl_verify: yes\n", "Invalid YAML configuration: config.yml"),
            ("config.yml", "token: 123\n", "Invalid YAML configuration: config.yml"),
            ("config.yml", "# only a comment\n", "Invalid YAML configuration: config.yml"),
            ("config.yml", "theme: a\n---\ntheme: b\n", "Invalid YAML configuration: config.yml"),
        ]
        for name, content, message in cases:
            with self.subTest(content=content):
                for stale in (".mirelo.toml", "config.yml"):
                    (self.tmp / stale).unlink(missing_ok=True)
                self.write(name, content)
                self.assertConfigFails(message)

    def test_debug_trace_gives_the_readers_reason(self):
        # The error line stays the fixed one; the trace says what the reader found, and where.
        exact = re.escape
        cases = [
            (".mirelo.toml", "theme = 'a'\nshop = 'x'\n", exact("TOML reader: unknown key 'shop' at line 2, column 1")),
            (".mirelo.toml", "ssl_verify = 'no'\n",
             exact("TOML reader: key 'ssl_verify' must be true or false at line 1, column 1")),
            (".mirelo.toml", "theme = 'a'\ntheme = 'b'\n", r"TOML reader: .+ at line 2, column \d+"),
            # What the parser quotes from the file is left out: it may be a token.
            (".mirelo.toml", "token = s3cr3t-value\n", r"TOML reader: .+ at line 1, column \d+"),
            ("config.yml", "token: a\nauthorization: b\n",
             exact("YAML reader: key 'authorization' given twice, or with its alias at line 2, column 1")),
            ("config.yml", "theme: [a]\n",
             exact("YAML reader: the value of key 'theme' is not a single value at line 1, column 8")),
            ("config.yml", "theme: a\n  b: c\n", r"YAML reader: .+ at line 2, column \d+"),
            ("config.yml", "theme: a\n---\ntheme: b\n", exact("YAML reader: a second document at line 2, column 1")),
        ]
        for name, content, reason in cases:
            with self.subTest(content=content):
                for stale in (".mirelo.toml", "config.yml"):
                    (self.tmp / stale).unlink(missing_ok=True)
                self.write(name, content)
                result = self.mirelo("theme", "list", env={"MIRELO_DEBUG": "1"})
                kind = "YAML" if name.endswith(".yml") else "TOML"
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines()[-1], f"error: Invalid {kind} configuration: {name}")
                self.assertRegex(result.stderr, r"(?m)^debug: config: " + reason + "$")
                self.assertNotIn("s3cr3t", result.stderr)

    def test_unreadable_config_and_token_file(self):
        self.write(".mirelo.toml", b'theme = "caf\xe9"\n')
        self.assertConfigFails("Cannot read config .mirelo.toml: stream did not contain valid UTF-8")
        self.write(".mirelo.toml", "")
        self.write("tok.bin", b"\xff\xfe")
        self.assertConfigFails("Cannot read token file tok.bin: stream did not contain valid UTF-8",
                               "--token-file", "tok.bin")

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_configuration_and_token_files_must_be_small_regular_files(self):
        # A device would be read until memory runs out, a FIFO would block for ever.
        os.mkfifo(self.tmp / "fifo.toml")
        self.write("big.toml", "# " + "x" * (1 << 20) + "\n")
        self.write("tok.txt", "tok-\u00e9\n")
        os.symlink(self.tmp / "tok.txt", self.tmp / "tok-link")
        cases = [
            (("--config", "/dev/zero"), "Cannot read config /dev/zero: Not a regular file"),
            (("--config", "fifo.toml"), "Cannot read config fifo.toml: Not a regular file"),
            (("--config", "big.toml"), "Cannot read config big.toml: File too large (over 1 MiB)"),
            (("--token-file", "/dev/zero"), "Cannot read token file /dev/zero: Not a regular file"),
            (("--token-file", "fifo.toml"), "Cannot read token file fifo.toml: Not a regular file"),
            (("--token-file", "big.toml"), "Cannot read token file big.toml: File too large (over 1 MiB)"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertConfigFails(message, *args)
        # The configuration's token_file is held to the same rule.
        self.write("conf.toml", "token_file = '/dev/zero'\n")
        self.assertConfigFails("Cannot read token file /dev/zero: Not a regular file", "--config", "conf.toml")
        # A link to a regular file is the user's own choice and is followed.
        self.write("conf.toml", "token_file = 'tok-link'\n")
        self.assertFails(self.mirelo("theme", "list", "--config", "conf.toml"), LIST_UNAVAILABLE)

    def test_valid_configuration_reaches_the_command(self):
        self.write(".mirelo.toml", "\ufeffssl_verify = true\ntoken = 'secret-value'\n"
                                   "api_url = 'http://localhost:9/api//'\n")
        self.assertFails(self.mirelo("theme", "list"), LIST_UNAVAILABLE)
        self.write("config.yml", "---\n")
        (self.tmp / ".mirelo.toml").unlink()
        self.assertFails(self.mirelo("theme", "list"), LIST_UNAVAILABLE)

    def test_tokens_never_appear_in_errors(self):
        secret = "s3cr3t-\tvalue"
        for args, env, source in ((("-a", secret), None, "--token"),
                                  ((), {"THEME_AUTHORIZATION": secret}, "THEME_AUTHORIZATION")):
            result = self.mirelo("theme", "list", *args, env=env)
            self.assertFails(result, f"{INVALID_TOKEN}{source} holds a control character (U+0009)")
            self.assertNotIn("s3cr3t", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main()
