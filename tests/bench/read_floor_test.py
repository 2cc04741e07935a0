#!/usr/bin/python3
"""The symdeps read floor reads every byte of every file it is given, from
operands and lists alike, on one thread or many, and fails on a file it
cannot read. Usage: read_floor_test.py READ_FLOOR"""

import os
import subprocess
import sys
import tempfile
import unittest

FLOOR = sys.argv.pop(1) if len(sys.argv) > 1 else None

# Sizes around the floor's 64 KiB reads: empty, one byte, exactly one read,
# one byte more, several reads.
SIZES = [0, 1, 65536, 65537, 300001]


def run(*arguments):
    return subprocess.run([FLOOR, *arguments], capture_output=True, text=True, check=False)


class ReadFloorTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.paths = []
        for copy in range(7):
            for size in SIZES:
                path = os.path.join(self.directory.name, f"f{copy}_{size}.o")
                with open(path, "wb") as out:
                    out.write(os.urandom(size))
                self.paths.append(path)
        self.total = sum(os.stat(path).st_size for path in self.paths)
        self.list = os.path.join(self.directory.name, "list")
        with open(self.list, "w", encoding="utf-8") as out:
            out.write("".join(path + "\n" for path in self.paths))

    def tearDown(self):
        self.directory.cleanup()

    def test_every_byte_on_any_number_of_threads(self):
        for threads in ([], ["-j", "1"], ["-j", "3"], ["-j", "64"]):
            for files in ([f"@{self.list}"], self.paths, [f"@{self.list}", self.paths[2]]):
                with self.subTest(threads=threads, operands=len(files)):
                    expected = self.total + (os.stat(self.paths[2]).st_size if len(files) == 2
                                             else 0)
                    result = run(*threads, *files)
                    self.assertEqual((result.returncode, result.stdout),
                                     (0, f"{expected} bytes\n"), result.stderr)

    def test_a_file_it_cannot_read_fails_the_run(self):
        missing = os.path.join(self.directory.name, "missing.o")
        with open(self.list, "a", encoding="utf-8") as out:
            out.write(missing + "\n")
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                result = run("-j", threads, f"@{self.list}")
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"read_floor: {missing}: No such file or directory", result.stderr)
                self.assertEqual(result.stdout, "")

    def test_thread_counts_out_of_range_are_refused(self):
        for threads in ("0", "1025", "x", ""):
            with self.subTest(threads=threads):
                result = run("-j", threads, f"@{self.list}")
                self.assertEqual(result.returncode, 2)
                self.assertIn("-j needs a number", result.stderr)


if __name__ == "__main__":
    unittest.main()
