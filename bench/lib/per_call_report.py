"""The per-call benchmark's report (bench/per_call.py): tables, findings (one
sentence each, made only when the measurements bear them out), the summary
line and the plot.

`fixed` is {call: {method: seconds per call}}, `scaling` is {n: {method:
seconds per call}} for the regular n-gon, and `paired` is {call or n: the
paired ratio of _tessarinth_c to the floor}.
"""

import math

from .common import RESULTS, fmt_ns, fmt_ratio, fmt_span, listing, peer, sharing

SIZES = [3, 4, 8, 16, 64, 256, 1024, 4096, 16384, 65536]
PLOT = RESULTS / "polygon_scaling.png"
BIG = SIZES[-1]
OURS, FLOOR, PLAIN = "_tessarinth_c", "floor", "plain Python"
SHAPELY_PREPARED = "Shapely contains_xy, prepared and reused"
MPL_REUSED = "matplotlib Path.contains_point, reused"

HOW = """\
`python bench/per_call.py` measures each function of `_tessarinth_c` with
[pyperf](https://pyperf.readthedocs.io/) beside three kinds of alternative.
The first is a **floor**: a no-op extension with the same calling
convention, format strings and polygon walk (`bench/native/floor_module.cpp`),
built only for the benchmark; it shows what parsing the arguments alone
costs. The second is the same arithmetic in plain Python. The third is the
libraries a user would otherwise pick: {peers}. "This module ÷ floor" is
the median of back-to-back paired runs, which is steadier than a ratio of
two means; the other ratios are pyperf means divided by this module's mean.
Every time includes the Python-level call, as a caller pays it."""


def two(ratio):
    return f"{ratio:.2f}"


