"""float32 input against float64 input: the float32 loops, which read the input as it is,
against the float64 loops on the same values in float64.

    pip install '.[bench]' && python bench/float32.py [--quick] [--update-docs]
        [--points M] [--budget SECONDS] [--isa NAME]

At M points (10^6 by default) for the distance (one line for all points, a
line per point), the triangles (a triangle per point, one for all) and
containment in one shared polygon (n = 4 and 64, the default mode and
exact=True): ns per point for each input dtype and the ratio float32 /
float64, with the goals: at most 0.8x for the distance and the triangles,
at most 1.0x (no slower) for containment.  Before any timing, each float32
call is checked to give the float64 call's bits.  (The float64 loop on a
float32 input, what NumPy did before there were float32 loops, is the third
method: a float64 copy of the input, then the float64 loop.)  The fourth is
the usual mix: float32 points beside a float64 line, triangle or polygon
(the float64 values themselves, off the float32 grid), read as they are
(goal, for one line, triangle or polygon for all points: at most 1.1x the
all-float32 time), checked before timing to give
the bits of the float64 call on a float64 copy of the points.  Every case
on every instruction set the CPU and the build have (--isa: one of them).
At M of 10^7 and more (out of every cache) only the distance to one line,
one triangle and containment with n = 4 are timed, float32 against float64
(goal: at most 0.7x) and the mix, without the copy of the third method.

The machine is shared and noisy: every method of a case is timed
interleaved with the others, round by round (lib/timing.py's measure), and the
minimum of the repeats is reported; the ratios hold better than the times.
About two minutes (--quick: 10^5 points and 0.2 s of repeats, a few
seconds).  Writes the report to stdout and bench/results/ (float32.md and
.json); --update-docs also writes its section and summary line of
docs/performance.md; --from-results measures nothing and reports again from
bench/results/float32.json.
"""

import argparse

import numpy as np

from lib import common, goals, hooks, page, timing
from lib.common import fmt_m, fmt_ns, fmt_rough, fmt_span, listing, log
from lib.goals import AT_MOST, Goal, Ratio

SEED = 32
GOAL_FAST = 0.8       # distance and triangles: float32 time / float64 time at most
GOAL_NO_SLOWER = 1.0  # containment
GOAL_MIXED = 1.1     # float32 points beside float64 geometry, over all float32
GOAL_LARGE = 0.7     # float32 / float64 at M >= LARGE: half the bytes to read
LARGE = 10**7
NAMES = {"baseline": "baseline SSE2", "avx2": "AVX2", "avx512": "AVX-512"}
F64, F32, VIA = "float64", "float32", "float32 via float64"
MIXED = "float32 points, float64 geometry"

F32_OVER_F64 = Ratio("float32 ÷ float64", (F32,), F64)
VIA_OVER_F64 = Ratio("float32 via float64 ÷ float64", (VIA,), F64)
VIA_OVER_F32 = Ratio("float32 via float64 ÷ float32", (VIA,), F32)
MIXED_OVER_F32 = Ratio("mixed ÷ float32", (MIXED,), F32)


def cases(m, rng):
    """name -> (function of the inputs, float64 inputs, goal); the points are
    the second input of the distance, the first of the others.  At m >= LARGE
    only the three cases of one line, one triangle and a square."""
    import tessarinth

    points = rng.uniform(-1.2, 1.2, (m, 2))
    one_line = np.array(common.LINE)
    one_triangle = np.array(common.TRIANGLE)
    square = common.regular_polygon(4)
    polygon = common.regular_polygon(64)
    distance = tessarinth.half_plane_distance
    triangle = tessarinth.interpolate_triangle
    contains = tessarinth.point_in_polygon_convex
    if m >= LARGE:
        return {
            "distance, one line": (distance, (one_line, points), GOAL_LARGE),
            "triangle, one for all": (triangle, (points, one_triangle), GOAL_LARGE),
            "containment, n = 4": (contains, (points, square), GOAL_LARGE),
        }
    lines = np.stack([points, points[::-1] + 0.5], axis=1)
    triangles = np.concatenate([np.stack([points, points + [1.0, 0.0], points + [0.0, 1.0]],
                                         axis=1), rng.uniform(-1, 1, (m, 3, 1))], axis=2)
    return {
        "distance, one line": (distance, (one_line, points), GOAL_FAST),
        "distance, a line per point": (distance, (lines, points), GOAL_FAST),
        "triangle per point": (triangle, (points, triangles), GOAL_FAST),
        "triangle, one for all": (triangle, (points, one_triangle), GOAL_FAST),
        "containment, n = 4": (contains, (points, square), GOAL_NO_SLOWER),
        "containment, n = 64": (contains, (points, polygon), GOAL_NO_SLOWER),
        "exact, n = 4": (lambda p, q, **kw: contains(p, q, exact=True, **kw), (points, square),
                         GOAL_NO_SLOWER),
        "exact, n = 64": (lambda p, q, **kw: contains(p, q, exact=True, **kw), (points, polygon),
                          GOAL_NO_SLOWER),
    }


