"""Containment against one shared polygon: the cost per point by the points'
layout, and by the ring's form.

    pip install '.[bench]' && python bench/polygon_layouts.py [--quick] [--update-docs]

For n = 1,024 and 65,536 vertices (a regular polygon), the points in the
layouts an ordinary program makes (contiguous, a strided view, a (k, 16) and
a (k, 15) block of a (k, 17, 2) array, an (M/4, 4, 2) reshape, Fortran
order), in exact and default mode: ns per point and the ratio to the
contiguous layout.  Then, in exact mode, the ring with its closing vertex
repeated, with collinear vertices inserted and with both, against the plain
ring.  Before timing, every layout is checked to give the contiguous
layout's answers and every ring the plain ring's.

M = 10^5 points (--quick: 10^4) for every case: both modes search a
strictly convex polygon of this size in O(log n) per point.  Every time is
the best of interleaved repeats on fresh windows of the points (timing.py),
divided by the points answered; the goals (GOALS below) are checked by
goals.py.  Writes the report to stdout and bench/results/ (polygon_layouts.md
and .json); --update-docs also writes its section and summary line of
docs/performance.md; --from-results measures nothing and reports again from
bench/results/polygon_layouts.json.  About a minute on a shared machine
(--quick: a few seconds).
"""

import argparse

import numpy as np

import goals
import page
from array_report import listing
from common import fmt_m, fmt_ns, fmt_ratio, fmt_rough, fmt_span, log, regular_polygon
from goals import AT_MOST, Goal, Ratio
from timing import WINDOW_POINTS, same_bits, time_methods, windows

SEED = 17
VERTICES = (1024, 65536)
MODES = ("exact", "default")

CONTIGUOUS = "contiguous"


def strided(points):
    spaced = np.zeros((len(points), 3, 2))
    spaced[:, 1] = points
    return spaced[:, 1]


def block(width):
    """The points as the first `width` columns of a (k, 17, 2) array."""
    def view(points):
        k = len(points) // width
        wide = np.zeros((k, 17, 2))
        wide[:, :width] = points[:k * width].reshape(k, width, 2)
        return wide[:, :width]
    return view


