#!/usr/bin/python3
"""The figures drawn from a results file: bench/charts.py draws every chart
from the small run in results.jsonl beside this file, each an SVG image
whose caption names the machine and the date, the same bytes every time;
bench/guide_tables.py writes the run's tables into a README's blocks and
leaves the rest of it alone."""

import json
import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHARTS = os.path.join(ROOT, "bench", "charts.py")
GUIDE_TABLES = os.path.join(ROOT, "bench", "guide_tables.py")
FIXTURE = os.path.join(HERE, "results.jsonl")
EVERY_CHART = ["driver.svg", "log_lines.svg", "receiver.svg", "symdeps.svg"]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


class ChartsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.directory = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def draw(self, results, into):
        return run(CHARTS, results, into)

    def test_every_chart_is_drawn_with_its_caption(self):
        done = self.draw(FIXTURE, self.directory)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(self.directory)), EVERY_CHART)
        for name in EVERY_CHART:
            with self.subTest(chart=name):
                root = ElementTree.parse(os.path.join(self.directory, name)).getroot()
                self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
                text = " ".join("".join(root.itertext()).split())
                self.assertIn("Example Processor @ 1.00GHz (4 cores)", text)
                self.assertIn("2026-01-02", text)
        # The symdeps figures of the fixture were measured under load.
        with open(os.path.join(self.directory, "symdeps.svg"), encoding="utf-8") as chart:
            self.assertIn("noisy", chart.read())

    def test_same_results_make_the_same_files(self):
        again = os.path.join(self.directory, "again")
        self.assertEqual(self.draw(FIXTURE, self.directory).returncode, 0)
        self.assertEqual(self.draw(FIXTURE, again).returncode, 0)
        for name in EVERY_CHART:
            with open(os.path.join(self.directory, name), "rb") as first, \
                    open(os.path.join(again, name), "rb") as second:
                self.assertEqual(first.read(), second.read(), name)

    def test_chart_without_figures_is_not_drawn_and_fails(self):
        partial = os.path.join(self.directory, "partial.jsonl")
        with open(FIXTURE, encoding="utf-8") as full, open(partial, "w", encoding="utf-8") as out:
            out.writelines(line for line in full if json.loads(line)["benchmark"] != "receiver")
        charts = os.path.join(self.directory, "charts")
        done = self.draw(partial, charts)
        self.assertEqual(done.returncode, 1)
        self.assertIn("receiver.svg is not drawn", done.stderr)
        self.assertEqual(sorted(os.listdir(charts)),
                         [n for n in EVERY_CHART if n != "receiver.svg"])


class ReadmeFiguresTest(unittest.TestCase):
    def rewrite(self, text, *extra):
        with tempfile.NamedTemporaryFile("w+", suffix=".md", encoding="utf-8") as readme:
            readme.write(text)
            readme.flush()
            done = run(GUIDE_TABLES, *extra, FIXTURE, readme.name)
            readme.seek(0)
            return done, readme.read()

    def test_blocks_get_the_runs_tables_and_the_rest_stays(self):
        text = ("# Title\n\nBefore.\n\n<!-- bench:driver -->\nold figures\n<!-- /bench:driver -->\n"
                "\nBetween.\n<!-- bench:receiver -->\n<!-- /bench:receiver -->\nAfter.\n")
        done, rewritten = self.rewrite(text)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(rewritten.startswith("# Title\n\nBefore.\n\n<!-- bench:driver -->\n"))
        self.assertTrue(rewritten.endswith("<!-- /bench:receiver -->\nAfter.\n"))
        self.assertNotIn("old figures", rewritten)
        driver = rewritten[rewritten.index("bench:driver"):rewritten.index("/bench:driver")]
        self.assertIn("Measured 2026-01-02 on Example Processor @ 1.00GHz (4 cores)", driver)
        # The fixture's driver run missed its goals under qemu-arm, and says so.
        ratio_row = next(l for l in driver.splitlines() if l.startswith("| pathrelay / bare"))
        self.assertIn("(goal at most 1.3: **missed**)", ratio_row)
        # The receiver's three tables, each figure with its goal.
        receiver = rewritten[rewritten.index("bench:receiver"):]
        self.assertIn("| 1,024 | 14410 | 8820 | 0.612 (goal at least 0.9: **missed**) |", receiver)
        self.assertIn("| 10,000 | 132 MB (goal at most 64: **missed**) | 1.97 |", receiver)
        self.assertIn("none idle: 1.07 (goal at most 1.2: met)", receiver.replace(
            "10,000 idle connections against none", "none idle"))
        self.assertIn("| SIGTERM to the end of the process | 5.00 s (goal at most 1: **missed**) |",
                      receiver)

    def test_rewriting_twice_changes_nothing(self):
        _, once = self.rewrite("<!-- bench:goals -->\n<!-- /bench:goals -->\n")
        _, twice = self.rewrite(once)
        self.assertEqual(once, twice)
        self.assertIn("| not measured |", once)  # the fixture has no 100,000 objects

    def test_unknown_block_is_refused(self):
        done, rewritten = self.rewrite("<!-- bench:nothing -->\n<!-- /bench:nothing -->\n")
        self.assertEqual(done.returncode, 2)
        self.assertIn("no table called nothing", done.stderr)


if __name__ == "__main__":
    unittest.main()
