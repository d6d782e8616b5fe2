"""Dispatch: reserved commands, open, the legacy aliases, update, and when the automatic update runs."""

import json
import subprocess
import unittest

from harness import RELEASE_STANDIN, MireloTestCase, require_environment
from sync_helpers import SyncTestCase

RESERVED = [
    (["list"], "list", "shop-scoped theme catalog API (IDs, names, live/sandbox status)"),
    (["delete"], "delete",
     "theme deletion API with active-theme protection; file deletion is available through push/dev --delete"),
    (["duplicate"], "duplicate", "theme creation/copy API and a new theme token"),
    (["publish"], "publish", "authenticated theme activation API and live-theme guard"),
    (["rename"], "rename", "theme rename API that updates active theme references"),
    (["share"], "share", "unpublished theme creation and a signed preview link API"),
    (["preview"], "preview", "per-theme signed preview sessions and JSON overrides API"),
    (["profile"], "profile", "server-side Liquid timing and source-map API"),
    (["console"], "console", "sandboxed Liquid evaluation API with real shop context"),
    (["language-server"], "language-server",
     "a local Liquid language server implementation; Zedu schema export is needed for Halvaro-specific "
     "objects and filters"),
    (["metafields", "pull"], "metafields pull",
     "shop-scoped authenticated metafield definitions/data API; the theme token only grants file access"),
]
OPEN_MISSING = ("Set --preview-url to the exact sandbox URL from your shop admin. "
                "The API cannot preview an arbitrary theme or activate it.")
PREVIEW = "https://shop.example/?preview_theme_id=7&x=\u00e9"


class ReservedCommandTest(MireloTestCase):
    def test_each_fails_with_its_capability_in_text_and_json_mode(self):
        for args, name, capability in RESERVED:
            message = f"theme {name} is unavailable: requires {capability}. See TODO.txt and the Zedu roadmap."
            for json_flag in ([], ["--json"]):
                with self.subTest(name=name, json=bool(json_flag)):
                    self.assertFails(self.mirelo("theme", *args, *json_flag), message)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["home"])

    def test_configuration_is_resolved_first(self):
        self.write(".mirelo.toml", "shop = 'x'\n")
        self.assertFails(self.mirelo("theme", "list", "--json"), "Invalid TOML configuration: .mirelo.toml")
        self.assertFails(self.mirelo("theme", "console", "--token", " ", cwd=self.home),
                         "Invalid authorization token: --token holds only white space")


class OpenTest(MireloTestCase):
    def test_prints_the_configured_preview_url_without_a_token(self):
        self.assertRun(self.mirelo("theme", "open", "--preview-url", PREVIEW), stdout=PREVIEW + "\n", stderr="")
        expected = json.dumps({"preview_url": PREVIEW}, ensure_ascii=False, separators=(",", ":")) + "\n"
        # Global options before and after the subcommand behave the same.
        for args in (["--json", "theme", "open", "--preview-url", PREVIEW],
                     ["theme", "open", "--preview-url", PREVIEW, "--json"],
                     ["--preview-url", PREVIEW, "theme", "--json", "open"]):
            with self.subTest(args=args):
                self.assertRun(self.mirelo(*args), stdout=expected, stderr="")

    def test_preview_url_sources(self):
        self.assertRun(self.mirelo("theme", "open", env={"THEME_PREVIEW_URL": PREVIEW}), stdout=PREVIEW + "\n")
        self.assertRun(self.mirelo("theme", "open", "--preview-url", "https://b.example/",
                                   env={"THEME_PREVIEW_URL": PREVIEW}),
                       stdout="https://b.example/\n")
        self.write(".mirelo.toml", 'preview_url = "https://file.example/p"\n')
        self.assertRun(self.mirelo("theme", "open"), stdout="https://file.example/p\n")

    def test_fails_without_a_preview_url_or_with_an_unsafe_one(self):
        self.assertFails(self.mirelo("theme", "open"), OPEN_MISSING)
        self.assertFails(self.mirelo("theme", "open", "--json"), OPEN_MISSING)
        self.assertFails(self.mirelo("theme", "open", "--preview-url", "http://shop.example/"),
                         "Use an HTTPS URL without embedded credentials (HTTP loopback allowed for API tests)")