def goals_for(results):
    found = []
    for name, entry in results.items():
        found.append(Goal(name, F32_OVER_F64, entry["goal"], AT_MOST))
        if VIA in entry["times"]:
            found.append(Goal(name, VIA_OVER_F64, None, AT_MOST))
        if MIXED in entry["times"]:
            # The goal is for one line, triangle or polygon for all points:
            # float64 geometry per point is more bytes to read, its cost
            # only reported.
            shared = "per point" not in name
            found.append(Goal(name, MIXED_OVER_F32, GOAL_MIXED if shared else None, AT_MOST))
    return found

# ------------------------------------------------------------------ measuring


def measure_all(quick, m, budget, isa):
    run = page.run_record(quick)
    isas = [isa] if isa else list(hooks.available_isas())
    run["isa"] = [NAMES.get(i, i) for i in isas]
    run["configuration"] = {"points": m, "budget": budget}
    table = cases(m, np.random.default_rng(SEED))
    results = {}
    previous = hooks.current_isa()
    try:
        for each in isas:
            hooks.set_isa(each)
            for name, (function, inputs64, goal) in table.items():
                label = f"{name}, {NAMES.get(each, each)}"
                results[label] = measure_case(function, inputs64, goal, name, m, budget)
                log(f"  timed {label}")
    finally:
        hooks.set_isa(previous)
    return page.finish_run(run, "numpy", "tessarinth"), results


def measure_case(function, inputs64, goal, name, m, budget):
    """The entry of one case on the loops in use."""
    inputs32 = [x.astype(np.float32) for x in inputs64]
    # The float64 reference is the float32 values in float64: the same
    # numbers, so the same bits are due.
    exact64 = [x.astype(np.float64) for x in inputs32]
    reference = function(*exact64)
    same = timing.same_bits(function(*inputs32), reference)
    signature = (np.float64,) * len(inputs32) + (reference.dtype,)
    # The mix: float32 points, the geometry in float64 as drawn.
    at = 1 if name.startswith("distance") else 0
    mixed = list(inputs64)
    mixed[at] = inputs32[at]
    mixed_wide = list(inputs64)
    mixed_wide[at] = exact64[at]
    same = same and timing.same_bits(function(*mixed), function(*mixed_wide))
    calls = {
        F64: [lambda: function(*exact64)],
        F32: [lambda: function(*inputs32)],
        VIA: [lambda: function(*inputs32, signature=signature)],
        MIXED: [lambda: function(*mixed)],
    }
    if m >= LARGE:
        del calls[VIA]  # a float64 copy of every point on each call: not worth the memory
    best = timing.measure(calls, budget, 0.05)
    return {"goal": goal, "same bits": same, "M": m,
            "times": {label: {m: seconds / m * 1e9} for label, seconds in best.items()}}

# ------------------------------------------------------------------ the report


HEADING = "## float32 input"
ANCHOR = "#float32-input"

HOW = """\
`python bench/float32.py` times each function of `tessarinth` on float32
input beside float64 input holding the same values: the distance with one
line for all points and a line per point, the triangles one per point and
one for all, and containment in one shared polygon of 4 or 64 vertices in
the default mode and with `exact=True`. The float32 loops read each value as
it is and convert it to double, which is exact; the third method is the
float64 loop on the float32 input (`signature=`), which is what NumPy did
before there were float32 loops: a float64 copy of the input, then the
float64 loop. The fourth is the usual mix, float32 points beside the line,
triangle or polygon in float64 (as drawn, off the float32 grid), which the
loops for mixed input read as they are. Before timing, each float32 and
mixed call is checked to give the bits of the float64 call on a float64
copy of the float32 input. Each time is the best of interleaved repeats,
divided by the points. `--quick` is a smoke run."""


