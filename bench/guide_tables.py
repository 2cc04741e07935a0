#!/usr/bin/python3
"""Writes the figures of one run into the guides that quote them.

  guide_tables.py [--run ID] RESULTS FILE...

Each block of a FILE between "<!-- bench:NAME -->" and "<!-- /bench:NAME -->"
is replaced by the table NAME made from the run's figures (by default the
last run of RESULTS), with the run's conditions and, beside every figure
that has a goal, whether it was met. The rest of the file stays as it is.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import results  # noqa: E402

# A block: "<!-- bench:NAME -->", what was made for it, "<!-- /bench:NAME -->";
# NAME is a table of BLOCKS, or conditions-BENCHMARK[,BENCHMARK...] for the
# caption of a chart.
BLOCK = re.compile(r"(<!-- bench:([\w,-]+) -->\n)(.*?)(<!-- /bench:\2 -->)", re.DOTALL)
LINE_CASES = ["recv_ints", "recv_floats", "recv_doubles", "recv_bytes",
              "send_ints", "send_floats", "send_doubles", "send_bytes"]
VALUE_SETS = [("uniform", "uniform"), ("random_bits", "random bits")]


class Tables:
    def __init__(self, figures, goals):
        self.figures = figures
        self.goals = goals

    def value(self, name):
        figure = self.figures.get(name)
        return None if figure is None else figure["value"]

    def cell(self, name, unit=""):
        """The figure, and beside it each of its goals and the outcome."""
        value = self.value(name)
        text = "not measured" if value is None else results.format_value(value) + unit
        for goal in self.goals:
            if goal["figure"] == name:
                verdict = results.outcome(goal, self.figures.get(name))
                word = results.COMPARISON_WORDS[goal["comparison"]]
                shown = "**missed**" if verdict == "MISSED" else verdict
                text += f" (goal {word} {goal['bound']:g}: {shown})"
        return text

    def conditions(self, benchmarks):
        measured = [f for f in self.figures.values() if f["benchmark"] in benchmarks]
        if not measured:
            return "*Not measured in this run.*\n"
        rounds = sorted({f["rounds"] for f in measured})
        text = "Measured " + results.describe_conditions(measured)
        if rounds and rounds != [1]:
            text += "; medians of " + " or ".join(str(r) for r in rounds) + " rounds"
        return f"*{text}.*\n"


def table(header, rows, text_columns=1):
    """A Markdown table; the columns after the first `text_columns` hold
    numbers and stand to the right."""
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i < text_columns else "---:"
                            for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def driver(t):
    settings = ["native", "qemu-arm"]
    rows = [[label] + [t.cell(f"driver/{s}/{key}", unit) for s in settings]
            for label, key, unit in [
                ("pathrelay", "pathrelay_ms", " ms"),
                ("bare floor: the exchange alone", "bare_floor_ms", " ms"),
                ("full floor: the exchange, the log, the lookup, the datagram sockets",
                 "full_floor_ms", " ms"),
                ("pathrelay / bare floor", "pathrelay_over_bare_floor", ""),
                ("pathrelay / full floor", "pathrelay_over_full_floor", "")]]
    return t.conditions({"driver"}) + "\n" + table(
        ["median of a whole run", "natively", "static, under qemu-arm"], rows)


def transfers(t, value_sets=VALUE_SETS):
    rows = []
    for case in LINE_CASES:
        for key, label in value_sets:
            prefix = f"transfers/{case}/{key}/"
            rows.append([f"`{case}`", label] + [
                t.cell(prefix + name, unit) for name, unit in [
                    ("transfer_ms", ""), ("floor_ms", ""), ("transfer_over_floor", ""),
                    ("line_ms", ""), ("printf_line_ms", ""), ("printf_over_line", "")]])
    return t.conditions({"transfers"}) + "\n" + table(
        ["transfer", "values", "transfer, ms", "its floor, ms", "against the floor",
         "line, ms", "printf line, ms", "printf / line"], rows, text_columns=2)


def transfers_uniform(t):
    return transfers(t, VALUE_SETS[:1])


def log_lines(t):
    rows = []
    for case in LINE_CASES:
        for key, label in VALUE_SETS:
            rows.append([f"`{case}`", label] + [
                t.cell(f"log_lines/{setting}/{case}/{key}/printf_over_formatter")
                for setting in ("native", "qemu-arm")])
    return t.conditions({"log_lines"}) + "\n" + table(
        ["line", "values", "printf / formatter, natively", "printf / formatter, qemu-arm"],
        rows, text_columns=2)


SYMDEPS_TOOLS = [("read_floor", "read floor"), ("floor_all_cores", "read floor, all cores"),
                 ("jobs_1", "symdeps `--jobs 1`"),
                 ("all_cores", "symdeps, all cores"), ("llvm_nm", "`llvm-nm -u`"),
                 ("readelf", "`readelf -rsW`"), ("eu_readelf", "`eu-readelf -s -r`"),
                 ("xargs_alone", "xargs alone")]


def symdeps_sets(t):
    sets = {name.split("/")[1] for name in t.figures if name.startswith("symdeps/")}
    objects = sorted((s for s in sets if s.endswith("_objects")), key=results.objects_in_set)
    return objects + sorted(s for s in sets if "_archives_of_" in s)


def set_label(name):
    words = name.split("_")
    if words[1] == "archives":
        return f"{int(words[0]):,} archives of {int(words[3]):,} members"
    return f"{int(words[0]):,} objects"


def symdeps(t):
    rows = [[set_label(s)] + [t.cell(f"symdeps/{s}/{key}_s", " s") for key, _ in SYMDEPS_TOOLS]
            for s in symdeps_sets(t)]
    return t.conditions({"symdeps"}) + "\n" + table(
        ["set"] + [label for _, label in SYMDEPS_TOOLS], rows)


def symdeps_goals(t):
    rows = [[set_label(s)] + [t.cell(f"symdeps/{s}/{key}") for key in
                                 ("jobs_1_over_floor", "llvm_nm_over_jobs_1",
                                  "all_cores_over_floor", "all_cores_over_floor_all_cores",
                                  "jobs_1_over_all_cores", "read_floor_over_floor_all_cores")]
            for s in symdeps_sets(t)]
    return t.conditions({"symdeps"}) + "\n" + table(
        ["set", "`--jobs 1` / read floor", "`llvm-nm -u` / `--jobs 1`",
         "all cores / read floor", "all cores / read floor on all cores",
         "`--jobs 1` / all cores", "read floor / read floor on all cores"], rows)


MACHINE_WORK = [("compute", "compute: arithmetic in registers"),
                ("memory", "memory: copies larger than the caches"),
                ("fresh_pages", "fresh pages: faults of new memory in one process")]


def symdeps_machine(t):
    rows = [[label, t.cell(f"symdeps/machine/{key}_scaling")] for key, label in MACHINE_WORK]
    return t.conditions({"symdeps"}) + "\n" + table(
        ["work, the same on each thread", "all cores do this many times one's"], rows,
        text_columns=1)


RECEIVER_CLIENTS = [1, 16, 64, 256, 1024]


def receiver_idle_count(t):
    """The number of idle connections the run held (10,000 unless told)."""
    for name in t.figures:
        match = re.fullmatch(r"receiver/relay-receiver/(\d+)_idle/rss_mb", name)
        if match:
            return int(match.group(1))
    return 10000


FIXTUREGEN_RUNS = [("fixturegen", "fixturegen, new directory"),
                   ("renamed_floor", "write floor, temporary and rename"),
                   ("plain_floor", "write floor, in place"),
                   ("replacing", "fixturegen over an older set"),
                   ("renamed_floor_replacing", "write floor over an older set")]


def fixturegen(t):
    sets = sorted({name.split("/")[1] for name in t.figures
                   if name.startswith("fixturegen/synthetic_")},
                  key=lambda s: int(s.split("_")[1]))
    rows = [[f"{int(s.split('_')[1]):,} modules"]
            + [t.cell(f"fixturegen/{s}/{key}_s", " s") for key, _ in FIXTUREGEN_RUNS]
            + [t.cell(f"fixturegen/{s}/{key}") for key in
               ("over_write_floor", "over_plain_write_floor", "replacing_over_write_floor")]
            for s in sets]
    if not rows:
        return t.conditions({"fixturegen"})
    text = t.conditions({"fixturegen"}) + "\n" + table(
        ["set"] + [label for _, label in FIXTUREGEN_RUNS]
        + ["fixturegen / write floor", "fixturegen / floor in place",
           "over an older set / write floor"], rows)
    return text + ("\nA module source of 1,000,000 statements: "
                   + t.cell("fixturegen/1000000_statements_s", " s") + ".\n")


def receiver(t):
    rows = []
    for clients in RECEIVER_CLIENTS:
        prefix = f"/{clients}_clients/"
        rows.append([f"{clients:,}", t.cell("receiver/floor" + prefix + "runs_per_s"),
                     t.cell("receiver/relay-receiver" + prefix + "runs_per_s"),
                     t.cell(f"receiver/relay-receiver/runs_{clients}_over_floor"),
                     t.cell("receiver/floor" + prefix + "p99_ms"),
                     t.cell("receiver/relay-receiver" + prefix + "p99_ms")])
    idle = receiver_idle_count(t)
    held = [[label, t.cell(f"receiver/relay-receiver/{key}/rss_mb", " MB"),
             t.cell(f"receiver/relay-receiver/{key}/p99_ms")]
            for label, key in (("none", "no_idle"), (f"{idle:,}", f"{idle}_idle"))]
    stalled = [[label, t.cell(f"receiver/relay-receiver/stalled_output/{key}", " s")]
               for label, key in (("SIGTERM to the end of the process", "stop_s"),
                                  ("a silent connection closed, `--idle-timeout 1`",
                                   "idle_close_s"))]
    return (t.conditions({"receiver"}) + "\n" + table(
        ["clients", "floor server, runs per second", "relay-receiver, runs per second",
         "relay-receiver / floor", "floor server, p99 of a run, ms",
         "relay-receiver, p99 of a run, ms"], rows)
        + "\n" + table(["idle connections held", "resident memory", "p99 of a new client's run, ms"],
                        held)
        + f"\nThe 99th percentile with {idle:,} idle connections against none: "
        + t.cell(f"receiver/relay-receiver/p99_{idle}_idle_over_none") + ".\n\n"
        + table(["with standard output stalled", "time"], stalled))


def goals(t):
    rows = []
    for goal in t.goals:
        figure = t.figures.get(goal["figure"])
        verdict = results.outcome(goal, figure)
        rows.append([goal["name"], "-" if figure is None else results.format_value(
            figure["value"]), f"{results.COMPARISON_WORDS[goal['comparison']]} {goal['bound']:g}",
                     "**missed**" if verdict == "MISSED" else verdict])
    benchmarks = {results.benchmark_of(g["figure"]) for g in t.goals}
    return t.conditions(benchmarks) + "\n" + table(["goal", "figure", "bound", "outcome"], rows,
                                            text_columns=1)


BLOCKS = {"driver": driver, "transfers": transfers, "transfers-uniform": transfers_uniform,
          "log-lines": log_lines, "symdeps": symdeps, "symdeps-goals": symdeps_goals,
          "symdeps-machine": symdeps_machine,
          "fixturegen": fixturegen,
          "receiver": receiver, "goals": goals}


def rewrite(text, tables):
    def replace(match):
        name = match.group(2)
        if name.startswith("conditions-"):
            # The caption of a chart: the conditions of its benchmark's figures.
            made = tables.conditions(set(name[len("conditions-"):].split(",")))
        elif name in BLOCKS:
            made = BLOCKS[name](tables)
        else:
            raise results.Failure(f"no table called {name}")
        return match.group(1) + made + match.group(4)
    return BLOCK.sub(replace, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run")
    parser.add_argument("results")
    parser.add_argument("files", nargs="+")
    arguments = parser.parse_args()
    try:
        _, figures = results.figures_of_run(results.read_results(arguments.results),
                                            arguments.run)
        tables = Tables(figures, results.read_goals(results.goals_path()))
        for path in arguments.files:
            with open(path, encoding="utf-8") as file:
                text = file.read()
            rewritten = rewrite(text, tables)
            if rewritten != text:
                with open(path, "w", encoding="utf-8") as file:
                    file.write(rewritten)
    except results.Failure as failure:
        print(f"guide_tables: {failure}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
