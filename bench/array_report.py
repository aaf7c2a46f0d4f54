"""The array benchmark's report: tables, findings (one sentence each, made only
when the measurements bear them out), the summary bullets and the plot."""

import math

import goals
from array_goals import DEFAULT_OVER_EXACT, EXACT_OVER_DEFAULT, NEAREST_PEER, OVER_C, PYTHON, \
    SHAPELY_OVER_EXACT
from array_inputs import MAX_VERTICES, NEAR_THE_BOUNDARY, NUDGE_ULPS, OVER_THE_BOX
from array_methods import (C_LOOP, C_LOOP_RENORMAL, EXACT, MPL, NUMPY, PY_LOOP, SHAPELY_CONTAINS,
                           SHAPELY_INTERSECTS, TESS)
from common import RESULTS, fmt_m, fmt_ns, fmt_percent, fmt_ratio, fmt_rough, fmt_span

PLOT = RESULTS / "array_scaling.png"
COLOURS = {TESS: "C0", EXACT: "C9", C_LOOP: "black", C_LOOP_RENORMAL: "C7", PY_LOOP: "C3",
           SHAPELY_CONTAINS: "C1", SHAPELY_INTERSECTS: "C5", MPL: "C2", NUMPY: "C4"}

HOW = """\
`python bench/arrays.py` times each function of `tessarinth` for M = 1 to
10^6 points beside a plain C loop over the same contiguous float64 arrays
(`bench/c_loops.c`, compiled by the script with `-O3 -march=native
-ffp-contract=off`): the limit. It also times the Python loop over
`_tessarinth_c`, Shapely 2's prepared `contains_xy` and `intersects_xy`,
matplotlib's reused `Path.contains_points` and the same formula as NumPy
broadcasts. Before timing it checks that the C loop, the Python loop and the
NumPy formula give tessarinth's bits. Each time is the best of interleaved
repeats, divided by M, and each call gets fresh points so that the branch
predictor cannot learn them. `--quick` is a smoke run."""


def worst(verdicts, ratio, cases=None):
    """case -> verdict of `ratio`, measured, for the cases accepted by `cases`."""
    return {v.goal.case: v for v in verdicts
            if v.goal.ratio == ratio and v.value is not None and (cases is None or cases(v.goal.case))}


def listing(names):
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def cases(names):
    """Case names, which hold commas themselves, set apart in italics."""
    return listing(f"*{name}*" for name in names)


