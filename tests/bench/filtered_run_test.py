#!/usr/bin/python3
"""A transfer benchmark run that measures one row (--benchmark_filter):
its figures are that row's alone, and the summary says "not measured" for
every goal of the other rows instead of judging figures nobody measured.
PATHRELAY_BENCH_BIN names the directory of the built benchmarks."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TRANSFERS = os.path.join(ROOT, "bench", "transfers.sh")
sys.path.insert(0, os.path.join(ROOT, "bench"))
import results  # noqa: E402


class FilteredRunTest(unittest.TestCase):
    def test_rows_left_out_are_not_measured(self):
        binaries = os.environ["PATHRELAY_BENCH_BIN"]
        with tempfile.TemporaryDirectory() as scratch:
            results_file = os.path.join(scratch, "results.jsonl")
            environment = dict(os.environ, PATHRELAY_BENCH_BIN=binaries,
                               PATHRELAY_BENCH_RESULTS=results_file)
            environment.pop("PATHRELAY_BENCH_RUN", None)
            done = subprocess.run(
                [TRANSFERS, "--benchmark_filter=/recv_bytes/uniform/",
                 "--benchmark_repetitions=1"],
                env=environment, capture_output=True, text=True, check=False)
            recorded = results.read_results(results_file)
        # Met or missed depends on the machine; either is an answer.
        self.assertIn(done.returncode, (0, 1), done.stderr)
        prefix = "transfers/recv_bytes/uniform/"
        self.assertEqual(sorted(f["figure"] for f in recorded), sorted(
            prefix + name for name in ("transfer_ms", "floor_ms", "transfer_over_floor",
                                       "line_ms", "printf_line_ms", "printf_over_line")))
        goal_lines = [l for l in done.stdout.splitlines() if l.rstrip().endswith("]")
                      or l.rstrip().endswith("(noisy)")]
        self.assertEqual(len(goal_lines), 18)
        for line in goal_lines:
            measured = "[" + prefix in line
            with self.subTest(line=line):
                outcome = line.split()[0]
                self.assertIn(outcome, ("met", "MISSED") if measured else ("not",))
                if not measured:
                    self.assertIn("not measured", line)


if __name__ == "__main__":
    unittest.main()