# label -> the layout of given (M, 2) contiguous points; each keeps their order.
LAYOUTS = {
    CONTIGUOUS: lambda points: points,
    "strided view": strided,
    "(k, 16) block": block(16),
    "(k, 15) block": block(15),
    "(M/4, 4, 2) reshape": lambda points: points[:len(points) // 4 * 4].reshape(-1, 4, 2),
    "Fortran order": np.asfortranarray,
}

# The other way to give every point one inner loop: the Python layer
# copying the points of a view into one contiguous array for NumPy, timed
# with that copy, beside keeping the preparation across the inner loops of
# one call (what the loops do).
COPIED_FROM = "(k, 15) block"
COPIED = "(k, 15) block, copied to one loop"

PLAIN, CLOSING, COLLINEAR, BOTH = ("plain", "closing vertex repeated",
                                   "collinear vertices inserted", "both")


def with_collinear(polygon):
    """A vertex inserted halfway along every edge (exactly on it where the halves are exact)."""
    following = np.roll(polygon, -1, axis=0)
    out = np.empty((2 * len(polygon), 2))
    out[0::2] = polygon
    out[1::2] = polygon + 0.5 * (following - polygon)
    return out


def rings(n):
    """label -> ring: a regular n-gon rounded to even integers (its edges'
    midpoints are exact, so the inserted vertices lie on the edges), then
    the same ring in the forms real data has."""
    plain = np.rint(regular_polygon(n) * 2.0**40) * 2
    return {PLAIN: plain,
            CLOSING: np.concatenate([plain, plain[:1]]),
            COLLINEAR: with_collinear(plain),
            BOTH: np.concatenate([with_collinear(plain), plain[:1]])}


RING_SCALE = 2.0**41   # the points scaled like the rings
# The rings are also timed on this few points a call, where the call's
# fixed cost (the ring's preparation among it) is nearly all of the time.
FEW = 16

# ------------------------------------------------------------------ goals

WORST_LAYOUT = Ratio("slowest layout ÷ contiguous", tuple(LAYOUTS)[1:], CONTIGUOUS)
# The rings' goals are judged on many points a call (from 10^3 on), not on FEW.
WORST_RING = Ratio("closing vertex or collinear vertices ÷ plain ring", (CLOSING, COLLINEAR),
                   PLAIN, from_m=1000)
BOTH_RINGS = Ratio("both ÷ plain ring", (BOTH,), PLAIN, from_m=1000)


def layout_case(mode, n):
    return f"{mode} mode, n = {n:,}"


def ring_case(n):
    return f"exact mode, n = {n:,}"


LAYOUT_GOALS = [Goal(layout_case(mode, n), WORST_LAYOUT, 1.5, AT_MOST)
                for n in VERTICES for mode in MODES]
RING_GOALS = [goal for n in VERTICES for goal in (Goal(ring_case(n), WORST_RING, 1.3, AT_MOST),
                                                  Goal(ring_case(n), BOTH_RINGS, None, AT_MOST))]

# ------------------------------------------------------------------ measuring


def method(points, polygon, exact, window_points, layout=lambda p: p, copy=False):
    """prepare(M) for timing.time_methods: one call per window of M rows of
    `points`, each in `layout`, against `polygon`; with `copy`, each call
    first copies its view into one contiguous (m, 2) array."""
    import tessarinth

    def prepare(M):
        # A call on FEW points is its fixed cost: fresh points do not change
        # it, and 2,048 windows of calls of milliseconds would take seconds.
        cover = window_points if M > FEW else 8 * M
        views = [layout(points[rows]) for rows in windows(M, len(points), cover)]
        given = (lambda v: np.ascontiguousarray(v).reshape(-1, 2)) if copy else (lambda v: v)
        calls = [lambda v=v: tessarinth.point_in_polygon_convex(given(v), polygon, exact=exact)
                 for v in views]
        return calls, views[0].size // 2
    return prepare


def same_answers(methods, reference, M):
    """label -> whether its first window's answers, in the points' order,
    are the reference's."""
    expected = np.ravel(methods[reference](M)[0][0]())
    return {label: same_bits(np.ravel(calls[0]()), expected[:count])
            for label, (calls, count) in ((label, prepare(M)) for label, prepare in methods.items())
            if label != reference}


def measure_all(quick):
    run = page.run_record(quick)
    M = 10**4 if quick else 10**5
    window_points = WINDOW_POINTS // 10 if quick else WINDOW_POINTS
    budget, slice_time = (0.02, 2e-4) if quick else (0.5, 2e-3)
    rng = np.random.default_rng(SEED)
    pool = rng.uniform(-1.2, 1.2, (max(M, window_points), 2))   # over the polygon's box
    from tessarinth import _core
    run["isa"] = _core._current_isa()
    layouts, ring_results = {}, {}
    for n in VERTICES:
        polygon = regular_polygon(n)
        for mode in MODES:
            m, points = M, pool
            methods = {label: method(points, polygon, mode == "exact", window_points, layout)
                       for label, layout in LAYOUTS.items()}
            methods[COPIED] = method(points, polygon, mode == "exact", window_points,
                                     LAYOUTS[COPIED_FROM], copy=True)
            entry = {"mode": mode, "n": n, "M": m,
                     "same answers": same_answers(methods, CONTIGUOUS, m)}
            entry["times"], entry["points timed"] = time_methods(methods, [m], budget, slice_time)
            layouts[layout_case(mode, n)] = entry
            log(f"  timed {layout_case(mode, n)}")
        scaled = pool * RING_SCALE
        methods = {label: method(scaled, ring, True, window_points)
                   for label, ring in rings(n).items()}
        entry = {"n": n, "M": M, "vertices": {label: len(ring) for label, ring in rings(n).items()},
                 "same answers": same_answers(methods, PLAIN, M)}
        entry["times"], _ = time_methods(methods, [FEW, M], budget, slice_time)
        ring_results[ring_case(n)] = entry
        log(f"  timed the rings, n = {n:,}")
    return page.finish_run(run, "numpy", "tessarinth"), layouts, ring_results


# ------------------------------------------------------------------ the report

HEADING = "## Layouts and rings: one polygon for all points"
ANCHOR = "#layouts-and-rings-one-polygon-for-all-points"

HOW = """\
`python bench/polygon_layouts.py` times `point_in_polygon_convex` with one
regular polygon of n = 1,024 or 65,536 vertices for all points, the points
over its box in the layouts an ordinary program makes: contiguous, a strided
view (`a[:, 1]` of an (M, 3, 2) array), the first 16 or 15 columns of a
(k, 17, 2) array, an (M/4, 4, 2) reshape and Fortran order. Then, in exact
mode, the same ring with its closing vertex repeated (as GeoJSON, WKT and
Shapely give it), with a vertex inserted on every edge, and with both. Each
time is the best of interleaved repeats on fresh windows of the points,
divided by the points answered. Before timing, every layout is checked to
give the contiguous layout's answers and every ring the plain ring's.
`--quick` is a smoke run."""


class Report:
    def __init__(self, run, layouts, ring_results):
        self.run, self.layouts, self.rings = run, layouts, ring_results
        self.layout_verdicts = goals.check(LAYOUT_GOALS, times_of(layouts))
        self.ring_verdicts = goals.check(RING_GOALS, times_of(ring_results))

    def measured(self, verdicts, ratio):
        return [v for v in verdicts if v.goal.ratio == ratio and v.value is not None]

    # ------------------------------------------------------------ findings

    def findings(self):
        found = [self.layout_finding(mode) for mode in MODES]
        found += [self.copy_finding(), self.ring_finding(), self.answers_finding(),
                  self.memory_finding()]
        return [sentence for sentence in found if sentence]

    def layout_finding(self, mode):
        worst = [v for v in self.measured(self.layout_verdicts, WORST_LAYOUT)
                 if self.layouts[v.goal.case]["mode"] == mode]
        if not worst:
            return None
        ratios = [r for v in worst for r, _, _ in WORST_LAYOUT.values(
            self.layouts[v.goal.case]["times"])]
        slowest = max(worst, key=lambda v: v.value)
        ns = [self.layouts[v.goal.case]["n"] for v in worst]
        contiguous = [self.layouts[v.goal.case]["times"][CONTIGUOUS][v.M] for v in worst]
        return (f"In {mode} mode every other layout costs {fmt_span(ratios)} the contiguous "
                f"points' time per point at n = {listing(f'{n:,}' for n in ns)} "
                f"({fmt_span(contiguous, fmt_ns, ' ns')} per point contiguous); the slowest is "
                f"the {slowest.method} at n = {self.layouts[slowest.goal.case]['n']:,}.")

    def copy_finding(self):
        ratios = [(e["times"][COPIED][e["M"]] / e["times"][COPIED_FROM][e["M"]], case)
                  for case, e in self.layouts.items()
                  if e["M"] in e["times"].get(COPIED, {})]
        if not ratios:
            return None
        return (f"Handing NumPy one inner loop instead, by copying the {COPIED_FROM}'s points "
                f"into one contiguous array for each call, costs "
                f"{fmt_span([r for r, _ in ratios])} the time of the view itself, whose "
                f"inner loops share one preparation of the polygon.")

    def ring_finding(self):
        ratios = {ring: [r for e in self.rings.values()
                         for r, _, _ in Ratio("", (ring,), PLAIN, from_m=e["M"]).values(
                             e["times"])]
                  for ring in (CLOSING, COLLINEAR, BOTH)}
        if not all(ratios.values()):
            return None
        plain = [e["times"][PLAIN][e["M"]] for e in self.rings.values()]
        return (f"In exact mode the ring with its closing vertex repeated costs "
                f"{fmt_span(ratios[CLOSING])} the plain ring's time, with collinear vertices "
                f"inserted (twice the vertices) {fmt_span(ratios[COLLINEAR])}, with both "
                f"{fmt_span(ratios[BOTH])}, at n = "
                f"{listing(format(e['n'], ',') for e in self.rings.values())} "
                f"({fmt_span(plain, fmt_ns, ' ns')} per point for the plain ring)."
                + self.fixed_cost())

    def fixed_cost(self):
        """Where a ring costs more than the plain one: its call's fixed cost, per point."""
        parts = []
        for e in self.rings.values():
            times, m = e["times"], e["M"]
            if any(FEW not in times[label] for label in (PLAIN, COLLINEAR)):
                return ""
            # Per call: FEW points at times[..][FEW] ns each.
            plain, slower = (FEW * times[label][FEW] for label in (PLAIN, COLLINEAR))
            if times[COLLINEAR][m] > 1.1 * times[PLAIN][m]:
                parts.append(f"at n = {e['n']:,} a call on {FEW} points takes "
                             f"{fmt_ns(slower / 1e3)} µs with collinear vertices against "
                             f"{fmt_ns(plain / 1e3)} µs for the plain ring, "
                             f"{fmt_ns((slower - plain) / m)} ns per point more at "
                             f"M = {fmt_m(m)}, of the "
                             f"{fmt_ns(times[COLLINEAR][m] - times[PLAIN][m])} measured")
        if not parts:
            return ""
        return (" A call's fixed cost, the ring's preparation, grows with the vertices given: "
                + "; ".join(parts) + ".")

    def answers_finding(self):
        wrong = [f"{label} in *{case}*" for entries in (self.layouts, self.rings)
                 for case, e in entries.items() for label, same in e["same answers"].items()
                 if not same]
        if wrong:
            return f"These did NOT give the reference's answers: {listing(wrong)}."
        return ("Every layout gave the contiguous points' answers and every ring the plain "
                "ring's, point for point.")

    @staticmethod
    def memory_finding():
        return ("A polygon of 10^8 vertices broadcast from one vertex (`np.broadcast_to`) needs "
                "no scratch space per vertex: the test "
                "`test_zero_stride_polygon_needs_no_scratch_per_vertex` in "
                "[tests/arrays/test_array_memory.py](../tests/arrays/test_array_memory.py) "
                "holds the peak "
                "memory of such calls, in both modes and three layouts, under 100 MiB above "
                "the inputs.")

    # ------------------------------------------------------------ summary

    def summary(self):
        layouts = self.measured(self.layout_verdicts, WORST_LAYOUT)
        rings_ = self.measured(self.ring_verdicts, WORST_RING)
        if not layouts or not rings_:
            return []
        return [f"**Layouts and rings** (one polygon for all points): strided, blocked, "
                f"reshaped or Fortran-ordered points cost at most "
                f"{fmt_rough(max(v.value for v in layouts))}x contiguous ones; a closing vertex "
                f"or collinear vertices at most {fmt_rough(max(v.value for v in rings_))}x the "
                f"plain ring in exact mode ([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def layout_table(self):
        cases = list(self.layouts)
        heads = [f"{e['mode']}, n = {e['n']:,}, M = {fmt_m(e['M'])}" for e in self.layouts.values()]
        rows = ["| ns per point (÷ contiguous) | " + " | ".join(heads) + " |",
                "|---" + "|---:" * len(cases) + "|"]
        for label in [*LAYOUTS, COPIED]:
            cells = []
            for e in self.layouts.values():
                if label not in e["times"]:  # results saved before it was timed
                    cells.append("—")
                    continue
                times, m = e["times"], e["M"]
                cell = fmt_ns(times[label].get(m))
                if label != CONTIGUOUS and m in times[label]:
                    cell += f" ({fmt_ratio(times[label][m] / times[CONTIGUOUS][m])})"
                cells.append(cell)
            rows.append(f"| {label} | " + " | ".join(cells) + " |")
        return rows

    def ring_table(self):
        heads = [f"n = {e['n']:,}, M = {fmt_m(e['M'])}" for e in self.rings.values()]
        few = [f"n = {e['n']:,}: µs per call of {FEW} points" for e in self.rings.values()]
        rows = ["| exact mode: ns per point (÷ plain ring) | vertices | " + " | ".join(heads)
                + " | " + " | ".join(few) + " |",
                "|---|---" + "|---:" * (len(heads) + len(few)) + "|"]
        for label in (PLAIN, CLOSING, COLLINEAR, BOTH):
            counts = [e["vertices"][label] for e in self.rings.values()]
            cells = []
            for e in self.rings.values():
                times, m = e["times"], e["M"]
                cell = fmt_ns(times[label].get(m))
                if label != PLAIN and m in times[label]:
                    cell += f" ({fmt_ratio(times[label][m] / times[PLAIN][m])})"
                cells.append(cell)
            cells += [fmt_ns(FEW * e['times'][label][FEW] / 1e3)
                      if FEW in e["times"][label] else "—" for e in self.rings.values()]
            rows.append(f"| {label} | " + ", ".join(f"{c:,}" for c in counts) + " | "
                        + " | ".join(cells) + " |")
        return rows

    def docs_section(self):
        command = ("python bench/polygon_layouts.py" + (" --quick" if self.run["quick"] else "")
                   + " --update-docs")
        return page.section(
            HEADING, HOW, [page.measured_by(command, self.run)
                           + f" The kernel ran its {self.run['isa']} loops."], self.findings(),
            [goals.table(self.layout_verdicts, corner="points' layout"),
             goals.table(self.ring_verdicts, corner="ring"),
             goals.summary(self.layout_verdicts + self.ring_verdicts)],
            [("Cost per point by layout", self.layout_table()),
             ("Cost per point by ring", self.ring_table())])


def times_of(entries):
    return {case: e["times"] for case, e in entries.items()}


def load_results():
    saved = page.load("polygon_layouts", "layouts", "rings")
    return saved["run"], saved["layouts"], saved["rings"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    page.add_flags(parser, "polygon_layouts",
                   quick="fewer points and repeats: a smoke run of a few seconds")
    options = parser.parse_args()
    if options.from_results:
        run, layouts, ring_results = load_results()
    else:
        run, layouts, ring_results = measure_all(options.quick)
    report = Report(run, layouts, ring_results)
    page.finish("polygon_layouts", "polygon-layouts", report.docs_section(), report.summary(),
                {"run": run, "layouts": layouts, "rings": ring_results,
                 "goals": [v.as_dict() for v in report.layout_verdicts + report.ring_verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
