"""The array benchmark's report: tables, findings, the summary bullets and the plot.

Each finding is one sentence made from the measurements by one method of
`Report` below, which returns None when the measurements do not bear it out
(a method missing from the run, a goal that was not measured).
"""

import math

from . import goals, page
from .array_cases import (DEFAULT_OVER_EXACT, EXACT_OVER_DEFAULT, MAX_VERTICES, NEAR_THE_BOUNDARY,
                          NEAREST_PEER, NUDGE_ULPS, OVER_C, OVER_THE_BOX, PYTHON,
                          SHAPELY_OVER_EXACT)
from .array_methods import (C_LOOP, C_LOOP_RENORMAL, EXACT, MPL, NUMPY, PY_LOOP,
                            SHAPELY_CONTAINS, SHAPELY_INTERSECTS, TESS)
from .common import (RESULTS, faster_than, fmt_m, fmt_ns, fmt_percent, fmt_ratio, fmt_rough,
                     fmt_span, italics, listing, peer, peer_of)

PLOT = RESULTS / "array_scaling.png"
HEADLINE = RESULTS / "array_headline.png"   # the summary block's figure
COLOURS = {TESS: "C0", EXACT: "C9", C_LOOP: "black", C_LOOP_RENORMAL: "C7", PY_LOOP: "C3",
           SHAPELY_CONTAINS: "C1", SHAPELY_INTERSECTS: "C5", MPL: "C2", NUMPY: "C4"}
SHAPELY = (SHAPELY_CONTAINS, SHAPELY_INTERSECTS)

HOW = """\
`python bench/arrays.py` times each function of `tessarinth` for M = 1 to
10^6 points beside a plain C loop over the same contiguous float64 arrays
(`bench/native/c_loops.c`, compiled by the script with `-O3 -march=native
-ffp-contract=off`): the limit. It also times the Python loop over
`_tessarinth_c`, the prepared `contains_xy` and `intersects_xy` of {shapely},
the reused `Path.contains_points` of {matplotlib} and the same formula as
{numpy} broadcasts. Before timing it checks that the C loop, the Python loop
and the NumPy formula give tessarinth's bits. Each time is the best of
interleaved repeats, divided by M, and each call gets fresh points so that
the branch predictor cannot learn them. `--quick` is a smoke run."""


def values(verdicts):
    return [v.value for v in verdicts.values()]


