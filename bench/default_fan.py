"""The default mode's O(log n) route: one strictly convex polygon, points over its box.

    pip install '.[bench]' && python bench/default_fan.py [--quick] [--update-docs]
        [--points M] [--sizes N ...] [--budget S]

For a regular polygon of n vertices broadcast against M points drawn
uniformly over its bounding box, ns per point of

- default: tessarinth.point_in_polygon_convex (the fan route above the
  package's threshold for the instruction set, which the run records for
  each set, the block scan below),
- scan: the same polygon with one vertex repeated, which the fan route
  refuses: the block scan of every edge, the default mode's route before the
  fan (the repeated vertex adds one zero-length edge, and no answer changes),
  timed on a subset of the points at large n (it is O(n) per point),
- exact: the same call with exact=True,
- shapely: Shapely's prepared polygon (shapely.prepare once, then
  shapely.intersects_xy, which counts the boundary as inside),

timed interleaved, min of repeats (lib/timing.py), each call on fresh
windows of the points.  Before timing, the default answers are checked
against the scan's, answer for answer, and the default routes' counters
tell which route each point took.  The goals (goals_for below, checked by
lib/goals.py): Shapely ÷ default at least 2, default ÷ exact at most 1.5, and
up to the largest threshold default ÷ scan at most 1 where the default mode
takes the fan (where it takes the block scan too, it is today's route).

Then the fan routes on every instruction set (lib/fan_sets.py): exact and
default mode and Shapely on regular polygons of 1,024 to 65,536 vertices,
and polygons at random angles on a circle beside the regular ones, the sets
interleaved in one run.

M = 10^5 points and n = 16 to 65,536 by default, 3 s of repeats per n:
a few minutes (--quick: 10^4 points, n = 16, 96, 1,024 and 65,536, fewer
polygons on every set, a few seconds).  Writes the report to stdout and bench/results/ (default_fan.md
and .json); --update-docs also writes its section and summary line of
docs/performance.md; --from-results measures nothing and reports again from
bench/results/default_fan.json.
"""

import argparse

import numpy as np

from lib import fan_sets, goals, hooks, page, timing
from lib.common import (faster_than, fmt_m, fmt_ns, fmt_ratio, fmt_rough, fmt_span, listing, log,
                        peer, regular_polygon)
from lib.goals import AT_LEAST, AT_MOST, Goal, Ratio

SEED = 19
SIZES = [16, 64, 96, 128, 1024, 16384, 65536]
QUICK_SIZES = [16, 96, 1024, 65536]
DEFAULT, SCAN, EXACT, SHAPELY = "default", "scan", "exact", "shapely"
LABELS = {DEFAULT: "default", SCAN: "block scan", EXACT: "exact=True",
          SHAPELY: "Shapely, prepared"}

SHAPELY_OVER_DEFAULT = Ratio("Shapely ÷ default", (SHAPELY,), DEFAULT)
DEFAULT_OVER_EXACT = Ratio("default ÷ exact", (DEFAULT,), EXACT)
DEFAULT_OVER_SCAN = Ratio("default ÷ block scan", (DEFAULT,), SCAN)


def case(n):
    return f"n = {n:,}"


def goals_for(on_fan, scan_up_to):
    """The goals for each n, on_fan[n] saying whether the default mode took
    the fan route there (by its counters).  Up to `scan_up_to` vertices (the
    largest of the fan's thresholds, the instruction sets' all included) the
    fan must be no slower than the block scan it replaces; where the default
    mode itself takes the block scan, the two calls run the same loop (on n
    and n + 1 edges) and their ratio, timing noise around 1, is reported
    without a goal: the route is today's."""
    found = []
    for n, fan in on_fan.items():
        found += [Goal(case(n), SHAPELY_OVER_DEFAULT, 2.0, AT_LEAST),
                  Goal(case(n), DEFAULT_OVER_EXACT, 1.5, AT_MOST),
                  Goal(case(n), DEFAULT_OVER_SCAN, 1.0 if fan and n <= scan_up_to else None,
                       AT_MOST)]
    return found

# ------------------------------------------------------------------ measuring


