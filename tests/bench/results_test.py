#!/usr/bin/python3
"""bench/results.py: the summary holds a run's figures to the goals (met,
missed, not measured, and the status), and `record` keeps each figure a
benchmark hands over with the conditions of its run."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RESULTS = os.path.join(ROOT, "bench", "results.py")
sys.path.insert(0, os.path.join(ROOT, "bench"))
import results  # noqa: E402

GOALS = """\
# goals of two benchmarks
demo/a/ratio    <= 1.3  a at most 1.3
demo/b/per_s    >= 4    b at least 4

demo/c/ratio    <  1    c below 1
other/x/ms      >  2    x above 2
"""


def figure(name, value, run="r1", noisy=False):
    return {"run": run, "benchmark": name.split("/")[0], "figure": name, "value": value,
            "unit": "ratio", "rounds": 3, "date": "2026-01-02T03:04:05+00:00",
            "processor": "Example Processor", "cores": 4, "commit": "0123456789ab",
            "load_before": [3.0 if noisy else 0.5, 0.4, 0.3], "load_after": [0.5, 0.4, 0.3],
            "noisy": noisy}


class Scratch(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.results = os.path.join(self.directory.name, "results.jsonl")
        self.goals = os.path.join(self.directory.name, "goals")
        self.write_goals(GOALS)

    def tearDown(self):
        self.directory.cleanup()

    def write_goals(self, text):
        with open(self.goals, "w", encoding="utf-8") as goals:
            goals.write(text)

    def write_results(self, figures):
        with open(self.results, "w", encoding="utf-8") as lines:
            lines.writelines(json.dumps(f) + "\n" for f in figures)

    def run_results(self, *arguments, extra_environment=None):
        environment = dict(os.environ, PATHRELAY_BENCH_RESULTS=self.results,
                           PATHRELAY_BENCH_GOALS=self.goals)
        environment.pop("PATHRELAY_BENCH_RUN", None)
        environment.update(extra_environment or {})
        return subprocess.run([RESULTS, *arguments], env=environment, capture_output=True,
                              text=True, check=False, cwd=self.directory.name)

    def outcome_lines(self, output):
        """The outcome and the figure's name of each goal line."""
        lines = {}
        for line in output.splitlines():
            words = line.split()
            if line.rstrip().endswith("]") or line.rstrip().endswith("(noisy)"):
                name = line[line.rindex("[") + 1:line.rindex("]")]
                lines[name] = " ".join(words[:2]) if words[0] == "not" else words[0]
        return lines


class SummaryTest(Scratch):
    def test_goal_whose_figure_was_not_measured_says_so_and_fails_nothing(self):
        self.write_results([figure("demo/a/ratio", 1.2), figure("demo/b/per_s", 5)])
        done = self.run_results("summary", "--benchmark", "demo")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(self.outcome_lines(done.stdout),
                         {"demo/a/ratio": "met", "demo/b/per_s": "met",
                          "demo/c/ratio": "not measured"})
        # Each goal line shows the figure beside its goal.
        line = next(l for l in done.stdout.splitlines() if "[demo/a/ratio]" in l)
        self.assertIn("1.20", line)
        self.assertIn("<= 1.3", line)

    def test_missed_goal_makes_the_status_one(self):
        self.write_results([figure("demo/a/ratio", 1.2), figure("demo/b/per_s", 3.9),
                            figure("demo/c/ratio", 0.5)])
        done = self.run_results("summary", "--benchmark", "demo")
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertEqual(self.outcome_lines(done.stdout)["demo/b/per_s"], "MISSED")
        self.assertIn("1 of 3 goals missed", done.stdout)

    def test_each_comparison_at_and_beside_its_bound(self):
        cases = [("<=", 1.3, 1.3, "met"), ("<=", 1.3, 1.31, "MISSED"),
                 (">=", 4, 4, "met"), (">=", 4, 3.99, "MISSED"),
                 ("<", 1, 1, "MISSED"), ("<", 1, 0.99, "met"),
                 (">", 2, 2, "MISSED"), (">", 2, 2.01, "met")]
        for comparison, bound, value, expected in cases:
            with self.subTest(comparison=comparison, value=value):
                self.write_goals(f"demo/a/ratio {comparison} {bound} the goal\n")
                self.write_results([figure("demo/a/ratio", value)])
                done = self.run_results("summary")
                self.assertEqual(self.outcome_lines(done.stdout), {"demo/a/ratio": expected})
                self.assertEqual(done.returncode, 1 if expected == "MISSED" else 0)

    def test_only_the_runs_own_figures_count(self):
        # The last run of the file is the one summarized, unless one is named.
        self.write_results([figure("demo/a/ratio", 1.0, run="r0"),
                            figure("demo/b/per_s", 5, run="r1")])
        latest = self.outcome_lines(self.run_results("summary", "--benchmark", "demo").stdout)
        self.assertEqual(latest["demo/a/ratio"], "not measured")
        earlier = self.outcome_lines(
            self.run_results("summary", "--benchmark", "demo", "--run", "r0").stdout)
        self.assertEqual(earlier["demo/a/ratio"], "met")
        self.assertEqual(earlier["demo/b/per_s"], "not measured")

    def test_summary_of_every_benchmark_names_the_noisy_figures(self):
        self.write_results([figure("demo/a/ratio", 1.0), figure("other/x/ms", 1.0, noisy=True)])
        done = self.run_results("summary")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(set(self.outcome_lines(done.stdout)),
                         {"demo/a/ratio", "demo/b/per_s", "demo/c/ratio", "other/x/ms"})
        noisy = [l for l in done.stdout.splitlines() if l.endswith("(noisy)")]
        self.assertEqual(len(noisy), 1)
        self.assertIn("[other/x/ms]", noisy[0])
        self.assertIn("noisy", done.stdout.splitlines()[2])

    def test_malformed_goal_is_refused_with_its_line(self):
        for line in ("demo/a/ratio =< 1.3 wrong comparison", "demo/a/ratio <= many no number",
                     "demo/a/ratio <= 1.3", "no-benchmark <= 1 no slash"):
            with self.subTest(line=line):
                self.write_goals("# first\n\n" + line + "\n")
                done = self.run_results("summary")
                self.assertEqual(done.returncode, 2)
                self.assertIn("goals:3:", done.stderr)

    def test_noisy_means_above_half_the_cores(self):
        self.assertTrue(results.is_noisy([7.51, 1, 1], 15))
        self.assertFalse(results.is_noisy([7.5, 20, 20], 15))

    def test_conditions_name_each_day_machine_and_commit_once(self):
        one = [figure("demo/a/ratio", 1), figure("demo/b/per_s", 5)]
        self.assertEqual(results.describe_conditions(one),
                         "2026-01-02 on Example Processor (4 cores), load average 0.5 to 0.5, "
                         "commit 0123456789ab")
        # A benchmark measured again apart from the rest of its run's figures.
        later = dict(figure("other/x/ms", 3), date="2026-02-03T00:00:00+00:00",
                     processor="Other Processor", cores=8, commit="ba9876543210")
        self.assertEqual(results.describe_conditions(one + [later]),
                         "2026-01-02 and 2026-02-03 on Example Processor (4 cores) and "
                         "Other Processor (8 cores), load average 0.5 to 0.5, "
                         "commits 0123456789ab and ba9876543210")


