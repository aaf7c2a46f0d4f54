"""Few-vertex containment per instruction set: the array package's loops beside a
branch-free C loop built for the same instructions.

    pip install '.[bench]' && python bench/isa_loops.py [--quick] [--update-docs]
        [--points M] [--vertices N ...] [--budget SECONDS]

For each instruction set that both this CPU and the package's loops have
(lib/hooks.py's available_isas(): baseline SSE2, AVX2, AVX-512, none with
FMA), bench/native/c_loops.c is compiled with that set's flags (-O3 -ffp-contract=off and
-msse2, -mavx2 -mno-fma or -mavx512f -mavx512dq -mavx512bw -mavx512vl
-mno-fma) and its `pip_one_branch_free` timed beside
`tessarinth.point_in_polygon_convex` with that set's loops: one regular
polygon of n = 4 and 64 vertices, M = 10^5 points drawn uniformly over its
bounding box.  And a polygon per point (the regular n-gon moved and scaled
for each point, n = 4 and 8, the point in its polygon's bounding box):
`pip_each_branch_free` beside ours.  Reports ns per point and the ratio
ours / C loop for each set and case (goals: at most 1.15 for one polygon,
1.3 for a polygon per point).  Every method of one n is timed in the same
interleaved rounds (lib/timing.py's measure, pass after pass until the budget is
spent) and the minimum of the repeats is reported.  Before timing, every
method's verdicts are checked to be the same.  Needs a C compiler (cc, or
$CC).  A script that measures and reports, never a test.

About 25 s with the default 2 s of repeats per method and n (--quick: 10^4
points and 0.2 s, a few seconds).  Writes the report to stdout and
bench/results/ (isa_loops.md and .json); --update-docs also writes its
section and summary line of docs/performance.md; --from-results measures
nothing and reports again from bench/results/isa_loops.json.
"""

import argparse
import ctypes
import subprocess
import time

import numpy as np

from lib import common, goals, hooks, page, timing
from lib.common import fmt_m, fmt_ns, fmt_ratio, fmt_rough, fmt_span, italics, listing, log
from lib.goals import AT_MOST, Goal, Ratio

SEED = 20261221
GOAL = 1.15  # our time / the C loop's, for the same instruction set, at most
GOAL_EACH = 1.3  # the same, a polygon per point
VERTICES = [4, 64]
EACH_VERTICES = [4, 8]
FLAGS = {
    "baseline": ["-msse2"],
    "avx2": ["-mavx2", "-mno-fma"],
    "avx512": ["-mavx512f", "-mavx512dq", "-mavx512bw", "-mavx512vl", "-mno-fma"],
}
NAMES = {"baseline": "baseline SSE2", "avx2": "AVX2", "avx512": "AVX-512"}


def ours(isa):
    return f"tessarinth, {isa}"


def theirs(isa):
    return f"C loop, {isa}"


def over_c(isa):
    return Ratio(f"{NAMES[isa]}: tessarinth ÷ C loop", (ours(isa),), theirs(isa))


def case(n, each=False):
    return f"n = {n:,}" + (", a polygon per point" if each else "")


def goals_for(isas, cases):
    return [Goal(name, over_c(isa), GOAL_EACH if entry.get("each") else GOAL, AT_MOST)
            for name, entry in cases.items() for isa in isas]

# ------------------------------------------------------------------ measuring


def build_reference(isa):
    """({"one": pip_one_branch_free, "each": pip_each_branch_free} of c_loops.c
    built for `isa`, None), or (None, the reason)."""
    try:
        library = common.c_loops(f"c_loops_{isa}", FLAGS[isa])
    except (OSError, subprocess.CalledProcessError) as error:
        return None, (getattr(error, "stderr", "") or str(error)).strip()
    functions = {"one": library.pip_one_branch_free, "each": library.pip_each_branch_free}
    for function in functions.values():
        function.argtypes = (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64,
                             ctypes.c_void_p)
        function.restype = None
    return functions, None