class Report:
    def __init__(self, run, fixed, scaling, paired):
        self.run, self.fixed, self.scaling, self.paired = run, fixed, scaling, paired

    def over_ours(self, times, label):
        return times[label] / times[OURS]

    def peer(self, name):
        """The peer `name` with the run's version (bare in results saved before runs kept them)."""
        return peer(self.run.get("versions", {}), name)

    # ------------------------------------------------------------ findings
    # One method per finding: a sentence, or None when the run does not bear it out.

    def findings(self):
        found = [self.fixed_shapes(), self.plain_python(), self.polygon_floor(), self.per_vertex(),
                 self.prepared_shapely(), self.reused_path(), self.built_per_call()]
        return [sentence for sentence in found if sentence]

    def shapes(self):
        """call -> paired ratio to the floor, for the calls of fixed shape."""
        return {g: r for g, r in self.paired.items() if isinstance(g, str) and "polygon" not in g}

    def fixed_shapes(self):
        shapes = self.shapes()
        if not shapes:
            return None
        text = f"The fixed-shape functions cost {fmt_span(list(shapes.values()), two)} the floor"
        if max(shapes.values()) < 1.1:
            text += (": nearly all of a call goes to the interpreter's call and the parsing of its "
                     "arguments")
        return text + "."

    def plain_python(self):
        python = {g: self.over_ours(self.fixed[g], PLAIN) for g in self.shapes()
                  if PLAIN in self.fixed[g]}
        if not python:
            return None
        cheapest = min(python, key=python.get)
        text = (f"The same arithmetic in plain Python takes {fmt_span(list(python.values()))} "
                f"their time, least for `{cheapest}` ({fmt_ratio(python[cheapest])}x)")
        if python[cheapest] < 1.1:
            text += ", where unpacking the tuples costs about what parsing the format string does"
        return text + "."

    def polygon_floor(self):
        small = [self.paired[n] for n in SIZES if n <= 8]
        middle = [self.paired[n] for n in SIZES if 64 <= n <= 16384]
        return (f"The polygon test costs {fmt_span(small, two)} the floor at 3-8 vertices, "
                f"{fmt_span(middle, two)} from 64 to 16,384 and {self.paired[BIG]:.2f}x at "
                f"{BIG:,}.")

    def per_vertex(self):
        low, s = SIZES[-4], self.scaling
        cost = {label: (s[BIG][label] - s[low][label]) / (BIG - low) * 1e9
                for label in (OURS, FLOOR)}
        text = (f"From {low:,} to {BIG:,} vertices each added vertex costs this module "
                f"{fmt_ns(cost[OURS])} ns and the floor {fmt_ns(cost[FLOOR])} ns")
        if cost[FLOOR] > 0.5 * cost[OURS]:
            text += (", so most of it goes to walking the Python tuples and converting their "
                     "floats, which the floor does too")
        return text + "."

    def prepared_shapely(self):
        prepared = {n: self.over_ours(self.scaling[n], SHAPELY_PREPARED) for n in SIZES
                    if SHAPELY_PREPARED in self.scaling[n]}
        behind = [n for n in prepared if prepared[n] < 1.0]
        if not behind:
            return None
        first = behind[0]
        where = f"at {first:,} vertices"
        if first != SIZES[0]:
            where = f"between {SIZES[SIZES.index(first) - 1]:,} and {first:,} vertices"
        cost = [self.scaling[n][SHAPELY_PREPARED] * 1e6 for n in prepared]
        return (f"A prepared polygon of {self.peer('shapely')}, tested again and again, costs "
                f"{fmt_span(cost, fmt_ns, ' µs')} per call from 3 to {BIG:,} vertices and "
                f"overtakes this module {where}: it is {fmt_ratio(1 / prepared[first])}x faster "
                f"at {first:,} and {fmt_ratio(1 / prepared[BIG])}x at {BIG:,}.")

    def reused_path(self):
        if MPL_REUSED not in self.scaling[BIG]:
            return None
        r = self.over_ours(self.scaling[BIG], MPL_REUSED)
        text = (f"A reused `Path` of {self.peer('matplotlib')}, which holds its vertices as a "
                f"NumPy array already, ")
        if r > 1.15:
            return text + f"still takes {fmt_ratio(r)}x this module's time at {BIG:,} vertices."
        level = "draws level" if r >= 0.85 else "is faster"
        return (text + f"{level} at {BIG:,} vertices ({fmt_ratio(r)}x this module's time): this "
                f"module converts the caller's tuples on every call.")

    def built_per_call(self):
        ratios = [self.over_ours(self.scaling[n], label) for n in SIZES for label in self.scaling[n]
                  if "per call" in label]
        if ratios:
            return (f"The peers that build their geometry on each call ("
                    f"{listing(self.peer(name) for name in ('shapely', 'matplotlib'))}) take "
                    f"{fmt_span(ratios)} this module's time at every size.")
        return None

    def summary(self):
        """The bullet this benchmark puts in the summary block."""
        shapes = list(self.shapes().values())
        polygon = [self.paired[n] for n in SIZES if n <= 16384]
        return [f"**Per call** (`_tessarinth_c`): the fixed-shape functions cost "
                f"{fmt_span(shapes, two)} the call of a no-op extension with the same arguments, "
                f"the polygon test {fmt_span(polygon, two)} it up to 16,384 vertices "
                f"([tables](#per-call-_tessarinth_c))."]

    # ------------------------------------------------------------ tables

    def ratio_tables(self):
        """Ratios only: absolute times belong to a machine."""
        rows = ["| call | this module ÷ floor | each alternative ÷ this module |",
                "|---|---|---|"]
        for group, times in self.fixed.items():
            others = ", ".join(f"{label} {fmt_ratio(seconds / times[OURS])}x"
                               for label, seconds in sorted(times.items(), key=lambda r: r[1])
                               if label not in (OURS, FLOOR))
            rows.append(f"| `{group}` | {self.paired[group]:.2f} | {others} |")
        rows += ["", "| polygon vertices | " + " | ".join(f"{n:,}" for n in SIZES) + " |",
                 "|---" + "|---:" * len(SIZES) + "|",
                 "| this module ÷ floor | "
                 + " | ".join(f"{self.paired[n]:.2f}" for n in SIZES) + " |"]
        for label in next(iter(self.scaling.values())):
            if label not in (OURS, FLOOR):
                rows.append(f"| {label} ÷ this module | " + " | ".join(
                    fmt_ratio(self.over_ours(self.scaling[n], label)) for n in SIZES) + " |")
        return rows

    def times_tables(self):
        rows = ["| call | method | ns per call | ÷ floor |", "|---|---|---:|---:|"]
        for group, times in self.fixed.items():
            for label, seconds in sorted(times.items(), key=lambda r: r[1]):
                rows.append(f"| `{group}` | {label} | {fmt_ns(seconds * 1e9)} | "
                            f"{fmt_ratio(seconds / times[FLOOR])} |")
        labels = list(next(iter(self.scaling.values())))
        rows += ["", "| regular n-gon, point at the centre: ns per call | "
                 + " | ".join(f"{n:,}" for n in SIZES) + " |",
                 "|---" + "|---:" * len(SIZES) + "|"]
        for label in labels:
            cells = [fmt_ns(self.scaling[n][label] * 1e9) for n in SIZES]
            rows.append(f"| {label} | " + " | ".join(cells) + " |")
        return rows

    def run_line(self):
        run, pyperf = self.run, self.run["pyperf"]
        options = (" --quick" if pyperf.get("quick") else " --fast" if pyperf["fast"]
                   else " --rigorous" if pyperf["rigorous"] else "")
        processes = f"{pyperf['processes']} process{'es' if pyperf['processes'] > 1 else ''}"
        found = ", ".join(f"{name} {version}" for name, version in run.get("versions", {}).items())
        return (f"Measured by `python bench/per_call.py{options} --update-docs` on "
                f"{run['started']} in {run['seconds'] / 60:.1f} minutes ({processes} of "
                f"{pyperf['values']} values each per benchmark), on {run['machine']}"
                + (f", with {found}" if found else "") + ". " + sharing(run))

    def docs_section(self):
        peers = listing(self.peer(name) for name in ("shapely", "matplotlib", "numpy", "scipy"))
        lines = ["## Per call: `_tessarinth_c`", "", HOW.format(peers=peers), "",
                 self.run_line(), "",
                 "What the numbers say:", ""] + [f"- {f}" for f in self.findings()]
        lines += ["", "![point_in_polygon_convex cost against polygon size](polygon_scaling.png)",
                  ""]
        lines += ["### Ratios", ""] + self.ratio_tables() + [""]
        lines += ["### Times per call", ""] + self.times_tables()
        return "\n".join(lines) + "\n"

    def text(self):
        """report.txt: the times, the paired ratios and the growth with n, as plain text."""
        lines = [f"Machine: {self.run['machine']}", ""]
        for group, rows in self.fixed.items():
            floor_time = rows[FLOOR]
            lines.append(f"{group}: _tessarinth_c / floor, paired: {self.paired[group]:.3f}")
            for label, seconds in sorted(rows.items(), key=lambda r: r[1]):
                lines.append(f"  {label:<48} {seconds * 1e9:>10.1f} ns  "
                             f"{seconds / floor_time:>8.2f}x floor")
            lines.append("")
        lines.append("point_in_polygon_convex, regular polygon, point at the centre (ns per call)")
        labels = list(next(iter(self.scaling.values())))
        lines.append("  " + f"{'n':>6} " + " ".join(f"{label[:18]:>18}" for label in labels))
        for n, rows in self.scaling.items():
            cells = " ".join(f"{rows[label] * 1e9:>18.0f}" for label in labels)
            lines.append(f"  {n:>6} {cells}")
        lines += ["", "  _tessarinth_c / floor, paired: " + ", ".join(
            f"n={n}: {self.paired[n]:.2f}" for n in SIZES), ""]
        big, small = SIZES[-1], SIZES[-4]
        lines.append(f"  growth from n={small} to n={big}: exponent of n, and cost per added "
                     f"vertex")
        for label in labels:
            s = self.scaling
            exponent = math.log(s[big][label] / s[small][label]) / math.log(big / small)
            per_vertex = (s[big][label] - s[small][label]) / (big - small)
            lines.append(f"  {label:<48} n^{exponent:4.2f}  {per_vertex * 1e9:8.2f} ns/vertex")
        return "\n".join(lines)


def plot(scaling, machine):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(8, 5.5), dpi=110)
    for label in next(iter(scaling.values())):
        style = {"linewidth": 3} if label == OURS else {}
        if label == FLOOR:
            style = {"linestyle": "--", "color": "grey"}
        axes.loglog(SIZES, [scaling[n][label] * 1e9 for n in SIZES], marker="o", markersize=3,
                    label=label.replace(OURS, "this module, _tessarinth_c"), **style)
    axes.set_xlabel("polygon vertices n")
    axes.set_ylabel("time per call (ns)")
    axes.set_title("point_in_polygon_convex: cost against polygon size")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize=8)
    figure.text(0.01, 0.01, machine, fontsize=6, color="grey")
    figure.tight_layout()
    PLOT.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(PLOT)
    plt.close(figure)
    return PLOT
