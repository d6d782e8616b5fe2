"""theme package: a reproducible ZIP of the selected files, written atomically."""

import json
import os
import subprocess
import unittest
import zipfile

from harness import MireloTestCase, small_disk, linux_only, native_only, shown
from syscall_trace import STRACE, file_events, run_with_failing_reads, traced_run


class PackageTest(MireloTestCase):
    def setUp(self):
        super().setUp()
        self.write("theme/layout/theme.liquid", "{{ content_for_layout }}\n")
        self.write("theme/assets/theme.css", "body{}\n" * 100)
        self.write("theme/assets/caf\u00e9.css", "")
        # Never packed: a root file, a hidden file, a folder outside the theme directories.
        self.write("theme/README.md", "read me")
        self.write("theme/assets/.DS_Store", "x")
        self.write("theme/docs/notes.txt", "x")
        self.base = os.path.realpath(self.tmp)

    def package(self, *args, **options):
        return self.mirelo("theme", "package", "--path", "theme", *args, **options)

    def test_archive_holds_the_selected_files_in_byte_order(self):
        result = self.package()
        self.assertRun(result, stdout=f"Packaged 3 files \u2192 {shown(self.base + '/theme.zip')}\n", stderr="")
        with zipfile.ZipFile(self.tmp / "theme.zip") as archive:
            infos = archive.infolist()
            self.assertEqual([i.filename for i in infos],
                             ["assets/caf\u00e9.css", "assets/theme.css", "layout/theme.liquid"])
            for info in infos:
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED)
                self.assertEqual(info.external_attr, 0x81A40000)
            self.assertEqual([i.flag_bits & 0x800 for i in infos], [0x800, 0, 0])
            self.assertEqual(archive.read("assets/theme.css"), b"body{}\n" * 100)
            self.assertIsNone(archive.testzip())
        unzip = subprocess.run(["unzip", "-t", str(self.tmp / "theme.zip")], capture_output=True, text=True)
        self.assertEqual(unzip.returncode, 0, unzip.stdout + unzip.stderr)

    def test_same_files_give_identical_bytes(self):
        self.assertRun(self.package("--output", "a.zip"))
        os.utime(self.tmp / "theme/assets/theme.css", (0, 0))  # modification times do not matter
        self.assertRun(self.package("--output", "sub/b.zip", "--json"))
        self.assertEqual((self.tmp / "a.zip").read_bytes(), (self.tmp / "sub/b.zip").read_bytes())

    def test_archive_is_the_same_for_any_number_of_workers(self):
        for index in range(40):
            # Sizes and compressibility vary, so workers finish out of order.
            body = (f"/* {index} */ .c{index} {{ color: #{index:06x}; }}\n" * (index * 97 % 2000)).encode()
            self.write(f"theme/assets/s{index:02}.css", body + os.urandom(index * 1111 % 70_000))
        archives = []
        for jobs in ("1", "3"):
            result = self.package("--output", f"jobs{jobs}.zip", env={"MIRELO_JOBS": jobs})
            self.assertEqual(result.returncode, 0, result.stderr)
            archives.append((self.tmp / f"jobs{jobs}.zip").read_bytes())
        self.assertEqual(archives[0], archives[1])
        with zipfile.ZipFile(self.tmp / "jobs3.zip") as archive:
            self.assertEqual(len(archive.infolist()), 43)
            self.assertIsNone(archive.testzip())

    def test_json_result(self):
        result = self.package("--json", "--only", "layout/**", "--output", "out.zip")
        size = (self.tmp / "out.zip").stat().st_size
        expected = {"bytes": size, "command": "package", "files": 1, "output": shown(f"{self.base}/out.zip")}
        self.assertRun(result, stdout=json.dumps(expected, separators=(",", ":"), ensure_ascii=False) + "\n")

    def test_existing_archive_is_replaced_only_with_force(self):
        self.assertRun(self.package())
        before = (self.tmp / "theme.zip").read_bytes()
        self.write("theme/layout/theme.liquid", "changed\n")
        self.assertFails(self.package(), "Archive exists; use --force to replace it")
        self.assertEqual((self.tmp / "theme.zip").read_bytes(), before)
        self.assertRun(self.package("--force"))
        with zipfile.ZipFile(self.tmp / "theme.zip") as archive:
            self.assertEqual(archive.read("layout/theme.liquid"), b"changed\n")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["home", "theme", "theme.zip"])  # no temporary left

    def test_refusals(self):
        (self.tmp / "adir").mkdir()
        cases = [
            (["--output", "theme/assets/theme.css"], "Archive exists; use --force to replace it"),
            (["--output", "theme/assets/theme.css", "--force"],
             "Archive output cannot overwrite a selected theme file"),
            (["--output", "adir"], "Archive exists; use --force to replace it"),
            (["--output", "../x.zip"], "Destination path cannot contain '..'"),
            (["--output", "con.zip"], "Unsafe or nonportable theme path"),
            (["--output", "sub/.."], "Invalid output path"),
            (["--output", "."], "Invalid output path"),
            (["--output", ""], "Invalid output path"),
            (["--only", "*.css"], "No selected theme files to package: every file in the theme folders of "
                                  "'theme' is left out: --only '*.css' matches no file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.package(*args)
                self.assertFails(result, message)
                self.assertEqual(result.stdout, "")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["adir", "home", "theme"])

    @linux_only("links and FIFOs made on the Linux side look like ordinary files under Wine, which cannot make Windows links here")
    def test_theme_directory_is_located_like_a_destination(self):
        (self.tmp / "work").mkdir()
        result = self.mirelo("theme", "package", "--path", "../theme", "--output", "t.zip", cwd=self.tmp / "work")
        self.assertFails(result, "Destination path cannot contain '..'")
        os.symlink("theme", self.tmp / "linked")
        result = self.mirelo("theme", "package", "--path", "linked", "--output", "t.zip")
        self.assertFails(result, "Theme root cannot be a symlink")

    @linux_only("it makes the file's reads fail with strace")
    @native_only("strace would watch the emulator, whose own calls mix with the program's")
    @unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
    def test_a_file_that_cannot_be_read_is_named(self):
        result = run_with_failing_reads(self, ["theme", "package", "--path", "theme"], self.tmp,
                                        self.tmp / "theme/assets/theme.css")
        self.assertFails(result, "Input/output error: assets/theme.css")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["home", "theme"])

    @linux_only("limits a file's size with RLIMIT_FSIZE, which Wine's writes do not report as a full disk")
    def test_write_failure_names_the_archive(self):
        self.write("theme/assets/noise.bin", os.urandom(16384))  # does not compress below the limit
        result = self.package(preexec_fn=small_disk(4096))
        self.assertFails(result, f"File too large: {self.base}/theme.zip")
        self.assertEqual(sorted(os.listdir(self.tmp)), ["home", "theme"])


@linux_only("it watches the program's system calls with strace")
@native_only("strace would watch the emulator, whose own descriptors and calls mix with the program's")
@unittest.skipUnless(STRACE, "strace is not installed (scripts/install-deps.sh installs it)")
class PackageDurabilityTest(MireloTestCase):
    def test_the_archive_reaches_the_disk_before_it_is_put_in_place(self):
        # Otherwise a power cut after packaging can leave a named but empty or partial archive.
        self.write("theme/layout/theme.liquid", "{{ content_for_layout }}\n")
        archive = os.path.realpath(self.tmp) + "/theme.zip"
        for args in ((), ("--force",)):  # a new archive, then one put over the first
            with self.subTest(args=args):
                result, calls = traced_run(self, ["theme", "package", "--path", "theme", *args], self.tmp)
                self.assertRun(result, stderr="")
                flushed, placed = set(), []
                for event in file_events(calls, self.tmp):
                    if event.kind == "flush":
                        flushed.add(event.path)
                    elif event.kind == "move":
                        placed.append((event.target, event.path in flushed))
                self.assertEqual(placed, [(archive, True)])


if __name__ == "__main__":
    unittest.main()
