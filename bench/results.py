#!/usr/bin/python3
"""The benchmarks' figures, the conditions they were measured in, and the
goals they are held to.

  results.py record BENCHMARK -- COMMAND...
      runs COMMAND with PATHRELAY_BENCH_FIGURES naming a file it appends its
      figures to ("NAME<TAB>VALUE<TAB>UNIT<TAB>ROUNDS" lines, each NAME
      starting with "BENCHMARK/"), then adds each figure to the results as
      one JSON object with the conditions of the run.
  results.py summary [--benchmark NAME] [--run ID]
      prints every goal (of one benchmark, or all) with its figure from the
      run and met, MISSED or not measured; exits 1 when a goal is missed.

The results file is PATHRELAY_BENCH_RESULTS (default build/bench/results.jsonl),
the run PATHRELAY_BENCH_RUN (by default, for a summary, the last run in the
file), the goals bench/goals (PATHRELAY_BENCH_GOALS).
"""

import argparse
import datetime
import json
import math
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPARISONS = {
    "<=": lambda value, bound: value <= bound,
    ">=": lambda value, bound: value >= bound,
    "<": lambda value, bound: value < bound,
    ">": lambda value, bound: value > bound,
}
COMPARISON_WORDS = {"<=": "at most", ">=": "at least", "<": "below", ">": "above"}


class Failure(Exception):
    """A failure the command reports in one line and exit status 2."""


def results_path():
    return os.environ.get("PATHRELAY_BENCH_RESULTS") or os.path.join(
        ROOT, "build", "bench", "results.jsonl")


def goals_path():
    return os.environ.get("PATHRELAY_BENCH_GOALS") or os.path.join(ROOT, "bench", "goals")


def benchmark_of(figure):
    return figure.split("/", 1)[0]


def objects_in_set(name):
    """How many objects a symdeps set holds, from its name: N_objects, or
    A_archives_of_M; None for another name."""
    words = name.split("_")
    try:
        if len(words) == 2 and words[1] == "objects":
            return int(words[0])
        if len(words) == 4 and words[1:3] == ["archives", "of"]:
            return int(words[0]) * int(words[3])
    except ValueError:
        pass
    return None


# The goals: one a line, "FIGURE COMPARISON BOUND NAME", # for comments.
def read_goals(path):
    goals = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 3)
            try:
                if len(fields) < 4 or fields[1] not in COMPARISONS or "/" not in fields[0]:
                    raise ValueError
                bound = float(fields[2])
            except ValueError:
                raise Failure(f"{path}:{number}: not FIGURE <=|>=|<|> BOUND NAME: {line}")
            goals.append({"figure": fields[0], "comparison": fields[1], "bound": bound,
                          "name": fields[3]})
    return goals


def read_results(path):
    """Every figure object of the results file, in the order written."""
    if not os.path.exists(path):
        return []
    figures = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if not line.strip():
                continue
            try:
                figures.append(json.loads(line))
            except json.JSONDecodeError as error:
                raise Failure(f"{path}:{number}: {error}")
    return figures


def figures_of_run(figures, run=None):
    """The figures of `run` (the last run of the file when None), by name;
    a figure measured twice in it counts as last measured."""
    if run is None and figures:
        run = figures[-1]["run"]
    return run, {f["figure"]: f for f in figures if f["run"] == run}


def outcome(goal, figure):
    if figure is None:
        return "not measured"
    return "met" if COMPARISONS[goal["comparison"]](figure["value"], goal["bound"]) else "MISSED"


# The conditions of a run.

def processor_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                key, _, value = line.partition(":")
                if key.strip() in ("model name", "Hardware", "cpu model"):
                    return " ".join(value.split())
    except OSError:
        pass
    return os.uname().machine


def load_average():
    with open("/proc/loadavg", encoding="utf-8") as load:
        return [float(v) for v in load.read().split()[:3]]


def cores():
    return len(os.sched_getaffinity(0))


def commit():
    def git(*arguments):
        return subprocess.run(["git", "-C", ROOT, *arguments], capture_output=True,
                              text=True, check=False)
    head = git("rev-parse", "--short=12", "HEAD")
    if head.returncode != 0:
        return "unknown"
    changed = git("status", "--porcelain", "--untracked-files=no").stdout.strip()
    return head.stdout.strip() + ("-dirty" if changed else "")


def is_noisy(load_before, core_count):
    """A run is noisy when it starts with the load average of the last
    minute above half the cores."""
    return load_before[0] > core_count / 2