class Report:
    def __init__(self, run, results, exact, verdicts, exact_verdicts, ms):
        self.run, self.results, self.exact, self.ms = run, results, exact, ms
        self.verdicts, self.exact_verdicts = verdicts, exact_verdicts

    def measured(self, ratio, accept=lambda case: True, exact=False):
        """case -> the measured verdict of `ratio`, for the cases `accept` takes."""
        return goals.measured(self.exact_verdicts if exact else self.verdicts, ratio, accept)

    def peer(self, name):
        """The peer `name` with the run's version of it: "Shapely 2.2.0 / GEOS 3.14.1"."""
        return peer(self.run.get("versions", {}), name)

    def method(self, label):
        """A method's label, with its peer's version where it is a peer's."""
        version = peer_of(label, self.run.get("versions", {}))
        return f"{label} ({version})" if version else label

    def shared_polygon(self, case):
        return self.results[case]["kind"] == "polygon one"

    # ------------------------------------------------------------ findings

    def findings(self):
        """One sentence per finding, in the order a reader asks."""
        found = [self.against_c_shared(), self.against_c_others(), self.against_peers(),
                 self.large_polygons(), self.against_python(), self.bits(),
                 self.exact_cost(), self.exact_against_shapely(), self.exact_near_boundary()]
        return [sentence for sentence in found if sentence]

    def against_c_shared(self):
        shared = self.measured(OVER_C, self.shared_polygon)
        if not shared:
            return None
        square = next((c for c in shared if self.results[c]["n"] == 4), None)
        M = self.ms[-1]
        at = "" if square is None else (
            f" ({fmt_ns(self.results[square]['times'][TESS].get(M))} ns per point for the square"
            f" at M = {fmt_m(M)})")
        return (f"With one polygon for all points, tessarinth takes {fmt_span(values(shared))} "
                f"the time of the plain early-exit C scan from 10^4 points on{at}.")

    def against_c_others(self):
        others = self.measured(OVER_C, lambda case: not self.shared_polygon(case))
        if others:
            return (f"With a polygon per point, with lines and with triangles it takes "
                    f"{fmt_span(values(others))} the C loop's time from 10^4 points on.")
        return None

    def against_peers(self):
        judged = {c: v for c, v in self.measured(NEAREST_PEER).items() if v.goal.threshold}
        if not judged:
            return None
        ahead = {c: v for c, v in judged.items() if v.outcome == "met"}
        text = (f"From 100 points on it is ahead of every peer in {len(ahead)} of the "
                f"{len(judged)} cases with a peer goal")
        if ahead:
            nearest = min(ahead.values(), key=lambda v: v.value)
            text += (f"; the nearest is {self.method(nearest.method)} at "
                     f"{fmt_ratio(nearest.value)}x "
                     f"(*{nearest.goal.case}*, M = {fmt_m(nearest.M)})")
        behind = [c for c in judged if c not in ahead]
        if behind:
            text += f"; a peer is faster in {italics(behind)}"
        return text + "."

    def large_polygons(self):
        """Where Shapely's indexed polygons beat the O(n) scan (the cases without a peer goal)."""
        losses = []
        for case, entry in self.results.items():
            if not entry["kind"].startswith("polygon") or entry["n"] <= 64:
                continue
            faster = [(r, method, M) for r, method, M in NEAREST_PEER.values(entry["times"])
                      if method in SHAPELY and r < 1.0]
            if faster:
                r, method, M = min(faster)
                times = entry["times"]
                losses.append(f"*{case}* at up to {fmt_ratio(1 / r)}x ({method}, "
                              f"{fmt_ns(times[method][M])} against {fmt_ns(times[TESS][M])} ns "
                              f"per point at M = {fmt_m(M)})")
        if not losses:
            return None
        return ("An edge-by-edge scan costs O(n) per point and cannot beat an indexed prepared "
                f"polygon: {self.peer('shapely')} is faster than the default scan for "
                + "; and for ".join(losses)
                + ", which is where the exact mode's O(log n) search comes in.")

    def against_python(self):
        python = self.measured(PYTHON)
        if not python:
            return None
        goal = next(iter(python.values())).goal.text()
        met = {c: v for c, v in python.items() if v.outcome == "met"}
        missed = {c: v for c, v in python.items() if v.outcome == "NOT met"}
        # Where tessarinth is already about as fast as the C loop, the loop
        # over the arrays is itself the bound, and the sentence says so.
        near_c = self.measured(OVER_C, lambda c: c in missed)
        bound = [c for c, v in near_c.items() if v.value >= 0.8]
        others = [c for c in missed if c not in bound]
        parts = []
        if met:
            parts.append(f"the goal is met for {italics(met)} ({fmt_span(values(met))})")
        if bound:
            at_c = values(self.measured(OVER_C, lambda c: c in bound))
            parts.append(f"it is not met for {italics(bound)} "
                         f"({fmt_span([missed[c].value for c in bound])}), where tessarinth "
                         f"already runs at {fmt_span(at_c)} the C loop's time: reading a "
                         f"polygon, line or triangle per point, the loop over the arrays is itself "
                         f"the bound")
        if others:
            parts.append(f"it is not met for {italics(others)} "
                         f"({fmt_span([missed[c].value for c in others])})")
        return f"Against the Python loop over `_tessarinth_c` (goal {goal}x) {'; '.join(parts)}."

    def bits(self):
        checked = {case: e["bits"] for case, e in self.results.items() if e["bits"]}
        if not checked:
            return None
        wrong = [f"{label} in *{case}*" for case, bits in checked.items()
                 for label, same in bits["same"].items() if not same]
        if wrong:
            return f"Before timing, these methods did NOT give tessarinth's bits: {listing(wrong)}."
        return ("Before timing, every method that computes the same formula gave tessarinth's bits "
                "in every case.")

    def exact_m(self, case):
        return next(iter(self.exact[case]["times"][EXACT]))

    def exact_ns(self, case, method):
        return self.exact[case]["times"][method][self.exact_m(case)]

    def exact_cost(self):
        small = self.measured(EXACT_OVER_DEFAULT, exact=True)
        if not small:
            return None
        return " ".join(
            f"The exact mode costs {fmt_ratio(v.value)}x the default scan for "
            f"n = {self.exact[c]['n']:,} ({fmt_ns(self.exact_ns(c, EXACT))} against "
            f"{fmt_ns(self.exact_ns(c, TESS))} ns per point)." for c, v in small.items())

    def exact_against_shapely(self):
        """Against the nearer of the two Shapely predicates, case by case."""
        nearer = {}
        for ratio in SHAPELY_OVER_EXACT:
            for case, v in self.measured(ratio, exact=True).items():
                nearer[case] = min(nearer.get(case, v.value), v.value)
        if not nearer:
            return None
        ns = [self.exact[c]["n"] for c in nearer]
        own = [self.exact_ns(c, EXACT) for c in nearer]
        shapely = "the prepared polygon of " + self.peer("shapely")
        text = (f"From n = {min(ns):,} to {max(ns):,} it is "
                f"{faster_than(nearer.values(), shapely)} "
                f"({fmt_span(own, fmt_ns, ' ns')} per point)")
        default = self.measured(DEFAULT_OVER_EXACT, exact=True)
        if default:
            text += (f" and {faster_than(values(default), 'the default mode')} (whose fan route "
                     f"searches these polygons in O(log n) too)")
        return text + "."

    def exact_near_boundary(self):
        near = {c: e for c, e in self.exact.items() if e["points"] == NEAR_THE_BOUNDARY}
        if not near:
            return None
        costs = listing(f"{fmt_ns(self.exact_ns(c, EXACT))} ns (n = {e['n']:,})"
                        for c, e in near.items())
        differ = listing(f"{fmt_percent(e['differ from exact'][TESS] / e['compared'])} "
                         f"(n = {e['n']:,})" for e in near.values())
        return (f"Points within {NUDGE_ULPS} ulps of the boundary cost {costs} per point in exact "
                f"mode, and on them the default scan disagrees with exact arithmetic on {differ} "
                f"of the points.")

    # ------------------------------------------------------------ summary

    def summary(self):
        """The bullets this benchmark puts in the summary block."""
        lines = []
        c, python = self.measured(OVER_C), self.measured(PYTHON)
        shared = [v.value for case, v in c.items() if self.shared_polygon(case)]
        others = [v.value for case, v in c.items() if not self.shared_polygon(case)]
        if shared and others and python:
            lines.append(f"**Arrays** (`tessarinth`): from 10^4 points on, a call takes "
                         f"{fmt_span(shared, fmt_rough)} the time of a plain C loop over the same "
                         f"arrays with one polygon for all points and "
                         f"{fmt_span(others, fmt_rough)} it in the other cases; a Python loop "
                         f"over `_tessarinth_c` takes {fmt_span(values(python), fmt_rough)} "
                         f"as long "
                         f"([tables](#arrays-tessarinth)).")
        shapely = [v.value for ratio in SHAPELY_OVER_EXACT
                   for v in self.measured(ratio, exact=True).values()]
        if shapely:
            ns = [e["n"] for e in self.exact.values()
                  if e["points"] == OVER_THE_BOX and e["n"] > 64]
            who = "the prepared polygon of " + self.peer("shapely")
            text = (f"**Exact containment** (`exact=True`): {faster_than(shapely, who, fmt_rough)} "
                    f"for {min(ns):,} to {max(ns):,} vertices")
            small = self.measured(EXACT_OVER_DEFAULT, exact=True)
            if small:
                text += (f", {fmt_span(values(small), fmt_rough)} the default scan's time for a "
                         f"square")
            lines.append(text + ".")
        return lines

    # ------------------------------------------------------------ tables

    def times_table(self, name, entry):
        """ns per point of every method at every M, then each method's ratio to tessarinth."""
        labels, ms, times = list(entry["times"]), self.ms, entry["times"]
        rows = [f"| {name}: ns per point | " + " | ".join(fmt_m(M) for M in ms) + " |",
                "|---" + "|---:" * len(ms) + "|"]
        for label in labels:
            cells = []
            for M in ms:
                cell = fmt_ns(times[label].get(M))
                timed = entry["points timed"][label].get(M)
                if M in times[label] and timed is not None and timed < M:
                    cell += f" ({timed:,} of {M:,})"
                cells.append(cell)
            rows.append(f"| {label} | " + " | ".join(cells) + " |")
        if TESS in times:
            for label in labels:
                if label == TESS:
                    continue
                top, bottom = (TESS, label) if label.startswith(C_LOOP) else (label, TESS)
                by_m = {M: r for r, _, M in goals.Ratio("", (top,), bottom).values(times)}
                rows.append(f"| {top} ÷ {bottom} | "
                            + " | ".join(fmt_ratio(by_m.get(M)) for M in ms) + " |")
        notes = []
        if "inside" in entry:
            notes.append(f"{entry['inside']:.0%} of the points inside")
        if entry["left out"]:
            notes.append("M = " + ", ".join(fmt_m(M) for M in entry["left out"])
                         + f" left out: more than {MAX_VERTICES:,} vertices in one array")
        if entry["bits"]:
            same = ", ".join(f"{label} {'yes' if ok else 'NO'}"
                             for label, ok in entry["bits"]["same"].items())
            notes.append(f"same bits as {entry['bits']['reference']}: {same}")
        return rows + ["", "; ".join(notes) + "."]

    def exact_table(self):
        labels = [label for label in (EXACT, TESS, *SHAPELY)
                  if any(label in e["times"] for e in self.exact.values())]
        heads = ["tessarinth, default scan" if label == TESS else label for label in labels]
        m = self.exact_m(next(iter(self.exact)))
        rows = [f"| regular n-gon, M = {fmt_m(m)}: ns per point | " + " | ".join(heads)
                + " | default scan disagrees with exact on |",
                "|---" + "|---:" * (len(labels) + 1) + "|"]
        for e in self.exact.values():
            cells = [fmt_ns(e["times"].get(label, {}).get(m)) for label in labels]
            rows.append(f"| n = {e['n']:,}, points {e['points']} | " + " | ".join(cells)
                        + f" | {e['differ from exact'].get(TESS, 0):,} of {e['compared']:,} |")
        return rows

    # ------------------------------------------------------------ the page

    def run_line(self):
        run = self.run
        command = ("python bench/arrays.py" + (" --quick" if run["quick"] else "")
                   + (f" --isa {run['isa']}" if run.get("isa") else "") + " --update-docs")
        text = page.measured_by(command, run)
        if run.get("compiler"):
            text += f" The C loops were built by {run['compiler']}."
        if run.get("isa"):
            text += f" tessarinth ran its {run['isa']} loops."
        return text

    def docs_section(self):
        """The section of docs/performance.md (also bench/results/arrays.md)."""
        how = HOW.format(**{name: self.peer(name) for name in ("shapely", "matplotlib", "numpy")})
        lines = ["## Arrays: `tessarinth`", "", how, "", self.run_line(), ""]
        if self.run["notes"]:
            lines += [f"- Note: {note}" for note in self.run["notes"]] + [""]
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


def draw_case(ax, name, entry, ms):
    """One case's panel: ns per point of each method against M."""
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
        draw_case(ax, name, entry, ms)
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
        figure.legend(list(handles.values()), list(handles), loc="lower center", fontsize=9,
                      ncol=4)
        figure.tight_layout(rect=(0, 0.8 / (3.6 * rows), 1, 0.97))
    PLOT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(PLOT)
    plt.close(figure)
    return PLOT


def plot_headline(results, ms, machine):
    """The summary's figure: the commonest use, one square for many points, every method."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    name = next(name for name, e in results.items() if e["kind"] == "polygon one" and e["n"] == 4)
    figure, ax = plt.subplots(figsize=(7, 4.2), dpi=90)
    draw_case(ax, f"point_in_polygon_convex, {name}: time per point", results[name], ms)
    ax.legend(fontsize=8)
    figure.text(0.01, 0.01, machine, fontsize=6, color="grey")
    figure.tight_layout(rect=(0, 0.02, 1, 1))
    figure.savefig(HEADLINE)
    plt.close(figure)
    return HEADLINE