class LegacyAliasTest(SyncTestCase):
    def test_download_is_theme_pull(self):
        self.remote_file("assets/a.css", "a{}")
        self.remote_file("layout/theme.liquid", "<html>")
        first, second = self.tmp / "first", self.tmp / "second"
        first.mkdir()
        second.mkdir()
        pull = self.theme_cmd("--json", "pull", "--force", cwd=first)
        download = self.mirelo("--json", "download", "--force", cwd=second, env=self.connection_env())
        self.assertRun(pull, status=0)
        self.assertRun(download, status=0, stdout=pull.stdout, stderr="")
        self.assertEqual((second / "assets" / "a.css").read_text(), "a{}")

    def test_upload_is_theme_push(self):
        self.local_file("assets/a.css", "a{}")
        result = self.mirelo("--json", "upload", "--dry-run", cwd=self.theme, env=self.connection_env())
        expected = self.theme_cmd("--json", "push", "--dry-run")
        self.assertRun(result, stdout=expected.stdout, stderr="")

    def test_watch_never_pushes_on_start(self):
        self.local_file("assets/a.css", "a{}")
        for args in (["watch"], ["watch", "--no-initial-push"]):
            with self.subTest(args=args):
                self.api.reset()
                result = self.mirelo(*args, "--iterations", "1", "--interval", "100", cwd=self.theme,
                                     env=self.connection_env())
                self.assertRun(result, status=0)
                self.assertEqual(self.uploads(), [])
        # The same cycle as theme dev does push on start, so the check above can fail.
        self.api.reset()
        self.assertRun(self.theme_cmd("dev", "--iterations", "1", "--interval", "100"), status=0)
        self.assertNotEqual(self.uploads(), [])

    def uploads(self):
        return [call for call in self.api.calls() if call[0] in ("POST", "PATCH")]


class ReleaseServer:
    """The release stand-in serving `version`, logging requests to a file."""

    def __init__(self, test, version):
        require_environment(test, "RELEASE_STANDIN")
        self.log = test.tmp / "release.log"
        self.log.write_text("")
        self.process = subprocess.Popen(
            [RELEASE_STANDIN, "--release", version, "--log", str(self.log), "--exit-on-stdin-eof"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop)
        self.url = f"http://127.0.0.1:{self.process.stdout.readline().strip()}/releases"

    def requests(self):
        return [line.split(" ")[1] for line in self.log.read_text().splitlines()]

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class UpdateDispatchTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.release = ReleaseServer(self, "0.1.2")
        # Without CI the automatic update is armed; it talks to the stand-in only.
        self.env = {"CI": None, "MIRELO_UPDATE_URL": self.release.url}

    def test_update_reads_no_configuration_and_prints_its_report(self):
        self.write(".mirelo.toml", "not toml at all = = =\n")
        result = self.mirelo("update", "--check", "--json", "--token", " ", env=self.env)
        self.assertRun(result, stdout='{"current":"0.1.2","latest":"0.1.2","available":false,'
                                      '"action":"up-to-date"}\n', stderr="")
        # No automatic update follows the update command.
        self.assertEqual(self.release.requests(), ["/releases/latest/manifest.json"])

    def test_automatic_update_only_after_a_successful_theme_command(self):
        self.assertFails(self.mirelo("theme", "open", env=self.env), OPEN_MISSING)
        self.assertRun(self.mirelo("theme", "open", "--preview-url", PREVIEW, "--no-auto-update", env=self.env),
                       stdout=PREVIEW + "\n", stderr="")
        self.assertEqual(self.release.requests(), [])
        self.assertRun(self.mirelo("theme", "open", "--preview-url", PREVIEW, env=self.env),
                       stdout=PREVIEW + "\n", stderr="")
        self.assertEqual(self.release.requests(), ["/releases/latest/manifest.json"])


if __name__ == "__main__":
    unittest.main()