def methods(points, polygon, references, each=False):
    """label -> closure: for each set, ours and the C loop's (pip_each_branch_free
    where `polygon` holds a polygon per point).  Ours allocates its result each
    call, as a user's call does; the C loop writes into one array allocated once."""
    import tessarinth

    contains = tessarinth.point_in_polygon_convex
    result = np.empty(len(points), dtype=bool)
    a, b, r = (x.__array_interface__["data"][0] for x in (points, polygon, result))
    m, n = len(points), polygon.shape[-2]
    table = {}
    for isa, functions in references.items():
        function = functions["each" if each else "one"]
        def call_ours(isa=isa):
            hooks.set_isa(isa)
            return contains(points, polygon)

        def call_theirs(function=function):
            function(a, b, m, n, r)
            return result
        table[ours(isa)] = call_ours
        table[theirs(isa)] = call_theirs
    return table


def measure(table, budget):
    """Best seconds per call of each closure in `table`: passes of
    timing.measure (interleaved rounds of short repeats, at most 30 a pass)
    until the passes have taken `budget` seconds per method, so that a larger
    budget buys more short repeats on a busy machine rather than longer ones."""
    calls = {label: [call] for label, call in table.items()}
    best, start = {}, time.perf_counter()
    while not best or time.perf_counter() - start < budget * len(calls):
        for label, seconds in timing.measure(calls, budget, 0.02).items():
            best[label] = min(seconds, best.get(label, seconds))
    return best


def measure_all(quick, M, sizes, budget):
    run = page.run_record(quick)
    run["configuration"] = {"points": M, "sizes": sizes, "budget": budget}
    run["compiler"] = common.compiler()
    references, skipped = {}, {}
    for isa in FLAGS:
        if isa not in hooks.available_isas():
            skipped[isa] = "this CPU or this build has no loops for it"
            continue
        function, error = build_reference(isa)
        if function is None:
            skipped[isa] = ("building the C loop failed: "
                            + (error.splitlines() or ["no message"])[-1])
            log(f"{isa}: C loop skipped, building it failed ({error})")
        else:
            references[isa] = function
    if not references:
        raise SystemExit("no instruction set to measure: " + "; ".join(
            f"{isa}: {why}" for isa, why in skipped.items()))
    run["sets"], run["skipped"] = list(references), skipped
    previous = hooks.current_isa()
    rng = np.random.default_rng(SEED)
    cases = {}
    try:
        for n, each in [(n, False) for n in sizes] + [(n, True) for n in EACH_VERTICES]:
            polygon = common.regular_polygon(n)
            points = rng.uniform(polygon.min(axis=0), polygon.max(axis=0), (M, 2))
            if each:  # polygon k the n-gon moved and scaled, point k moved with it
                centre = rng.uniform(-100.0, 100.0, (M, 1, 2))
                scale = rng.uniform(0.5, 2.0, (M, 1, 1))
                polygon = np.ascontiguousarray(centre + scale * polygon)
                points = np.ascontiguousarray(centre[:, 0] + scale[:, 0] * points)
            table = methods(points, polygon, references, each)
            answers = {label: np.array(call()) for label, call in table.items()}
            first = next(iter(answers.values()))
            same = all(np.array_equal(answer, first) for answer in answers.values())
            best = measure(table, budget)
            cases[case(n, each)] = {"n": n, "each": each, "M": M, "same verdicts": same,
                                    "inside": int(np.count_nonzero(first)),
                                    "times": {label: {M: seconds / M * 1e9}
                                              for label, seconds in best.items()}}
            log(f"  timed {case(n, each)}")
    finally:
        hooks.set_isa(previous)
    return page.finish_run(run, "numpy", "tessarinth"), cases

# ------------------------------------------------------------------ the report


HEADING = "## Instruction sets: few-vertex containment beside a C loop"
ANCHOR = "#instruction-sets-few-vertex-containment-beside-a-c-loop"
# (the per-point cases are named after their n and kind, the shared ones after n)