def methods(polygon, pool):
    import tessarinth

    repeated = np.insert(polygon, 1, polygon[1], axis=0)  # a zero-length edge
    shapely = None
    try:
        import shapely as shapely_module
        shapely = shapely_module
        prepared = shapely.Polygon(polygon)
        shapely.prepare(prepared)
    except ImportError:
        pass

    def of(call, most=None):
        def prepare(M):
            count = M if most is None else min(M, most)
            return [(lambda rows=rows: call(pool[rows])) for rows in
                    timing.windows(count, len(pool))], count
        return prepare

    table = {
        DEFAULT: of(lambda p: tessarinth.point_in_polygon_convex(p, polygon)),
        # O(n) per point: a subset of the points at large n
        SCAN: of(lambda p: tessarinth.point_in_polygon_convex(p, repeated),
                 max(1000, 2 * 10**7 // len(polygon))),
        EXACT: of(lambda p: tessarinth.point_in_polygon_convex(p, polygon, exact=True)),
    }
    if shapely is not None:
        table[SHAPELY] = of(lambda p: shapely.intersects_xy(prepared, p[:, 0], p[:, 1]))
    return table


def counters(call):
    before = hooks.default_counters()
    call()
    after = hooks.default_counters()
    return {key: after[key] - before[key] for key in ("fan_points", "scan_points")}


def fan_thresholds():
    """isa -> above how many vertices the default mode takes the fan route on its loops."""
    found, previous = {}, hooks.current_isa()
    try:
        for isa in hooks.available_isas():
            hooks.set_isa(isa)
            found[isa] = hooks.default_fan_vertices()
    finally:
        hooks.set_isa(previous)
    return found


def thresholds(run):
    """The fan's thresholds as the page says them: "more than 64 vertices
    (128 with the avx512 loops, ...)"; the current set's alone in results
    saved before the run recorded every set's."""
    by_set = run.get("fan above by set") or {run["isa"]: run["fan above"]}
    sets = {}
    for isa, n in by_set.items():
        sets.setdefault(n, []).append(isa)
    common, *others = sorted(sets, key=lambda n: -len(sets[n]))
    text = f"more than {common} vertices"
    if others:
        text += (" (" + "; ".join(f"{n} with the {listing(sets[n])} loops" for n in others)
                 + ", whose wider blocks of points scan faster)")
    return text


def measure_all(quick, M, sizes, budget):
    import tessarinth

    run = page.run_record(quick)
    run["isa"] = hooks.current_isa()
    run["fan above"] = hooks.default_fan_vertices()
    run["fan above by set"] = fan_thresholds()
    run["configuration"] = {"points": M, "sizes": sizes, "budget": budget}
    rng = np.random.default_rng(SEED)
    cases = {}
    for n in sizes:
        polygon = regular_polygon(n)
        pool = rng.uniform(polygon.min(axis=0), polygon.max(axis=0), (2 * M, 2))
        table = methods(polygon, pool)
        check = timing.check_bits(table, [DEFAULT], [SCAN], M)
        routes = counters(lambda: tessarinth.point_in_polygon_convex(pool[:M], polygon))
        prepared = {label: prepare(M) for label, prepare in table.items()}
        best = timing.measure({label: calls for label, (calls, _) in prepared.items()},
                              budget, 0.05)
        cases[case(n)] = {
            "n": n, "M": M, "same as the scan": all(check["same"].values()), "routes": routes,
            "points timed": {label: count for label, (_, count) in prepared.items()},
            "times": {label: {M: seconds / prepared[label][1] * 1e9}
                      for label, seconds in best.items()}}
        log(f"  timed {case(n)}")
    if quick:
        sets = fan_sets.measure(M, fan_sets.QUICK_SIZES, fan_sets.QUICK_RANDOM_SIZES,
                                fan_sets.QUICK_SEEDS, budget)
    else:
        sets = fan_sets.measure(M, fan_sets.SIZES, fan_sets.RANDOM_SIZES, fan_sets.SEEDS,
                                budget)
    return page.finish_run(run, "numpy", "tessarinth", "shapely"), cases, sets

# ------------------------------------------------------------------ the report


HEADING = "## Default mode, one large polygon: the O(log n) route"
ANCHOR = "#default-mode-one-large-polygon-the-olog-n-route"

HOW = """\
`python bench/default_fan.py` times `point_in_polygon_convex` in the
default mode with one regular polygon of n vertices for all points, the
points drawn uniformly over its bounding box, beside the same polygon with
one vertex repeated (a zero-length edge, which the O(log n) fan route
refuses: the block scan of every edge, the default mode's route before the
fan, timed on a subset of the points at large n), the same call with
`exact=True` and Shapely's prepared polygon (`shapely.prepare` once, then
`intersects_xy`, which counts the boundary as inside). The fan route takes
strictly convex counter-clockwise polygons of {thresholds} broadcast
against many points; the default mode's counters tell which route each
point took. Each time is the best of interleaved repeats on fresh
windows of the points, divided by the points answered. Before timing, the
default answers are checked against the block scan's, answer for answer.
`--quick` is a smoke run."""


class Report:
    def __init__(self, run, cases):
        self.run, self.cases = run, cases
        on_fan = {e["n"]: self.on_fan(e["n"]) for e in cases.values()}
        scan_up_to = max((run.get("fan above by set") or {"": run.get("fan above", 0)}).values())
        self.verdicts = goals.check(goals_for(on_fan, scan_up_to), goals.times_of(cases))

    def measured(self, ratio, accept=lambda n: True):
        """n -> the measured verdict of `ratio`, for the n that `accept` takes."""
        found = goals.measured(self.verdicts, ratio, lambda c: accept(self.cases[c]["n"]))
        return {self.cases[c]["n"]: v for c, v in found.items()}

    def shapely(self):
        """Shapely's prepared polygon, named with the run's versions."""
        return "prepared polygon of " + peer(self.run.get("versions", {}), "shapely")

    def on_fan(self, n):
        """Whether the default mode took the fan route at n, by its counters."""
        return self.cases[case(n)]["routes"]["fan_points"] > 0

    def ns(self, n, label):
        e = self.cases[case(n)]
        return e["times"].get(label, {}).get(e["M"])

    # ------------------------------------------------------------ findings

    def findings(self):
        found = [self.fan_finding(), self.shapely_finding(), self.exact_finding(),
                 self.small_finding(), self.routes_finding(), self.answers_finding()]
        return [sentence for sentence in found if sentence]

    def fan_finding(self):
        fan = self.measured(DEFAULT_OVER_SCAN, self.on_fan)
        if len(fan) < 2:
            return None
        sizes = sorted(fan)
        default = [self.ns(n, DEFAULT) for n in sizes]
        return (f"On the fan route the default mode takes {fmt_span(default, fmt_ns, ' ns')} "
                f"per point from n = {sizes[0]:,} to {sizes[-1]:,} (a factor of "
                f"{fmt_ratio(default[-1] / default[0])} for {fmt_ratio(sizes[-1] / sizes[0])} "
                f"times the vertices), against {fmt_ns(self.ns(sizes[0], SCAN))} to "
                f"{fmt_ns(self.ns(sizes[-1], SCAN))} ns for the block scan: "
                f"{fmt_span([1 / fan[n].value for n in sizes])} faster.")

    def shapely_finding(self):
        over = self.measured(SHAPELY_OVER_DEFAULT)
        if not over:
            return None
        sizes = sorted(over)
        slow = [n for n in sizes if over[n].value < 1]
        text = (f"The {self.shapely()} takes "
                f"{fmt_span([over[n].value for n in sizes])} "
                f"the default mode's time per point at n = {sizes[0]:,} to {sizes[-1]:,} "
                f"({fmt_span([self.ns(n, SHAPELY) for n in sizes], fmt_ns, ' ns')} per point)")
        if slow:
            text += f"; it is faster at n = {listing(f'{n:,}' for n in slow)}"
        return text + "."

    def exact_finding(self):
        over = self.measured(DEFAULT_OVER_EXACT, self.on_fan)
        if not over:
            return None
        sizes = sorted(over)
        return (f"Where both search in O(log n) (n = {sizes[0]:,} to {sizes[-1]:,}) the default "
                f"mode costs {fmt_span([over[n].value for n in sizes])} the exact mode's time "
                f"({fmt_span([self.ns(n, EXACT) for n in sizes], fmt_ns, ' ns')} per point in "
                f"exact mode).")

    def small_finding(self):
        small = self.measured(DEFAULT_OVER_SCAN, lambda n: not self.on_fan(n))
        if not small:
            return None
        sizes = sorted(small)
        return (f"Below the fan route (n = {listing(f'{n:,}' for n in sizes)}) both calls take "
                f"the block scan, the route of the default mode before the fan, so it is no "
                f"slower there by construction: the default mode takes "
                f"{fmt_span([small[n].value for n in sizes])} the time of the polygon with a "
                f"vertex repeated (one more edge, and timing noise), and "
                f"{fmt_span([self.measured(DEFAULT_OVER_EXACT)[n].value for n in sizes])} the "
                f"exact mode's.")

    def routes_finding(self):
        fan = {e["n"]: e["routes"] for e in self.cases.values()}
        on_fan = [n for n, r in fan.items() if r["scan_points"] == 0 and r["fan_points"] > 0]
        on_scan = [n for n, r in fan.items() if r["fan_points"] == 0 and r["scan_points"] > 0]
        mixed = [n for n in fan if n not in on_fan and n not in on_scan]
        parts = []
        if on_fan:
            parts.append("every point took the fan route at n = "
                         + listing(f"{n:,}" for n in on_fan))
        if on_scan:
            parts.append(f"the scan at n = {listing(f'{n:,}' for n in on_scan)}")
        if mixed:
            parts.append("both at " + listing(
                f"n = {n:,} ({fan[n]['fan_points']:,} on the fan, {fan[n]['scan_points']:,} "
                f"scanned)" for n in mixed))
        return "By the default mode's counters, " + "; ".join(parts) + "."

    def answers_finding(self):
        wrong = [c for c, e in self.cases.items() if not e["same as the scan"]]
        if wrong:
            return f"The default answers did NOT match the block scan's in {listing(wrong)}."
        return ("Before timing, the default answers were the block scan's, answer for answer, "
                "at every n.")

    # ------------------------------------------------------------ summary

    def summary(self):
        over = self.measured(SHAPELY_OVER_DEFAULT, lambda n: n >= 1024)
        exact = self.measured(DEFAULT_OVER_EXACT, lambda n: n >= 1024)
        if not over or not exact:
            return []
        sizes = sorted(over)
        shapely = faster_than([over[n].value for n in sizes], "the " + self.shapely(), fmt_rough)
        return [f"**Default mode, one large polygon**: the O(log n) route is {shapely} for "
                f"{sizes[0]:,} to {sizes[-1]:,} vertices and costs "
                f"{fmt_span([v.value for v in exact.values()], fmt_rough)} the exact mode's "
                f"time ([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def table(self):
        labels = [label for label in LABELS
                  if any(label in e["times"] for e in self.cases.values())]
        rows = ["| ns per point | " + " | ".join(LABELS[label] for label in labels)
                + " | block scan: points timed | points on the fan route | points scanned |",
                "|---" + "|---:" * (len(labels) + 3) + "|"]
        for c, e in self.cases.items():
            cells = [fmt_ns(self.ns(e["n"], label)) for label in labels]
            rows.append(f"| {c} | " + " | ".join(cells)
                        + f" | {e['points timed'][SCAN]:,} | {e['routes']['fan_points']:,} | "
                          f"{e['routes']['scan_points']:,} |")
        return rows

    def command(self):
        config = self.run["configuration"]
        return ("python bench/default_fan.py" + (" --quick" if self.run["quick"] else "")
                + f" --points {config['points']}"
                + f" --sizes {' '.join(map(str, config['sizes']))}"
                + f" --budget {config['budget']:g} --update-docs")

    def docs_section(self):
        config = self.run["configuration"]
        command = self.command()
        measured = (page.measured_by(command, self.run)
                    + f" The kernel ran its {self.run['isa']} loops"
                    + (f" (the fan route above {self.run['fan above']} vertices)"
                       if "fan above" in self.run else "")
                    + "; M = "
                      f"{fmt_m(config['points'])} points a call, n = "
                    + listing(f"{n:,}" for n in config["sizes"]) + ".")
        return page.section(HEADING, HOW.format(thresholds=thresholds(self.run)), [measured],
                            self.findings(),
                            [goals.table(self.verdicts, corner="polygon"),
                             goals.summary(self.verdicts)],
                            [("Cost per point", self.table())])


def load_results():
    saved = page.load("default_fan", "cases")
    set_cases = page.restore_times(saved.get("set cases", {}))  # (results before they were timed)
    return saved["run"], saved["cases"], (saved.get("sets", []), set_cases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, help="points a call (default 10^5; --quick 10^4)")
    parser.add_argument("--sizes", type=int, nargs="+", help="vertices of the polygons")
    parser.add_argument("--budget", type=float, help="seconds of repeats per size "
                                                     "(default 3; --quick 0.2)")
    page.add_flags(parser, "default_fan", quick="fewer points, sizes and repeats")
    options = parser.parse_args()
    if options.from_results:
        run, cases, sets = load_results()
    else:
        quick = options.quick
        M = options.points or (10**4 if quick else 10**5)
        sizes = options.sizes or (QUICK_SIZES if quick else SIZES)
        budget = options.budget or (0.2 if quick else 3.0)
        run, cases, sets = measure_all(quick, M, sizes, budget)
    report = Report(run, cases)
    by_set = fan_sets.Report(run, *sets)
    page.finish("default_fan", "default-fan",
                report.docs_section() + "\n" + by_set.section(report.command()),
                report.summary() + by_set.summary(),
                {"run": run, "cases": cases, "sets": list(sets[0]), "set cases": sets[1],
                 "goals": [v.as_dict() for v in report.verdicts + by_set.verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