class RecordTest(Scratch):
    def record(self, script, benchmark="demo"):
        done = self.run_results("record", benchmark, "--", "sh", "-c", script,
                                extra_environment={"PATHRELAY_BENCH_RUN": "the-run"})
        return done, results.read_results(self.results)

    def test_each_figure_is_one_object_with_the_conditions_of_its_run(self):
        done, recorded = self.record(
            'printf "demo/a/ratio\\t1.25\\tratio\\t9\\ndemo/b/per_s\\t4000\\truns/s\\t1\\n"'
            ' >>"$PATHRELAY_BENCH_FIGURES"')
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([(f["figure"], f["value"], f["unit"], f["rounds"]) for f in recorded],
                         [("demo/a/ratio", 1.25, "ratio", 9), ("demo/b/per_s", 4000, "runs/s", 1)])
        cores = int(subprocess.run(["nproc"], capture_output=True, text=True).stdout)
        head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=12", "HEAD"],
                              capture_output=True, text=True).stdout.strip()
        for entry in recorded:
            self.assertEqual(entry["run"], "the-run")
            self.assertEqual(entry["benchmark"], "demo")
            self.assertEqual(entry["cores"], cores)
            self.assertTrue(entry["commit"].startswith(head), entry["commit"])
            self.assertTrue(entry["processor"])
            self.assertRegex(entry["date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00$")
            for load in ("load_before", "load_after"):
                self.assertEqual(len(entry[load]), 3)
                self.assertTrue(all(v >= 0 for v in entry[load]))
            self.assertEqual(entry["noisy"], entry["load_before"][0] > cores / 2)

    def test_failed_command_fails_the_record(self):
        done, recorded = self.record(
            'printf "demo/a/ratio\\t1.0\\tratio\\t1\\n" >>"$PATHRELAY_BENCH_FIGURES"; exit 3')
        self.assertEqual(done.returncode, 1)
        self.assertIn("status 3", done.stderr)

    def test_figure_lines_that_are_not_figures_of_the_benchmark_are_refused(self):
        for line in ("other/a/ratio\\t1\\tratio\\t1", "demo/a/ratio\\tnan\\tratio\\t1",
                     "demo/a/ratio\\t1\\tratio", "demo/a/ratio\\tfast\\tratio\\t1"):
            with self.subTest(line=line):
                done, recorded = self.record(f'printf "{line}\\n" >>"$PATHRELAY_BENCH_FIGURES"')
                self.assertEqual(done.returncode, 2)
                self.assertIn("figure line 1", done.stderr)
                self.assertEqual(recorded, [])


if __name__ == "__main__":
    unittest.main()
