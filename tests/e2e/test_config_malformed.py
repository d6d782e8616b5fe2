"""Malformed configuration files through the built binary: each one, found in the current
directory or named with --config, ends the command with status 1 and the one fixed line
of its format; never a crash, a hang or a library's own diagnostic."""

import unittest

from harness import MireloTestCase

TOML_INVALID = "Invalid TOML configuration: {path}"
YAML_INVALID = "Invalid YAML configuration: {path}"
DEEP = 10000

TOML_CASES = [
    ("unquoted value", b"api_url = http://x\n"),
    ("unterminated string", b'preview_url = "https://p.example/\n'),
    ("unterminated string at the end", b'preview_url = "https://p.example/'),
    ("unterminated multi-line string", b'theme = """a\n'),
    ("unterminated literal string", b"theme = '''a\n"),
    ("unterminated table header", b"[development\n"),
    ("unterminated inline table", b'store = { a = "x"\n'),
    ("unterminated array", b'store = ["x"\n'),
    ("unknown escape", b'theme = "\\q"\n'),
    ("surrogate escape", b'theme = "\\uD800"\n'),
    ("escape beyond Unicode", b'theme = "\\U00110000"\n'),
    ("NUL in a string", b'theme = "a\x00b"\n'),
    ("NUL alone", b"\x00"),
    ("control character in a string", b'theme = "a\x01b"\n'),
    ("lone carriage return", b'theme = "a"\r'),
    ("byte-order mark after the start", b'theme = "a"\n\xef\xbb\xbf\n'),
    ("deep arrays", b"store = " + b"[" * DEEP + b"\n"),
    ("deep closed arrays", b"store = " + b"[" * DEEP + b"]" * DEEP + b"\n"),
    ("deep table header", b"[" * DEEP + b"\n"),
    ("deep inline tables", b"store = " + b"{a=" * DEEP + b"1" + b"}" * DEEP + b"\n"),
    ("deep dotted key", b"a" + b".a" * DEEP + b" = 1\n"),
    ("huge integer", b"theme = 99999999999999999999999999\n"),
    ("huge float", b"theme = 1e99999\n"),
    ("very long number", b"theme = " + b"9" * 100000 + b"\n"),
    ("duplicate table", b"[a]\n[a]\n"),
    ("table after array of tables", b"[[a]]\n[a]\n"),
    ("duplicate key", b'theme = "a"\ntheme = "b"\n'),
]

YAML_CASES = [
    ("comma first", b","),
    ("comma after spaces", b"  ,\n"),
    ("comma after a comment", b"# c\n,\n"),
    ("comma after a tag", b"!,\n"),
    ("comma after a spaced tag", b"! ,\n"),
    ("comma after an anchor", b"&a ,\n"),
    ("comma after a document marker", b"--- ,\n"),
    ("comma after a byte-order mark", b"\xef\xbb\xbf,\n"),
    ("comma after a mapping", b"theme: x\n,\n"),
    ("undefined alias", b"theme: *a\n"),
    ("alias of a list", b"store: &a [x]\ntheme: *a\n"),
    ("alias of a number", b"theme: &a 12\nstore: *a\n"),
    ("alias as the document", b"*a\n"),
    ("tab indentation", b"development:\n\ttoken: x\n"),
    ("tab before the first key", b"\ttheme: x\n"),
    ("two documents", b"theme: a\n---\ntheme: b\n"),
    ("two empty documents", b"---\n---\n"),
    ("end marker then a document", b"...\n---\n"),
    ("only an end marker", b"...\n"),
    ("only a comment", b"# c\n"),
    ("empty file", b""),
    ("unterminated double quotes", b'preview_url: "https://p.example/\n'),
    ("unterminated single quotes", b"preview_url: 'https://p.example/\n"),
    ("unterminated flow mapping", b"{theme: x\n"),
    ("unterminated flow sequence", b"store: [x\n"),
    ("unknown escape", b'theme: "\\q"\n'),
    ("surrogate escape", b'theme: "\\ud800"\n'),
    ("escape beyond Unicode", b'theme: "\\U00110000"\n'),
    ("NUL in a value", b"theme: a\x00b\n"),
    ("NUL alone", b"\x00"),
    ("control character in a value", b"theme: a\x07\n"),
    ("deep flow sequences", b"[" * DEEP),
    ("deep flow mappings", b"{" * DEEP),
    ("deep closed sequences", b"[" * DEEP + b"]" * DEEP),
    ("deep value", b"store: " + b"[" * DEEP + b"\n"),
    ("deep block sequences", b"- " * DEEP + b"x\n"),
    ("deep complex keys", b"? " * DEEP + b"\n"),
    ("huge number", b"theme: 1" + b"0" * 400 + b"\n"),
    ("duplicate key in a flow mapping", b"{theme: a, theme: b}\n"),
    ("duplicate key through an alias", b"theme: &a theme\n*a : b\n"),
    ("nested section", b"development:\n  token: x\n"),
]

INVALID_UTF8 = [
    ("Latin-1 byte", b'theme = "caf\xe9"\n'),
    ("lone continuation byte", b"\x80"),
    ("encoded surrogate", b'theme = "\xed\xa0\x80"\n'),
    ("overlong encoding", b'theme = "\xc0\xaf"\n'),
    ("truncated sequence", b'theme = "\xe2\x82'),
]


class MalformedConfigTest(MireloTestCase):
    def assertRejected(self, args, message):
        result = self.mirelo("theme", "check", *args)
        self.assertFalse(result.returncode < 0 or result.returncode >= 128,
                         f"ended by a signal: status {result.returncode}, stderr {result.stderr[-500:]!r}")
        self.assertFails(result, message)

    def assertRejectedBothWays(self, discovered, explicit, content, message):
        """Rejected when found in the current directory and when named with --config;
        `message` may name the path the program was given."""
        path = self.write(discovered, content)
        try:
            self.assertRejected((), message.format(path=discovered))
        finally:
            path.unlink()
        self.write(explicit, content)
        self.assertRejected(("--config", explicit), message.format(path=explicit))

    def test_malformed_toml(self):
        for name, content in TOML_CASES:
            with self.subTest(name):
                self.assertRejectedBothWays(".mirelo.toml", "conf/settings.toml", content, TOML_INVALID)

    def test_malformed_yaml(self):
        for name, content in YAML_CASES:
            with self.subTest(name):
                self.assertRejectedBothWays("config.yml", "conf/legacy.yaml", content, YAML_INVALID)

    def test_invalid_utf8_is_a_read_error_in_either_format(self):
        message = "Cannot read config {path}: stream did not contain valid UTF-8"
        for name, content in INVALID_UTF8:
            with self.subTest(name):
                self.assertRejectedBothWays(".mirelo.toml", "conf/settings.toml", content, message)
                self.assertRejectedBothWays("config.yml", "conf/legacy.yml", content, message)


if __name__ == "__main__":
    unittest.main()