class Report:
    def __init__(self, run, results, exact, verdicts, exact_verdicts, ms):
        self.run, self.results, self.exact, self.ms = run, results, exact, ms
        self.verdicts, self.exact_verdicts = verdicts, exact_verdicts

    def kind(self, case):
        return self.results[case]["kind"]

    def n(self, case):
        return self.results[case]["n"]

    # ------------------------------------------------------------ findings

    def findings(self):
        """One sentence per finding, in the order a reader asks."""
        out = []
        shared = worst(self.verdicts, OVER_C, lambda c: self.kind(c) == "polygon one")
        if shared:
            square = next((c for c in shared if self.n(c) == 4), None)
            at = f" ({fmt_ns(self.results[square]['times'][TESS][self.ms[-1]])} ns per point for " \
                 f"the square at M = {fmt_m(self.ms[-1])})" if square else ""
            out.append(f"With one polygon for all points, tessarinth takes "
                       f"{fmt_span([v.value for v in shared.values()])} the time of the plain "
                       f"early-exit C scan from 10^4 points on{at}.")
        rest = worst(self.verdicts, OVER_C, lambda c: self.kind(c) != "polygon one")
        if rest:
            out.append(f"With a polygon per point, with lines and with triangles it takes "
                       f"{fmt_span([v.value for v in rest.values()])} the C loop's time "
                       f"from 10^4 points on.")
        peers = worst(self.verdicts, NEAREST_PEER)
        judged = {c: v for c, v in peers.items() if v.goal.threshold is not None}
        if judged:
            ahead = {c: v for c, v in judged.items() if v.outcome == "met"}
            nearest = min(ahead.values(), key=lambda v: v.value) if ahead else None
            text = (f"From 100 points on it is ahead of every peer in {len(ahead)} of the "
                    f"{len(judged)} cases with a peer goal")
            if nearest:
                text += (f"; the nearest is {nearest.method} at {fmt_ratio(nearest.value)}x "
                         f"(*{nearest.goal.case}*, M = {fmt_m(nearest.M)})")
            behind = [c for c in judged if c not in ahead]
            if behind:
                text += f"; a peer is faster in {cases(behind)}"
            out.append(text + ".")
        losses = []
        for case, entry in self.results.items():
            if not entry["kind"].startswith("polygon") or entry["n"] <= 64:
                continue
            ratios = [(r, m, M) for r, m, M in NEAREST_PEER.values(entry["times"])
                      if m in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS) and r < 1.0]
            if ratios:
                r, method, M = min(ratios)
                losses.append(f"*{case}* at up to {fmt_ratio(1 / r)}x ({method}, "
                              f"{fmt_ns(entry['times'][method][M])} against "
                              f"{fmt_ns(entry['times'][TESS][M])} ns per point at M = {fmt_m(M)})")
        if losses:
            out.append("An edge-by-edge scan costs O(n) per point and cannot beat an indexed prepared "
                       "polygon: Shapely is faster than the default scan for " + "; and for ".join(losses)
                       + ", which is where the exact mode's O(log n) search comes in.")
        python = worst(self.verdicts, PYTHON)
        if python:
            met = {c: v for c, v in python.items() if v.outcome == "met"}
            missed = {c: v for c, v in python.items() if v.outcome == "NOT met"}
            text = f"Against the Python loop over `_tessarinth_c` (goal {next(iter(python.values())).goal.text()}x)"
            parts = []
            if met:
                parts.append(f"the goal is met for {cases(met)} "
                             f"({fmt_span([v.value for v in met.values()])})")
            # Where tessarinth is already about as fast as the C loop, the
            # loop over the arrays is itself the bound and says so.
            c = worst(self.verdicts, OVER_C, lambda case: case in missed)
            bound = {case: v for case, v in c.items() if v.value >= 0.8}
            others = [case for case in missed if case not in bound]
            if bound:
                parts.append(f"it is not met for {cases(bound)} "
                             f"({fmt_span([missed[case].value for case in bound])}), where tessarinth "
                             f"already runs at {fmt_span([v.value for v in bound.values()])} the C "
                             f"loop's time: reading a polygon, line or triangle per point, the loop "
                             f"over the arrays is itself the bound")
            if others:
                parts.append(f"it is not met for {cases(others)} "
                             f"({fmt_span([missed[case].value for case in others])})")
            out.append(f"{text} {'; '.join(parts)}.")
        bits = {case: e["bits"] for case, e in self.results.items() if e["bits"]}
        wrong = [f"{label} in *{case}*" for case, b in bits.items() for label, ok in b["same"].items()
                 if not ok]
        if bits:
            out.append("Before timing, every method that computes the same formula gave "
                       "tessarinth's bits in every case." if not wrong else
                       f"Before timing, these methods did NOT give tessarinth's bits: {listing(wrong)}.")
        out += self.exact_findings()
        return out

    def exact_findings(self):
        out = []
        small = worst(self.exact_verdicts, EXACT_OVER_DEFAULT)
        for case, v in small.items():
            times = self.exact[case]["times"]
            out.append(f"The exact mode costs {fmt_ratio(v.value)}x the default scan for "
                       f"n = {self.exact[case]['n']:,} ({fmt_ns(times[EXACT][v.M])} against "
                       f"{fmt_ns(times[TESS][v.M])} ns per point).")
        shapely = {}
        for ratio in SHAPELY_OVER_EXACT:
            for case, v in worst(self.exact_verdicts, ratio).items():
                shapely.setdefault(case, []).append(v.value)
        if shapely:
            ns = [self.exact[c]["n"] for c in shapely]
            own = [self.exact[c]["times"][EXACT][self.run_m(c)] for c in shapely]
            default = worst(self.exact_verdicts, DEFAULT_OVER_EXACT)
            text = (f"From n = {min(ns):,} to {max(ns):,} it is "
                    f"{fmt_span([min(v) for v in shapely.values()])} faster than Shapely's prepared "
                    f"polygon ({fmt_span(own, fmt_ns, ' ns')} per point)")
            if default:
                text += (f" and {fmt_span([v.value for v in default.values()])} faster than the "
                         f"default scan")
            out.append(text + ".")
        near = {c: e for c, e in self.exact.items() if e["points"] == NEAR_THE_BOUNDARY}
        if near:
            costs = listing(f"{fmt_ns(e['times'][EXACT][self.run_m(c)])} ns (n = {e['n']:,})"
                            for c, e in near.items())
            differ = listing(f"{fmt_percent(e['differ from exact'][TESS] / e['compared'])} "
                             f"(n = {e['n']:,})" for e in near.values())
            out.append(f"Points within {NUDGE_ULPS} ulps of the boundary cost {costs} per point in "
                       f"exact mode, and on them the default scan disagrees with exact arithmetic "
                       f"on {differ} of the points.")
        return out

    def run_m(self, case):
        return next(iter(self.exact[case]["times"][EXACT]))

    # ------------------------------------------------------------ summary

    def summary(self):
        """The bullets this benchmark puts in the summary block."""
        lines = []
        c = worst(self.verdicts, OVER_C)
        python = worst(self.verdicts, PYTHON)
        if c and python:
            shared = [v.value for case, v in c.items() if self.kind(case) == "polygon one"]
            others = [v.value for case, v in c.items() if self.kind(case) != "polygon one"]
            spans = [f"{fmt_span(values, fmt_rough)} {where}" for values, where in (
                (shared, "with one polygon for all points"), (others, "in the other cases")) if values]
            lines.append(f"**Arrays** (`tessarinth`): from 10^4 points on, a call takes "
                         f"{' and '.join(spans)} the time of a plain C loop over the same arrays; a "
                         f"Python loop over `_tessarinth_c` takes {fmt_span([v.value for v in python.values()], fmt_rough)} "
                         f"as long ([tables](#arrays-tessarinth)).")
        shapely = [v.value for ratio in SHAPELY_OVER_EXACT for v in worst(self.exact_verdicts, ratio).values()]
        small = worst(self.exact_verdicts, EXACT_OVER_DEFAULT)
        if shapely:
            ns = [e["n"] for e in self.exact.values() if e["points"] == OVER_THE_BOX and e["n"] > 64]
            text = (f"**Exact containment** (`exact=True`): {fmt_span(shapely, fmt_rough)} faster than "
                    f"Shapely's prepared polygon for {min(ns):,} to {max(ns):,} vertices")
            if small:
                text += (f", {fmt_span([v.value for v in small.values()], fmt_rough)} the default "
                         f"scan's time for a square")
            lines.append(text + ".")
        return lines

    # ------------------------------------------------------------ tables

    def times_table(self, name, entry):
        labels, ms = list(entry["times"]), self.ms
        rows = [f"| {name}: ns per point | " + " | ".join(fmt_m(M) for M in ms) + " |",
                "|---" + "|---:" * len(ms) + "|"]
        for label in labels:
            cells = []
            for M in ms:
                value = entry["times"][label].get(M)
                cell = fmt_ns(value)
                timed = entry["points timed"][label].get(M)
                if value is not None and timed is not None and timed < M:
                    cell += f" ({timed:,} of {M:,})"
                cells.append(cell)
            rows.append(f"| {label} | " + " | ".join(cells) + " |")
        if TESS in entry["times"]:
            for label in labels:
                if label == TESS:
                    continue
                top, bottom = (TESS, label) if label.startswith(C_LOOP) else (label, TESS)
                ratios = goals.Ratio("", (top,), bottom).values(entry["times"])
                by_m = {M: r for r, _, M in ratios}
                rows.append(f"| {top} ÷ {bottom} | " + " | ".join(fmt_ratio(by_m.get(M)) for M in ms)
                            + " |")
        notes = []
        if "inside" in entry:
            notes.append(f"{entry['inside']:.0%} of the points inside")
        if entry["left out"]:
            notes.append("M = " + ", ".join(fmt_m(M) for M in entry["left out"])
                         + f" left out: more than {MAX_VERTICES:,} vertices in one array")
        if entry["bits"]:
            same = ", ".join(f"{label} {'yes' if ok else 'NO'}" for label, ok in entry["bits"]["same"].items())
            notes.append(f"same bits as {entry['bits']['reference']}: {same}")
        return rows + ["", "; ".join(notes) + "."]

    def exact_table(self):
        labels = [label for label in (EXACT, TESS, SHAPELY_CONTAINS, SHAPELY_INTERSECTS)
                  if any(label in e["times"] for e in self.exact.values())]
        m = self.run_m(next(iter(self.exact)))
        rows = [f"| regular n-gon, M = {fmt_m(m)}: ns per point | "
                + " | ".join("tessarinth, default scan" if label == TESS else label for label in labels)
                + " | default scan disagrees with exact on |",
                "|---" + "|---:" * (len(labels) + 1) + "|"]
        for case, e in self.exact.items():
            rows.append(f"| n = {e['n']:,}, points {e['points']} | " + " | ".join(
                fmt_ns(e["times"].get(label, {}).get(m)) for label in labels)
                + f" | {e['differ from exact'].get(TESS, 0):,} of {e['compared']:,} |")
        return rows

    # ------------------------------------------------------------ the page

    def run_line(self):
        run = self.run
        load = "" if run["load before"] is None else (
            f"; load average {run['load before']:.1f} at the start and {run['load after']:.1f} at the end")
        return (f"Measured by `python bench/arrays.py{' --quick' if run['quick'] else ''} --update-docs` "
                f"on {run['started']} in {run['seconds']:.0f} s, on {run['machine']}, a machine shared "
                f"with other jobs{load}. Versions: "
                + ", ".join(f"{k} {v}" for k, v in run["versions"].items()) + ".")

    def docs_section(self):
        lines = ["## Arrays: `tessarinth`", "", HOW, "", self.run_line(), ""]
        lines += [f"- Note: {note}" for note in self.run["notes"]]
        if self.run["notes"]:
            lines.append("")
        lines += ["What the numbers say:", ""] + [f"- {f}" for f in self.findings()] + [""]
        lines += ["![time per point against the number of points, for every case and method]"
                  "(array_scaling.png)", ""]
        lines += ["### Goals", "", goals.table(self.verdicts), ""]
        if self.exact_verdicts:
            lines += [goals.table(self.exact_verdicts, corner="exact mode"), ""]
        lines += [goals.summary(self.verdicts + self.exact_verdicts), ""]
        if self.exact:
            lines += ["### Exact mode", ""] + self.exact_table() + [""]
        lines += ["### Times per point", ""]
        for name, entry in self.results.items():
            lines += self.times_table(name, entry) + [""]
        return "\n".join(lines)

    def results_page(self):
        """bench/results/arrays.md: the same as the page's section."""
        return self.docs_section()