class Report:
    def __init__(self, run, results):
        self.run, self.results = run, results
        self.verdicts = goals.check(goals_for(results), goals.times_of(results))

    def measured(self, ratio, accept=lambda name: True):
        return goals.measured(self.verdicts, ratio, accept)

    def ns(self, name, label):
        """ns per point, or None for a method not timed (the copy at large M)."""
        e = self.results[name]
        return e["times"][label][e["M"]] if label in e["times"] else None

    # ------------------------------------------------------------ findings

    def findings(self):
        fast = self.measured(F32_OVER_F64, lambda c: self.results[c]["goal"] == GOAL_FAST)
        contain = self.measured(F32_OVER_F64,
                                lambda c: self.results[c]["goal"] == GOAL_NO_SLOWER)
        found = []
        if fast:
            found.append(self.dtype_finding("For the distance and the triangles", fast))
        if contain:
            found.append(self.dtype_finding("For containment", contain))
        large = self.measured(F32_OVER_F64, lambda c: self.results[c]["goal"] == GOAL_LARGE)
        if large:
            found.append(self.dtype_finding(
                f"Out of every cache (M = {fmt_m(self.run['configuration']['points'])})", large)
                + f" The goal is at most {GOAL_LARGE:g}x.")
        via = self.measured(VIA_OVER_F64)
        if via:
            over_f32 = [r for e in self.results.values()
                        for r, _, _ in VIA_OVER_F32.values(e["times"])]
            found.append(f"The float64 loop on float32 input, a float64 copy first, takes "
                         f"{fmt_span([v.value for v in via.values()])} the float64 input's time "
                         f"and {fmt_span(over_f32)} the float32 loop's.")
        mixed = self.measured(MIXED_OVER_F32)
        if mixed:
            shared = [v.value for c, v in mixed.items() if "per point" not in c]
            each = [v.value for c, v in mixed.items() if "per point" in c]
            found.append(f"float32 points beside one float64 line, triangle or polygon take "
                         f"{fmt_span(shared)} the all-float32 time (goal: at most "
                         f"{GOAL_MIXED:g}x), with no copy of the points"
                         + (f"; beside float64 geometry per point, {fmt_span(each)} (the "
                            f"geometry's bytes are twice float32's)" if each else "") + ".")
        wrong = [name for name, e in self.results.items() if not e["same bits"]]
        found.append(f"These did NOT give the float64 call's bits: {listing(wrong)}." if wrong
                     else "Before timing, every float32 call gave the bits of the float64 call "
                          "on the same values.")
        return found

    def dtype_finding(self, subject, verdicts):
        names = list(verdicts)
        faster = min(names, key=lambda c: verdicts[c].value)
        slower = max(names, key=lambda c: verdicts[c].value)
        return (f"{subject}, float32 input takes "
                f"{fmt_span([v.value for v in verdicts.values()])} the time of float64 input "
                f"({fmt_span([self.ns(c, F32) for c in names], fmt_ns, ' ns')} per point in "
                f"float32); the least is *{faster}*, the most *{slower}*.")

    # ------------------------------------------------------------ summary

    def summary(self):
        fast = self.measured(F32_OVER_F64, lambda c: self.results[c]["goal"] == GOAL_FAST)
        contain = self.measured(F32_OVER_F64,
                                lambda c: self.results[c]["goal"] == GOAL_NO_SLOWER)
        large = self.measured(F32_OVER_F64, lambda c: self.results[c]["goal"] == GOAL_LARGE)
        if large:
            return [f"**float32 input** at M = {fmt_m(self.run['configuration']['points'])}: "
                    f"{fmt_span([v.value for v in large.values()], fmt_rough)} the time of "
                    f"float64 input ([tables]({ANCHOR}))."]
        if not fast or not contain:
            return []
        def span(verdicts):
            return fmt_span([v.value for v in verdicts.values()], fmt_rough)
        bits = all(e["same bits"] for e in self.results.values())
        return [f"**float32 input**: the distance and the triangles take {span(fast)} the time "
                f"of float64 input, containment {span(contain)}"
                + (", with the bits of a float64 copy" if bits else "")
                + f" ([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def table(self):
        rows = ["| ns per point | float64 | float32 | float32 via float64 | float32 points, "
                "float64 geometry | float32 ÷ float64 | mixed ÷ float32 |",
                "|---|---:|---:|---:|---:|---:|---:|"]
        for name in self.results:
            f64, f32, via = (self.ns(name, label) for label in (F64, F32, VIA))
            mixed = (self.ns(name, MIXED) if MIXED in self.results[name]["times"] else None)
            rows.append(f"| {name} | {fmt_ns(f64)} | {fmt_ns(f32)} | {fmt_ns(via)} | "
                        f"{fmt_ns(mixed)} | {f32 / f64:.3g} | "
                        f"{f'{mixed / f32:.3g}' if mixed else '—'} |")
        return rows

    def docs_section(self):
        config = self.run["configuration"]
        command = ("python bench/float32.py" + (" --quick" if self.run["quick"] else "")
                   + f" --points {config['points']} --budget {config['budget']:g}"
                   + " --update-docs")
        measured = (page.measured_by(command, self.run)
                    + f" The kernel ran its {listing(self.run['isa'])} loops in turn; M = "
                      f"{fmt_m(config['points'])} points a call.")
        return page.section(HEADING, HOW, [measured], self.findings(),
                            [goals.table(self.verdicts, corner="input"),
                             goals.summary(self.verdicts)],
                            [("Cost per point", self.table())])


def load_results():
    saved = page.load("float32", "results")
    return saved["run"], saved["results"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, help="points a call (default 10^6; --quick 10^5)")
    parser.add_argument("--budget", type=float,
                        help="seconds of repeats per method and case (default 3; --quick 0.2)")
    parser.add_argument("--isa", help="the loops' instruction set (default: the CPU's best)")
    page.add_flags(parser, "float32", quick="fewer points and repeats")
    options = parser.parse_args()
    if options.from_results:
        run, results = load_results()
    else:
        quick = options.quick
        m = options.points or (10**5 if quick else 10**6)
        budget = options.budget or (0.2 if quick else 3.0)
        run, results = measure_all(quick, m, budget, options.isa)
    report = Report(run, results)
    page.finish("float32", "float32", report.docs_section(), report.summary(),
                {"run": run, "results": results, "goals": [v.as_dict() for v in report.verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
