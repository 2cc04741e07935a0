#!/usr/bin/python3
"""The machine's scaling, which the symdeps benchmark reports as the ceiling
of its all-cores ratios, counts what N threads really get done: confined to
one processor, four threads do the work of one, whatever -j says. Usage:
machine_scaling_test.py MACHINE_SCALING"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else None
KINDS = ("compute", "memory", "fresh_pages")


def run(*arguments, cpus=None):
    """The tool's status, its figures by name and its standard error."""
    with tempfile.NamedTemporaryFile("r", suffix=".tsv") as figures:
        command = [TOOL, *arguments]
        if cpus is not None:
            command = ["taskset", "-c", cpus, *command]
        result = subprocess.run(command, capture_output=True, text=True, check=False,
                                env=dict(os.environ, PATHRELAY_BENCH_FIGURES=figures.name))
        found = {}
        for line in figures.read().splitlines():
            name, value, unit, rounds = line.split("\t")
            found[name] = (float(value), unit, int(rounds))
    return result.returncode, found, result.stdout, result.stderr


class MachineScalingTest(unittest.TestCase):
    def test_threads_sharing_one_processor_scale_by_one(self):
        for threads in ("1", "4"):
            with self.subTest(threads=threads):
                status, figures, table, errors = run("-j", threads, "-r", "5", cpus="0")
                self.assertEqual(status, 0, errors)
                self.assertEqual(sorted(figures),
                                 sorted(f"symdeps/machine/{kind}_scaling" for kind in KINDS))
                for name, (value, unit, rounds) in figures.items():
                    self.assertEqual((unit, rounds), ("ratio", 5), name)
                    # Four threads taking turns on one processor take four
                    # times as long: a scaling near 1, far from 4, with room
                    # for what other programs do to the memory meanwhile.
                    self.assertGreater(value, 0.5, name)
                    self.assertLess(value, 2, name)
                self.assertIn(f"on {threads} threads against one", table)

    def test_usage_errors_are_refused(self):
        for arguments in (["-j", "0"], ["-j", "1025"], ["-r", "0"], ["-r", "x"], ["-k"], ["-j"]):
            with self.subTest(arguments=arguments):
                status, figures, table, errors = run(*arguments)
                self.assertEqual((status, figures, table), (2, {}, ""))
                self.assertTrue(errors.startswith("machine_scaling: ")
                                or errors.startswith("usage: machine_scaling"), errors)


if __name__ == "__main__":
    unittest.main()
