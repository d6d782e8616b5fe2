"""`cmake --install`: the binary, the shell completions, the manual page and the notes land
in the usual places, and the generated completions and manual cover every command and
option that the help screens show (so a new option needs no edit beyond the grammar)."""

import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BUILD_DIR, MIRELO, SOURCE_DIR, MireloTestCase, linux_only, native_only, require_environment

LEGACY = ["download", "upload", "watch"]


def option_names(help_text, group):
    """Option names in one group of a help screen, e.g. ['-a', '--token', ...]."""
    if f"\n{group}:\n" not in help_text:
        return []
    section = help_text.split(f"\n{group}:\n", 1)[1].split("\n\n", 1)[0]
    names = []
    for line in section.splitlines():
        match = re.match(r"  (-[^\s,]+(?:, -[^\s,]+)*)", line)
        if match:
            names += match.group(1).split(", ")
    return names


def listed_commands(help_text):
    if "\nSubcommands:\n" not in help_text:
        return []
    listing = help_text.split("\nSubcommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in listing.splitlines()]


def roff_text(source):
    """The manual's text with the escapes this page uses undone."""
    return re.sub(r"\\f[BIR]", "", source).replace("\\-", "-").replace("\\e", "\\").replace("\\&", "")


def manual_sections(source):
    """Maps each '.SS' heading (and each '.SH' name) to the text below it."""
    sections = {}
    for block in re.split(r"(?m)^(?=\.S[HS] )", roff_text(source)):
        heading, _, body = block.partition("\n")
        sections[heading[4:].strip('"')] = body
    return sections


@linux_only("the completions, the manual page and the package are what a Linux installation holds")
@native_only("a cross build installs the same files by the same rules; the native build tests them")
class InstallTest(MireloTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = None
        if not MIRELO or not BUILD_DIR:
            return
        cls.prefix = Path(tempfile.mkdtemp(prefix="mirelo-install-"))
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(cls.prefix)],
                       check=True, capture_output=True, text=True)
        cls.grammar = cls.read_grammar()

    @classmethod
    def tearDownClass(cls):
        if cls.prefix:
            shutil.rmtree(cls.prefix, ignore_errors=True)

    @classmethod
    def read_grammar(cls):
        """Every command path with its own options, read from the help screens alone."""
        def run_help(path):
            return subprocess.run([MIRELO, *path, "--help"], capture_output=True, text=True,
                                  env={"PATH": "/usr/bin:/bin", "CI": "1"}, check=True).stdout

        grammar = {}
        pending = [[]] + [[name] for name in LEGACY]
        while pending:
            path = pending.pop(0)
            text = run_help(path)
            grammar[" ".join(path)] = {"options": option_names(text, "Options"),
                                       "globals": option_names(text, "Global options"),
                                       "commands": listed_commands(text), "help": text}
            pending += [path + [name] for name in listed_commands(text) if name != "help"]
        return grammar

    def setUp(self):
        super().setUp()
        require_environment(self, "MIRELO_BUILD_DIR")

    def installed(self, relative):
        path = self.prefix / relative
        self.assertTrue(path.is_file(), f"{relative} is not installed")
        return path

    def test_layout(self):
        binary = self.installed("bin/mirelo")
        version = subprocess.run([binary, "--version"], capture_output=True, text=True)
        self.assertRun(version, stdout="mirelo 0.1.2\n", stderr="")
        for relative in ["share/bash-completion/completions/mirelo", "share/zsh/site-functions/_mirelo",
                         "share/fish/vendor_completions.d/mirelo.fish", "share/man/man1/mirelo.1",
                         "share/doc/mirelo/README.md", "share/doc/mirelo/json.md"]:
            self.installed(relative)
        todo = self.installed("share/doc/mirelo/TODO.txt")
        self.assertEqual(todo.read_bytes(), (Path(SOURCE_DIR) / "TODO.txt").read_bytes())

    def bash_complete(self, *lines):
        """Completes each line (words before the cursor, the last one being completed) with
        the installed script; returns the candidates of each line."""
        script = [f"source {self.installed('share/bash-completion/completions/mirelo')}"]
        for words in lines:
            quoted = " ".join("'" + word + "'" for word in ["mirelo", *words])
            script.append(f"COMP_WORDS=({quoted}); COMP_CWORD={len(words)}; _mirelo 2>/dev/null; "
                          "printf '%s\\n' \"${COMPREPLY[@]}\"; echo '<end>'")
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)], cwd=self.tmp,
                                capture_output=True, text=True, check=True)
        answers = result.stdout.split("<end>\n")
        return [set(filter(None, answer.split("\n"))) for answer in answers[:len(lines)]]

    def test_bash_offers_every_command_and_option(self):
        paths = list(self.grammar)
        lines = [path.split() + ["-"] for path in paths] + [path.split() + [""] for path in paths]
        answers = self.bash_complete(*lines)
        for path, offered in zip(paths, answers):
            with self.subTest(path=path, what="options"):
                entry = self.grammar[path]
                expected = set(entry["options"] + entry["globals"])
                self.assertTrue(expected, path)
                self.assertEqual(offered, expected)
        for path, offered in zip(paths, answers[len(paths):]):
            with self.subTest(path=path, what="commands"):
                self.assertTrue(set(self.grammar[path]["commands"]) <= offered, offered)

    def test_bash_completes_values_by_kind(self):
        (self.tmp / "themes").mkdir()
        (self.tmp / "theme.zip").write_text("")
        answers = self.bash_complete(["theme", "pull", "--path", "th"],
                                     ["theme", "pull", "--path", "=", "th"],
                                     ["theme", "package", "--output", "th"], ["--token", "t"],
                                     ["theme", "dev", "--interval", "1000", "--no"], ["theme", "init", "th"],
                                     ["help", "th"], ["theme", "help", "pu"], ["theme", "dev", "--json", ""],
                                     ["--json", "theme", "--token", "x", "in"])
        self.assertEqual(answers[0], {"themes"})
        self.assertEqual(answers[1], {"themes"})
        self.assertEqual(answers[2], {"themes", "theme.zip"})
        self.assertEqual(answers[3], set())  # a token is typed, never guessed
        self.assertEqual(answers[4], {"--no-initial-push", "--no-auto-update"})
        self.assertEqual(answers[5], {"themes"})
        self.assertEqual(answers[6], {"theme"})
        self.assertEqual(answers[7], {"pull", "push", "publish"})
        self.assertEqual(answers[8], set())  # dev has no subcommands or positionals
        self.assertEqual(answers[9], {"info", "init"})  # a flag takes no value, an option one

    def test_manual_documents_every_command_option_and_variable(self):
        source = self.installed("share/man/man1/mirelo.1").read_text()
        sections = manual_sections(source)
        for path, entry in self.grammar.items():
            with self.subTest(path=path):
                if not path:
                    body = sections["OPTIONS"]
                    expected = entry["options"] + entry["globals"]
                else:
                    body = sections[f"mirelo {path}"]
                    expected = [name for name in entry["options"] if name not in ("-h", "--help")]
                for name in expected:
                    self.assertRegex(body, r"(?<![\w-])" + re.escape(name) + r"(?![\w-])")
        variables = set(re.findall(r"\[env: (\w+)", self.grammar[""]["help"]))
        self.assertEqual(len(variables), 9)
        for variable in variables | {"MIRELO_AUTO_UPDATE", "MIRELO_UPDATE_URL", "CI", "MIRELO_JOBS", "MIRELO_DEBUG",
                                     "https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                     "NO_PROXY"}:
            self.assertIn(variable, sections["ENVIRONMENT"])
        for status in ("130", "143", "129"):
            self.assertIn(status, sections["EXIT STATUS"])
        self.assertIn("10 seconds to connect", sections["LIMITS"])
        self.assertIn("docs/json.md", sections["JSON OUTPUT"])
        # Each example is a command line as typed, one per line.
        examples = [line for line in sections["EXAMPLES"].splitlines() if line.startswith("mirelo ")]
        for command in ("theme push", "theme dev", "theme check", "theme package", "update --check"):
            self.assertTrue(any(line.startswith("mirelo " + command) for line in examples), (command, examples))
        self.assertTrue(any("--json" in line for line in examples), examples)
        self.assertIn("LEGACY COMMANDS", sections)
        self.assertNotIn("internal-apply-update", source)

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_manual_renders_without_warnings(self):
        manual = self.installed("share/man/man1/mirelo.1")
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", manual],
                                capture_output=True, text=True)
        self.assertRun(result, stderr="")

    def test_zsh_function_of_every_command_lists_its_options(self):
        source = self.installed("share/zsh/site-functions/_mirelo").read_text()
        for path, entry in self.grammar.items():
            with self.subTest(path=path):
                name = "_mirelo" + "".join("_" + word.replace("-", "_") for word in path.split())
                body = source.split(f"\n{name}() {{\n", 1)[1].split("\n}\n", 1)[0]
                for option in entry["options"] + entry["globals"]:
                    self.assertRegex(body, r"[')*]" + re.escape(option) + r"[=+\['\s]")
        if shutil.which("zsh"):
            self.assertRun(subprocess.run(["zsh", "-n", self.installed("share/zsh/site-functions/_mirelo")],
                                          capture_output=True, text=True), stderr="")

    def test_fish_completes_every_option(self):
        script = self.installed("share/fish/vendor_completions.d/mirelo.fish")
        if not shutil.which("fish"):
            source = script.read_text()
            for path, entry in self.grammar.items():
                for option in entry["options"] + entry["globals"]:
                    flag = f"-l {option[2:]}" if option.startswith("--") else f"-s {option[1:]}"
                    self.assertIn(flag, source, (path, option))
            return
        for path, entry in self.grammar.items():
            with self.subTest(path=path):
                line = " ".join(["mirelo", *path.split(), "--"])
                command = f"source {script}; complete -C '{line}'"
                result = subprocess.run(["fish", "--no-config", "-c", command],
                                        capture_output=True, text=True, check=True)
                offered = {candidate.split("\t")[0] for candidate in result.stdout.splitlines()}
                long_names = {name for name in entry["options"] + entry["globals"] if name.startswith("--")}
                self.assertEqual(offered, long_names)


if __name__ == "__main__":
    unittest.main()