def read_figure_lines(path, benchmark):
    figures = []
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            fields = line.rstrip("\n").split("\t")
            where = f"figure line {number} ({line.strip()!r})"
            if len(fields) != 4:
                raise Failure(f"{where}: not NAME VALUE UNIT ROUNDS")
            name, value, unit, rounds = fields
            if benchmark_of(name) != benchmark or "/" not in name:
                raise Failure(f"{where}: not a figure of {benchmark}")
            try:
                value, rounds = float(value), int(rounds)
            except ValueError:
                raise Failure(f"{where}: the value or the rounds are not numbers")
            if not math.isfinite(value):
                raise Failure(f"{where}: the value is not a finite number")
            figures.append((name, value, unit, rounds))
    return figures


def record(benchmark, command):
    run = os.environ.get("PATHRELAY_BENCH_RUN") or new_run_id()
    core_count = cores()
    conditions = {
        "run": run,
        "benchmark": benchmark,
        "date": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
        "processor": processor_model(),
        "cores": core_count,
        "commit": commit(),
        "load_before": load_average(),
    }
    with tempfile.NamedTemporaryFile(prefix="figures.", suffix=".tsv") as figure_file:
        environment = dict(os.environ, PATHRELAY_BENCH_FIGURES=figure_file.name)
        try:
            status = subprocess.run(command, env=environment, check=False).returncode
        except OSError as error:
            raise Failure(f"{command[0]}: {error.strerror}")
        conditions["load_after"] = load_average()
        conditions["noisy"] = is_noisy(conditions["load_before"], core_count)
        figures = read_figure_lines(figure_file.name, benchmark)
    path = results_path()
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "a", encoding="utf-8") as results:
        for name, value, unit, rounds in figures:
            entry = dict(conditions, figure=name, value=value, unit=unit, rounds=rounds)
            results.write(json.dumps(entry, sort_keys=True) + "\n")
    if status != 0:
        print(f"results: {' '.join(command)} ended with status {status}", file=sys.stderr)
        return 1
    return 0


def new_run_id():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ") + \
        f"-{os.getpid()}"


def format_value(value):
    if value == 0:
        return "0"
    digits = max(0, 2 - int(math.floor(math.log10(abs(value)))))
    return f"{value:.{min(digits, 6)}f}"


def describe_conditions(figures):
    """One line for the conditions of `figures`: of one run, or of the
    benchmarks of several, each day, machine and commit named once."""
    if not figures:
        return "no figure measured"

    def each(describe):
        return " and ".join(dict.fromkeys(describe(f) for f in figures))

    loads = [f["load_before"][0] for f in figures] + [f["load_after"][0] for f in figures]
    noisy = any(f["noisy"] for f in figures)
    commits = each(lambda f: f["commit"])
    return (each(lambda f: f["date"][:10]) + " on "
            + each(lambda f: f"{f['processor']} ({f['cores']} cores)")
            + f", load average {min(loads):.1f} to {max(loads):.1f}"
            + (", noisy: above half the cores at the start" if noisy else "")
            + (", commits " if " and " in commits else ", commit ") + commits)


def summary(benchmark=None, run=None):
    goals = read_goals(goals_path())
    if benchmark is not None:
        goals = [g for g in goals if benchmark_of(g["figure"]) == benchmark]
    run, measured = figures_of_run(read_results(results_path()), run)
    title = f"goals of {benchmark}" if benchmark else "all goals"
    print(f"\n== {title}, run {run or '(none)'}")
    shown = [f for f in measured.values() if benchmark is None or f["benchmark"] == benchmark]
    print(f"   {describe_conditions(shown)}")
    if not goals:
        print("   no goals")
        return 0
    print(f"   {'outcome':<13} {'figure':>10}  {'goal':<12} name")
    missed = 0
    for goal in goals:
        figure = measured.get(goal["figure"])
        result = outcome(goal, figure)
        missed += result == "MISSED"
        value = "-" if figure is None else format_value(figure["value"])
        noisy = " (noisy)" if figure is not None and figure["noisy"] else ""
        bound = f"{goal['comparison']} {goal['bound']:g}"
        print(f"   {result:<13} {value:>10}  {bound:<12} {goal['name']} [{goal['figure']}]{noisy}")
    if missed:
        print(f"   {missed} of {len(goals)} goals missed")
    return 1 if missed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    record_parser = commands.add_parser("record", help="run a benchmark and add its figures")
    record_parser.add_argument("benchmark")
    record_parser.add_argument("program", nargs=argparse.REMAINDER,
                               help="-- COMMAND [ARGUMENT]...")
    summary_parser = commands.add_parser("summary", help="the goals against a run's figures")
    summary_parser.add_argument("--benchmark")
    summary_parser.add_argument("--run", default=os.environ.get("PATHRELAY_BENCH_RUN"))
    arguments = parser.parse_args()
    try:
        if arguments.command == "record":
            command = arguments.program
            if command[:1] == ["--"]:
                command = command[1:]
            if not command:
                parser.error("record needs a command after --")
            return record(arguments.benchmark, command)
        return summary(arguments.benchmark, arguments.run)
    except Failure as failure:
        print(f"results: {failure}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