HOW = """\
`python bench/isa_loops.py` times `point_in_polygon_convex` in the default
mode with one regular polygon of 4 or 64 vertices for all points, the points
drawn uniformly over its bounding box, on the loops of each instruction set
that this CPU runs (the package's private switch of instruction set:
baseline SSE2, AVX2, AVX-512), beside `pip_one_branch_free` of
`bench/native/c_loops.c` compiled for the
same set (`-O3 -ffp-contract=off` and `-msse2`, `-mavx2 -mno-fma` or
`-mavx512f -mavx512dq -mavx512bw -mavx512vl -mno-fma`): a plain C loop that
tests every edge for every point and ANDs the verdicts, a chunk of points at
a time, which the compiler vectorises across points: the bar for few
vertices. Our block scan instead holds a few vectors of points in registers
across all of the polygon's edges (the kernel's block scan). Our call allocates
its result each time, as a user's call does; the C loop, called through
`ctypes`, writes into one array allocated once. Before timing, every
method's verdicts are checked to be the same. Each time is the best of short
repeats interleaved across all sets and both methods, divided by the points.
With a polygon per point (the regular n-gon moved and scaled for each point,
n = 4 and 8), the bar is `pip_each_branch_free`: every edge of each point's
own polygon, the verdicts ANDed, with no early exit; ours is the loop of the
same kind across vector lanes. `--quick` is a smoke run."""


