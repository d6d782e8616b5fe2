"""The entry's guards: standard output that is closed or whose reader went away, and an
allocation failure anywhere in a command. Each ends with one error line and status 1."""

import os
import resource
import subprocess
import unittest

from harness import MIRELO, MireloTestCase, command, linux_only, native_only, sanitized_build, scrubbed_environment
from sync_helpers import SyncTestCase, file_tree

CANNOT_WRITE = "error: Cannot write to standard output\n"


class StandardOutputTest(SyncTestCase):
    def run_with_stdout(self, stdout, *args, close=()):
        """Runs `mirelo theme ARGS` with the given standard output (a descriptor, or None
        to close it) and stderr captured; `close` lists further descriptors to close."""
        def prepare():
            for descriptor in close:
                os.close(descriptor)
        return subprocess.run(
            command(MIRELO, "theme", *args), cwd=self.theme, env=scrubbed_environment(self.home, self.connection_env()),
            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=60,
            preexec_fn=prepare)

    def run_into_pipe_without_reader(self, *args):
        """`mirelo theme ARGS | head -0`: the reader has gone before the first line."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return self.run_with_stdout(write_end, *args)
        finally:
            os.close(write_end)

    def test_reader_gone_is_a_write_error_not_a_signal(self):
        self.remote_file("assets/a.css", "a")
        for args in (("files",), ("files", "--json"), ("info",)):
            with self.subTest(args=args):
                result = self.run_into_pipe_without_reader(*args)
                self.assertEqual((result.returncode, result.stderr), (1, CANNOT_WRITE))

    def test_pull_into_a_gone_reader_still_pulls_every_file(self):
        files = {"assets/a.css": b"a", "assets/b.css": b"b", "layout/theme.liquid": b"l"}
        for path, content in files.items():
            self.remote_file(path, content)
        result = self.run_into_pipe_without_reader("pull")
        self.assertEqual((result.returncode, result.stderr), (1, CANNOT_WRITE))
        self.assertEqual(file_tree(self.theme), files)

    @linux_only("a descriptor closed before exec is a POSIX notion; Wine hands the program its own handles")
    def test_closed_standard_output_is_never_taken_by_a_socket(self):
        # With descriptor 1 closed, the connection to the API used to become standard
        # output: the result went to the server and the command reported success.
        self.remote_file("assets/a.css", "a")
        result = self.run_with_stdout(None, "files", close=(1,))
        self.assertEqual((result.returncode, result.stderr), (1, CANNOT_WRITE))
        self.assertEqual(self.api.calls(), [("GET", "/tree")])

    @linux_only("a descriptor closed before exec is a POSIX notion; Wine hands the program its own handles")
    def test_closed_standard_input_changes_nothing(self):
        self.remote_file("assets/a.css", "a")
        result = self.run_with_stdout(subprocess.PIPE, "files", close=(0,))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "assets/a.css\n", ""))


@linux_only("limits the address space with RLIMIT_AS, which Wine's allocator does not turn into a failed allocation")
@native_only("limits the address space with RLIMIT_AS, which qemu-user needs far more of for itself and the guest")
class OutOfMemoryTest(SyncTestCase):
    def setUp(self):
        super().setUp()
        if sanitized_build():
            self.skipTest("the sanitizer's allocator needs a far larger address space, and reports instead of throwing")

    def test_allocation_failure_is_one_error_line(self):
        # A download is written to disk as it arrives, so even a 60 MiB one fits in a 64 MiB
        # address space; a 60 MiB file tree is held whole, which that space cannot give.
        self.remote_file("assets/big.bin", b"x" * (60 << 20))

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (64 << 20, resource.getrlimit(resource.RLIMIT_AS)[1]))
        self.assertRun(self.theme_cmd("pull", preexec_fn=limit_memory))
        self.assertEqual((self.theme / "assets/big.bin").stat().st_size, 60 << 20)

        self.api.set_tree("[" + " " * (60 << 20) + "]")
        self.assertFails(self.theme_cmd("pull", "--force", preexec_fn=limit_memory), "Out of memory")
        self.assertEqual(sorted(file_tree(self.theme)), ["assets/big.bin"])

    def test_a_large_json_file_is_checked_in_little_memory(self):
        # Five million numbers would take far more than 64 MiB as a parsed value; checking
        # keeps none of it (freeing such a value could itself need memory and abort).
        self.local_file("layout/theme.liquid", "x")
        self.local_file("config/settings_data.json", "[" + ",".join(["0"] * ((5 << 20) // 2 - 1)) + "]")

        def limit_memory():
            resource.setrlimit(resource.RLIMIT_AS, (64 << 20, resource.getrlimit(resource.RLIMIT_AS)[1]))
        result = self.theme_cmd("check", preexec_fn=limit_memory)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
