#!/usr/bin/python3
"""A short run of the receiver benchmark (bench/receiver.sh, one window of
each server per count, 300 idle connections) measures the figure of every
receiver goal, with its idle count in the name, and each figure is one a
run can have: runs of both servers at every count, waits within the 5 s
the benchmark gives them. PATHRELAY_BENCH_BIN names the directory of the
built benchmarks."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RECEIVER = os.path.join(ROOT, "bench", "receiver.sh")
sys.path.insert(0, os.path.join(ROOT, "bench"))
import results  # noqa: E402

IDLE = 300


class ReceiverRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            results_file = os.path.join(scratch, "results.jsonl")
            environment = dict(os.environ, PATHRELAY_BENCH_RESULTS=results_file, ROUNDS="1",
                               WINDOW_MS="100", IDLE=str(IDLE))
            environment.pop("PATHRELAY_BENCH_RUN", None)
            cls.done = subprocess.run([RECEIVER], env=environment, capture_output=True,
                                      text=True, check=False)
            recorded = results.read_results(results_file) if os.path.exists(results_file) else []
        cls.figures = {f["figure"]: f["value"] for f in recorded}

    def test_every_goal_of_the_benchmark_is_measured(self):
        # Met or missed depends on the machine and the receiver; either is an answer.
        self.assertIn(self.done.returncode, (0, 1), self.done.stderr)
        goals = [g for g in results.read_goals(results.goals_path())
                 if results.benchmark_of(g["figure"]) == "receiver"]
        self.assertGreaterEqual(len(goals), 9)
        for goal in goals:
            name = goal["figure"].replace("10000_idle", f"{IDLE}_idle")
            with self.subTest(goal=name):
                self.assertIn(name, self.figures, "the benchmark said: " + self.done.stderr[-2000:])

    def test_figures_are_ones_a_run_can_have(self):
        for clients in (1, 16, 64, 256, 1024):
            for server in ("floor", "relay-receiver"):
                with self.subTest(server=server, clients=clients):
                    self.assertGreater(self.figures[f"receiver/{server}/{clients}_clients/runs_per_s"],
                                       0)
                    self.assertGreater(self.figures[f"receiver/{server}/{clients}_clients/p99_ms"], 0)
        for wait in ("stop_s", "idle_close_s"):
            with self.subTest(wait=wait):
                self.assertGreater(self.figures[f"receiver/relay-receiver/stalled_output/{wait}"], 0)
                self.assertLessEqual(self.figures[f"receiver/relay-receiver/stalled_output/{wait}"], 5)
        self.assertGreater(self.figures[f"receiver/relay-receiver/{IDLE}_idle/rss_mb"], 0)


class StalledOutputTest(unittest.TestCase):
    """The stalled-output waits against a receiver that a stalled output
    cannot stop (stall_tolerant_receiver.py): the idle limit of 1 s is seen
    to fire after about 1 s and the stop to end the process at once, and
    only the part asked for is measured."""

    def test_a_receiver_that_keeps_serving_is_seen_on_time(self):
        binaries = os.environ["PATHRELAY_BENCH_BIN"]
        with tempfile.TemporaryDirectory() as scratch:
            figure_file = os.path.join(scratch, "figures")
            done = subprocess.run(
                [os.path.join(binaries, "bench-receiver"), "--measure=stalled",
                 os.path.join(HERE, "stall_tolerant_receiver.py"),
                 os.path.join(binaries, "bench-receiver-floor")],
                env=dict(os.environ, PATHRELAY_BENCH_FIGURES=figure_file),
                capture_output=True, text=True, check=False, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(figure_file, encoding="utf-8") as lines:
                figures = {line.split("\t")[0]: float(line.split("\t")[1]) for line in lines}
        prefix = "receiver/relay-receiver/stalled_output/"
        self.assertEqual(sorted(figures), [prefix + "idle_close_s", prefix + "stop_s"])
        self.assertGreaterEqual(figures[prefix + "idle_close_s"], 0.9)
        self.assertLessEqual(figures[prefix + "idle_close_s"], 1.5)
        self.assertLess(figures[prefix + "stop_s"], 1)


if __name__ == "__main__":
    unittest.main()