class Report:
    def __init__(self, run, cases):
        self.run, self.cases = run, cases
        self.sets = run["sets"]
        self.verdicts = goals.check(goals_for(self.sets, cases),
                                    {c: e["times"] for c, e in cases.items()})

    def measured(self):
        """(set, case) -> verdict, for every ratio measured."""
        found = {}
        for v in self.verdicts:
            if v.value is not None:
                isa = next(i for i in self.sets if v.goal.ratio == over_c(i))
                found[(isa, v.goal.case)] = v
        return found

    def ns(self, name, label):
        e = self.cases[name]
        return e["times"].get(label, {}).get(e["M"])

    def sizes(self):
        """The cases, in the order measured."""
        return list(self.cases)

    def spans(self, measured, fmt=fmt_ratio):
        """(the span of the ratios over the sets, case) for each case measured."""
        return [(fmt_span([v.value for (_, c), v in measured.items() if c == name], fmt), name)
                for name in self.sizes() if any(c == name for _, c in measured)]

    # ------------------------------------------------------------ findings

    def findings(self):
        found = [self.ratio_finding(), self.widening_finding(), self.skipped_finding(),
                 self.answers_finding()]
        return [sentence for sentence in found if sentence]

    def ratio_finding(self):
        measured = self.measured()
        if not measured:
            return None
        spans = self.spans(measured)
        by_n = listing([(f"{spans[0][0]} the time per point of the C loop built for the same "
                         f"set at {spans[0][1]}")]
                       + [f"{span} at {size}" for span, size in spans[1:]])
        most = max(measured, key=lambda key: measured[key].value)
        missed = [key for key, v in measured.items() if v.outcome == "NOT met"]
        text = (f"On each instruction set our loops take {by_n}, the most on "
                f"{NAMES[most[0]]} at {most[1]} ({fmt_ratio(measured[most].value)})")
        if missed:
            text += ("; the goal (at most " + f"{GOAL:g}, {GOAL_EACH:g} for a polygon per point)"
                     + " is not met on " + listing(f"{NAMES[i]} at {n}" for i, n in missed))
        else:
            text += (f", all within the goals of at most {GOAL:g} ({GOAL_EACH:g} for a "
                     f"polygon per point)")
        return text + "."

    def widening_finding(self):
        if len(self.sets) < 2:
            return None
        narrow, wide = self.sets[0], self.sets[-1]
        parts = []
        for label, who in ((ours, "ours"), (theirs, "the C loop's")):
            gains = [self.ns(n, label(narrow)) / self.ns(n, label(wide)) for n in self.sizes()
                     if self.ns(n, label(narrow)) and self.ns(n, label(wide))]
            if not gains:
                continue
            if min(gains) >= 1:
                parts.append(f"{who} falls {fmt_span(gains)}")
            elif max(gains) <= 1:
                parts.append(f"{who} rises {fmt_span([1 / g for g in gains])}")
            else:
                parts.append(f"{who} changes by a factor of {fmt_span(gains)} (below 1: a rise)")
        if not parts:
            return None
        return (f"From {NAMES[narrow]} to {NAMES[wide]} our time per point "
                + " and ".join(parts).removeprefix("ours ") + " over "
                + listing(self.sizes()) + ".")

    def skipped_finding(self):
        skipped = self.run["skipped"]
        if not skipped:
            return None
        return ("Not measured: " + "; ".join(f"{NAMES[isa]} ({why})"
                                             for isa, why in skipped.items()) + ".")

    def answers_finding(self):
        wrong = [c for c, e in self.cases.items() if not e["same verdicts"]]
        if wrong:
            return ("The sets and the C loop did NOT give the same verdicts at "
                    + italics(wrong) + ", so their ratios there compare different work.")
        return ("Before timing, every set's loops and every C loop gave the same verdict for "
                "every point, at every n.")

    # ------------------------------------------------------------ summary

    def summary(self):
        measured = self.measured()
        if not measured:
            return []
        spans = self.spans(measured, fmt_rough)
        by_n = listing([f"{spans[0][0]} the time of a branch-free C loop built for the same "
                        f"set at {spans[0][1]}"]
                       + [f"{span} at {n}" for span, n in spans[1:]])
        met = sum(v.outcome == "met" for v in measured.values())
        return ["**Instruction sets** (few-vertex containment): on "
                + listing(NAMES[i] for i in self.sets)
                + f" the loops take {by_n} (goals ≤ {GOAL:g}, ≤ {GOAL_EACH:g} a polygon per "
                  f"point: met in {met} of {len(measured)}) "
                  f"([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def table(self):
        rows = ["| ns per point | tessarinth | C loop | tessarinth ÷ C loop |",
                "|---|---:|---:|---:|"]
        for isa in self.sets:
            for n in self.sizes():
                mine, bar = self.ns(n, ours(isa)), self.ns(n, theirs(isa))
                ratio = fmt_ratio(mine / bar) if mine and bar else "—"
                rows.append(f"| {NAMES[isa]}, {n} | {fmt_ns(mine)} | {fmt_ns(bar)} | "
                            f"{ratio} |")
        return rows

    def docs_section(self):
        config = self.run["configuration"]
        command = ("python bench/isa_loops.py" + (" --quick" if self.run["quick"] else "")
                   + f" --points {config['points']}"
                   + f" --vertices {' '.join(map(str, config['sizes']))}"
                   + f" --budget {config['budget']:g} --update-docs")
        inside = listing(f"{e['inside'] / e['M']:.0%} at {c}" for c, e in self.cases.items())
        measured = (page.measured_by(command, self.run)
                    + f" The C loops were built by {self.run['compiler']}; M = "
                      f"{fmt_m(config['points'])} points a call, of which {inside} inside.")
        return page.section(HEADING, HOW, [measured], self.findings(),
                            [goals.table(self.verdicts, corner="polygon"),
                             goals.summary(self.verdicts)],
                            [("Cost per point", self.table())])


def load_results():
    saved = page.load("isa_loops", "cases")
    return saved["run"], saved["cases"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, help="points a call (default 10^5; --quick 10^4)")
    parser.add_argument("--vertices", type=int, nargs="+", help="vertices of the polygons "
                                                                "(default 4 64)")
    parser.add_argument("--budget", type=float, help="seconds of repeats per method and n "
                                                     "(default 2; --quick 0.2)")
    page.add_flags(parser, "isa_loops", quick="fewer points and repeats")
    options = parser.parse_args()
    if options.from_results:
        run, cases = load_results()
    else:
        quick = options.quick
        M = options.points or (10**4 if quick else 10**5)
        sizes = options.vertices or VERTICES
        budget = options.budget or (0.2 if quick else 2.0)
        run, cases = measure_all(quick, M, sizes, budget)
    report = Report(run, cases)
    page.finish("isa_loops", "isa-loops", report.docs_section(), report.summary(),
                {"run": run, "cases": cases, "goals": [v.as_dict() for v in report.verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
