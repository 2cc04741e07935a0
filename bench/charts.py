#!/usr/bin/python3
"""Draws the benchmarks' charts from a results file, as SVG.

  charts.py [--run ID] RESULTS DIRECTORY

The figures of one run of RESULTS (by default its last) become
DIRECTORY/driver.svg, log_lines.svg, receiver.svg and symdeps.svg, each
with a caption naming the machine, the date and the load of the run. A
chart whose figures the run does not hold is not drawn, and the status is 1.
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import results  # noqa: E402

# The same figures make the same file: fixed ids, no date in the metadata,
# text kept as text.
plt.rcParams.update({
    "svg.hashsalt": "pathrelay",
    "svg.fonttype": "none",
    "font.size": 9,
    "axes.titlesize": 10,
    "axes.spines.top": False,
    "axes.spines.right": False,
})
FLOOR_STYLE = {"color": "black", "linestyle": "--", "marker": "o"}
COLORS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#7f7f7f"]


class NoFigures(Exception):
    """The run holds none of the figures a chart needs."""


class Run:
    def __init__(self, figures):
        self.figures = figures

    def value(self, name):
        figure = self.figures.get(name)
        return None if figure is None else figure["value"]

    def of(self, benchmark):
        found = [f for f in self.figures.values() if f["benchmark"] == benchmark]
        if not found:
            raise NoFigures(benchmark)
        return found


def caption(figure, measured):
    """The machine, the date and the load of the figures drawn."""
    text = "Measured " + results.describe_conditions(measured)
    rounds = sorted({f["rounds"] for f in measured})
    if rounds != [1]:
        text += "; medians of " + " or ".join(str(r) for r in rounds) + " rounds"
    figure.text(0.01, 0.005, text, fontsize=7, color="#444444", wrap=True,
                verticalalignment="bottom")


def save(figure, directory, name):
    figure.savefig(os.path.join(directory, name), format="svg", metadata={"Date": None})
    plt.close(figure)


def goal_note(goals, run, figure_name):
    """"met" or "MISSED" against the goals of a figure, as a short note."""
    notes = []
    for goal in goals:
        if goal["figure"] == figure_name:
            verdict = results.outcome(goal, run.figures.get(figure_name))
            notes.append(f"{verdict}: {goal['comparison']} {goal['bound']:g}")
    return ", ".join(notes)


def draw_driver(run, goals, directory):
    measured = run.of("driver")
    settings = [("native", "natively"), ("qemu-arm", "static, under qemu-arm")]
    figure, axes = plt.subplots(1, 2, figsize=(8, 3.4))
    bars = [("bare_floor_ms", "bare floor"), ("full_floor_ms", "full floor"),
            ("pathrelay_ms", "pathrelay")]
    for axis, (setting, title) in zip(axes, settings):
        prefix = f"driver/{setting}/"
        values = [run.value(prefix + key) for key, _ in bars]
        shown = [v if v is not None else 0 for v in values]
        axis.bar([label for _, label in bars], shown, color=["#bbbbbb", "#888888", COLORS[0]])
        axis.set_title(f"a whole run, {title}")
        axis.set_ylabel("ms per run (median)")
        for index, value in enumerate(values):
            axis.text(index, shown[index], "not measured" if value is None else f"{value:.2f}",
                      ha="center", va="bottom", fontsize=8)
        lines = []
        for key, against in (("pathrelay_over_bare_floor", "bare"),
                             ("pathrelay_over_full_floor", "full")):
            ratio = run.value(prefix + key)
            if ratio is not None:
                lines.append(f"{ratio:.2f} x the {against} floor "
                             f"({goal_note(goals, run, prefix + key)})")
        axis.text(0.02, 0.98, "\n".join(lines), transform=axis.transAxes, va="top", fontsize=7.5)
        axis.set_ylim(0, max(shown + [1e-3]) * 1.45)
    figure.suptitle("pathrelay's run against its floors")
    figure.tight_layout(rect=(0, 0.07, 1, 1))
    caption(figure, measured)
    save(figure, directory, "driver.svg")


def transfer_cases(run):
    """The transfer/values cases of the run, in the order they were written."""
    cases = []
    for name in run.figures:
        parts = name.split("/")
        if parts[0] in ("transfers", "log_lines") and len(parts) >= 4:
            case = "/".join(parts[-3:-1])
            if case not in cases:
                cases.append(case)
    return cases


def draw_log_lines(run, goals, directory):
    measured = run.of("transfers") + [f for f in run.figures.values()
                                      if f["benchmark"] == "log_lines"]
    cases = transfer_cases(run)
    figure, (costs, ratios) = plt.subplots(1, 2, figsize=(10, 7.5), sharey=True)
    series = [("floor_ms", "the transfer's floor", "#bbbbbb"),
              ("transfer_ms", "the transfer (Client)", COLORS[0]),
              ("line_ms", "its log line alone", COLORS[2]),
              ("printf_line_ms", "the line by printf", COLORS[3])]
    height = 0.8 / len(series)
    for offset, (key, label, color) in enumerate(series):
        values = [run.value(f"transfers/{case}/{key}") for case in cases]
        positions = [i + offset * height for i, v in enumerate(values) if v is not None]
        costs.barh(positions, [v for v in values if v is not None], height=height, color=color,
                   label=label)
    costs.set_xscale("log")
    costs.set_xlabel("ms per transfer of 512,000 bytes (median)")
    costs.set_title("each transfer and its log line, natively")
    costs.set_yticks([i + 0.4 - height / 2 for i in range(len(cases))])
    costs.set_yticklabels(cases)
    costs.invert_yaxis()
    costs.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.09), ncol=2)

    settings = [("transfers/{case}/printf_over_line", "natively, in the transfer benchmark",
                 COLORS[0]),
                ("log_lines/native/{case}/printf_over_formatter", "natively, bench-log-lines",
                 COLORS[1]),
                ("log_lines/qemu-arm/{case}/printf_over_formatter", "ARM under qemu-arm",
                 COLORS[4])]
    height = 0.8 / len(settings)
    for offset, (pattern, label, color) in enumerate(settings):
        values = [run.value(pattern.format(case=case)) for case in cases]
        positions = [i + offset * height for i, v in enumerate(values) if v is not None]
        ratios.barh(positions, [v for v in values if v is not None], height=height, color=color,
                    label=label)
    for bound, text in ((1, "as fast as printf"), (10, "10 times faster")):
        ratios.axvline(bound, color="black", linestyle=":", linewidth=0.8)
        ratios.text(bound, -0.6, f" {text}", fontsize=7)
    ratios.set_xscale("log")
    ratios.set_xlabel("printf's time / the formatter's (higher is faster)")
    ratios.set_title("each line against printf")
    ratios.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.09), ncol=2)
    figure.suptitle("Log lines against their floors and against printf")
    figure.tight_layout(rect=(0, 0.03, 1, 1))
    caption(figure, measured)
    save(figure, directory, "log_lines.svg")


RECEIVER_CLIENTS = [1, 16, 64, 256, 1024]


def draw_receiver(run, goals, directory):
    measured = run.of("receiver")
    figure, (rates, ratios) = plt.subplots(1, 2, figsize=(9, 3.6))
    highest = 0
    for server, label, style in (("floor", "floor server (the exchange alone, epoll)", FLOOR_STYLE),
                                 ("relay-receiver", "relay-receiver",
                                  {"color": COLORS[0], "marker": "o"})):
        points = [(n, run.value(f"receiver/{server}/{n}_clients/runs_per_s"))
                  for n in RECEIVER_CLIENTS]
        points = [(n, v) for n, v in points if v is not None]
        if points:
            rates.plot(*zip(*points), label=label, **style)
            highest = max([highest] + [v for _, v in points])
    # Room above the lines for the legend.
    rates.set_ylim(0, 1.3 * highest or 1)
    points = [(n, run.value(f"receiver/relay-receiver/runs_{n}_over_floor"))
              for n in RECEIVER_CLIENTS]
    points = [(n, v) for n, v in points if v is not None]
    if points:
        ratios.plot(*zip(*points), color=COLORS[0], marker="o", label="relay-receiver / floor")
    bounds = {g["bound"] for g in goals if g["figure"].endswith("_over_floor")
              and g["figure"].startswith("receiver/")}
    for bound in sorted(bounds):
        ratios.axhline(bound, color=COLORS[3], linestyle=":", label=f"goal: at least {bound:g}")
    # Room above the line for the notes of the other goals.
    ratios.set_ylim(0, max([1.6] + [1.4 * v for _, v in points]))
    for axis in (rates, ratios):
        axis.set_xscale("log", base=2)
        axis.set_xticks(RECEIVER_CLIENTS)
        axis.set_xticklabels([f"{n:,}" for n in RECEIVER_CLIENTS])
        axis.set_xlabel("concurrent clients")
        axis.legend(fontsize=7, loc="upper left" if axis is rates else "lower left")
    rates.set_ylabel("report runs per second")
    rates.set_title("throughput")
    ratios.set_ylabel("runs per second, relay-receiver / floor")
    ratios.set_title("against the floor server")
    notes = []
    for label, name, unit in (
            ("10,000 idle: resident memory", "receiver/relay-receiver/10000_idle/rss_mb", " MB"),
            ("10,000 idle: p99 / none idle", "receiver/relay-receiver/p99_10000_idle_over_none", ""),
            ("output stalled: SIGTERM to exit", "receiver/relay-receiver/stalled_output/stop_s",
             " s"),
            ("output stalled: 1 s idle limit fired after",
             "receiver/relay-receiver/stalled_output/idle_close_s", " s")):
        value = run.value(name)
        if value is not None:
            notes.append(f"{label}: {value:.3g}{unit} ({goal_note(goals, run, name)})")
    ratios.text(0.98, 0.98, "\n".join(notes), transform=ratios.transAxes, va="top", ha="right",
                fontsize=7)
    figure.suptitle("relay-receiver under concurrent clients")
    figure.tight_layout(rect=(0, 0.07, 1, 1))
    caption(figure, measured)
    save(figure, directory, "receiver.svg")


SYMDEPS_TOOLS = [("read_floor", "read floor", FLOOR_STYLE),
                 ("floor_all_cores", "read floor, all cores", dict(FLOOR_STYLE, linestyle=":")),
                 ("jobs_1", "symdeps --jobs 1", {"color": COLORS[0], "marker": "o"}),
                 ("all_cores", "symdeps, all cores", {"color": COLORS[0], "marker": "o",
                                                      "linestyle": ":"}),
                 ("llvm_nm", "llvm-nm -u", {"color": COLORS[1], "marker": "s"}),
                 ("readelf", "readelf -rsW", {"color": COLORS[2], "marker": "^"}),
                 ("eu_readelf", "eu-readelf -s -r", {"color": COLORS[3], "marker": "v"})]


def draw_symdeps(run, goals, directory):
    measured = run.of("symdeps")
    sets = {f["figure"].split("/")[1] for f in measured}
    object_sets = sorted((s for s in sets if s.endswith("_objects")), key=results.objects_in_set)
    archive_sets = sorted(s for s in sets if "_archives_of_" in s)
    figure, (scale, archives) = plt.subplots(
        1, 2, figsize=(10, 4), gridspec_kw={"width_ratios": [3, 2]})
    for key, label, style in SYMDEPS_TOOLS:
        points = [(results.objects_in_set(s), run.value(f"symdeps/{s}/{key}_s"))
                  for s in object_sets]
        points = [(n, v) for n, v in points if v is not None]
        if points:
            scale.plot(*zip(*points), label=label, **style)
    scale.set_xscale("log")
    scale.set_yscale("log")
    scale.set_xlabel("objects")
    scale.set_ylabel("seconds (median)")
    scale.set_title("time against the number of objects")
    scale.legend(fontsize=7)
    if archive_sets:
        name = archive_sets[-1]
        values = [(label, run.value(f"symdeps/{name}/{key}_s"), style.get("color"))
                  for key, label, style in SYMDEPS_TOOLS]
        values = [v for v in values if v[1] is not None]
        archives.barh([v[0] for v in values], [v[1] for v in values],
                      color=[v[2] for v in values])
        archives.set_xscale("log")
        archives.invert_yaxis()
        archives.set_xlabel("seconds (median)")
        count, _, _, members = name.split("_")
        archives.set_title(f"{int(count):,} archives of {int(members):,} members")
    else:
        archives.set_axis_off()
    figure.suptitle("symdeps against the read floor and the tools a user would batch")
    figure.tight_layout(rect=(0, 0.07, 1, 1))
    caption(figure, measured)
    save(figure, directory, "symdeps.svg")


CHARTS = [draw_driver, draw_log_lines, draw_receiver, draw_symdeps]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run")
    parser.add_argument("results")
    parser.add_argument("directory")
    arguments = parser.parse_args()
    try:
        goals = results.read_goals(results.goals_path())
        _, figures = results.figures_of_run(results.read_results(arguments.results),
                                            arguments.run)
    except results.Failure as failure:
        print(f"charts: {failure}", file=sys.stderr)
        return 2
    os.makedirs(arguments.directory, exist_ok=True)
    run = Run(figures)
    status = 0
    for draw in CHARTS:
        try:
            draw(run, goals, arguments.directory)
        except NoFigures as missing:
            print(f"charts: the run has no figures of {missing}: {draw.__name__[5:]}.svg "
                  "is not drawn", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