def plot(results, exact, ms, machine):
    """Time per point against M, a panel per case, and the exact mode against n."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    panels = len(results) + (1 if exact else 0)
    columns = 3
    rows = math.ceil(panels / columns)
    figure, axes = plt.subplots(rows, columns, figsize=(15, 3.6 * rows), dpi=80, squeeze=False)
    flat = list(axes.flat)
    for ax, (name, entry) in zip(flat, results.items()):
        for label, times in entry["times"].items():
            style = {"linewidth": 2.5} if label == TESS else {}
            if label.startswith(C_LOOP):
                style = {"linestyle": "--" if label == C_LOOP else ":"}
            xs = sorted(times)
            ax.loglog(xs, [times[M] for M in xs], marker="o", markersize=3, label=label,
                      color=COLOURS[label], **style)
        ax.set_title(name, fontsize=10)
        ax.set_xlabel("points M")
        ax.set_ylabel("ns per point")
        ax.grid(True, which="major", alpha=0.3)
        ax.set_xlim(min(ms) / 2, max(ms) * 2)
    if exact:
        ax = flat[len(results)]
        spread = [e for e in exact.values() if e["points"] == OVER_THE_BOX]
        near = [e for e in exact.values() if e["points"] == NEAR_THE_BOUNDARY]
        m = next(iter(spread[0]["times"][EXACT]))
        for label in spread[0]["times"]:
            ax.loglog([e["n"] for e in spread], [e["times"][label][m] for e in spread], marker="o",
                      markersize=3, color=COLOURS[label], label=label,
                      linewidth=2.5 if label == EXACT else 1.5)
        for label in (EXACT, TESS):
            ax.loglog([e["n"] for e in near], [e["times"][label][m] for e in near], marker="x",
                      linestyle=":", color=COLOURS[label], label=f"{label}, near-boundary points")
        ax.set_title(f"exact mode: regular n-gon, M = {fmt_m(m)}", fontsize=10)
        ax.set_xlabel("polygon vertices n")
        ax.set_ylabel("ns per point")
        ax.grid(True, which="major", alpha=0.3)
        ax.legend(fontsize=7)
    for ax in flat[panels:]:
        ax.axis("off")
    handles = {}
    for ax in flat[:len(results)]:
        for handle, label in zip(*ax.get_legend_handles_labels()):
            handles.setdefault(label, handle)
    figure.suptitle("tessarinth array functions: time per point against the number of points")
    figure.text(0.01, 0.995, machine, fontsize=7, color="grey", va="top")
    if panels < len(flat):   # the legend takes the first free panel
        flat[panels].legend(list(handles.values()), list(handles), loc="center", fontsize=10)
        figure.tight_layout(rect=(0, 0, 1, 0.97))
    else:
        figure.legend(list(handles.values()), list(handles), loc="lower center", fontsize=9, ncol=4)
        figure.tight_layout(rect=(0, 0.8 / (3.6 * rows), 1, 0.97))
    PLOT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(PLOT)
    plt.close(figure)
    return PLOT
