"""The fan routes on every instruction set: the cases of bench/default_fan.py's
section "The fan routes on every instruction set".

For each instruction set the CPU has (lib/hooks.py), with points drawn
uniformly over the polygon's box:

- regular polygons of n = 1,024, 16,384 and 65,536 vertices: the default
  mode, exact=True and Shapely's prepared polygon;
- polygons of 16,384 and 65,536 vertices at random angles on the unit
  circle (a dozen seeds, each strictly convex by is_convex_ccw), in the
  default mode, beside the regular polygon of as many vertices.

Every call of a case runs interleaved with the others of that case, the
instruction sets included (each call sets its set first, a few hundred
nanoseconds against milliseconds), min of repeats on fresh windows of the
points (lib/timing.py), so that the ratios across the sets come from the same
minutes of a shared machine.  Before timing, each set's answers are checked
to be the baseline's, bit for bit, in both modes.
"""

import numpy as np

from . import goals, hooks, page, timing
from .common import fmt_ns, fmt_ratio, fmt_span, listing, log, peer, regular_polygon
from .goals import AT_LEAST, AT_MOST, Goal, Ratio

SIZES = (1024, 16384, 65536)
RANDOM_SIZES = (16384, 65536)
SEEDS = tuple(range(12))
QUICK_SIZES, QUICK_RANDOM_SIZES, QUICK_SEEDS = (1024, 65536), (65536,), (0, 5)
SHAPELY = "shapely"


def random_angle_polygon(n, seed):
    """n vertices on the unit circle at sorted random angles (the distinct ones)."""
    rng = np.random.default_rng(seed)
    angles = np.unique(rng.uniform(0.0, 2.0 * np.pi, n))
    return np.ascontiguousarray(np.stack([np.cos(angles), np.sin(angles)], axis=1))


def regular_case(n):
    return f"regular, n = {n:,}"


def random_case(n):
    return f"random angles, n = {n:,}"


def on_set(isa, call):
    """call, run with the loops of `isa`."""
    def run(*args):
        hooks.set_isa(isa)
        return call(*args)
    return run


def windows_of(call, pool, M):
    return [(lambda rows=rows: call(pool[rows])) for rows in timing.windows(M, len(pool))]


def same_on_every_set(call, sets):
    """Whether every set's answers are the first set's, bit for bit."""
    answers = [on_set(isa, call)() for isa in sets]
    return all(timing.same_bits(a, answers[0]) for a in answers[1:])


def measure(M, sizes, random_sizes, seeds, budget):
    """{case: {"times": {method: {M: ns per point}}, ...}}, methods named
    "<set> default", "<set> exact", "shapely" (regular cases) and
    "<set> regular", "<set> seed <s>", "<set> slowest" (random-angle cases)."""
    import tessarinth

    sets = hooks.available_isas()
    previous = hooks.current_isa()
    rng = np.random.default_rng(23)
    cases = {}
    try:
        for n in sizes:
            polygon = regular_polygon(n)
            pool = rng.uniform(-1.0, 1.0, (2 * M, 2))
            calls, same = {}, {}
            for exact, mode in ((False, "default"), (True, "exact")):
                def call(p, exact=exact):
                    return tessarinth.point_in_polygon_convex(p, polygon, exact=exact)
                same[mode] = same_on_every_set(lambda: call(pool[:M]), sets)
                for isa in sets:
                    calls[f"{isa} {mode}"] = windows_of(on_set(isa, call), pool, M)
            try:
                import shapely
                prepared = shapely.Polygon(polygon)
                shapely.prepare(prepared)
                calls[SHAPELY] = windows_of(
                    lambda p: shapely.intersects_xy(prepared, p[:, 0], p[:, 1]), pool, M)
            except ImportError:
                pass
            best = timing.measure(calls, budget, 0.05)
            cases[regular_case(n)] = {"n": n, "M": M, "same on every set": same, "times": {
                label: {M: seconds / M * 1e9} for label, seconds in best.items()}}
            log(f"  timed {regular_case(n)} on {listing(sets)}")
        for n in random_sizes:
            polygons = {"regular": regular_polygon(n)}
            polygons.update({f"seed {s}": random_angle_polygon(n, s) for s in seeds})
            convex = {label: bool(tessarinth.is_convex_ccw(p)) for label, p in polygons.items()}
            pool = rng.uniform(-1.0, 1.0, (2 * M, 2))
            calls, same, routes = {}, {}, {}
            for label, polygon in polygons.items():
                def call(p, polygon=polygon):
                    return tessarinth.point_in_polygon_convex(p, polygon)
                same[label] = same_on_every_set(lambda: call(pool[:M]), sets)
                before = hooks.default_counters()
                call(pool[:M])
                after = hooks.default_counters()
                routes[label] = after["scan_points"] - before["scan_points"]
                for isa in sets:
                    calls[f"{isa} {label}"] = windows_of(on_set(isa, call), pool, M)
            best = timing.measure(calls, budget, 0.05)
            times = {label: {M: seconds / M * 1e9} for label, seconds in best.items()}
            for isa in sets:
                times[f"{isa} slowest"] = {M: max(times[f"{isa} seed {s}"][M] for s in seeds)}
            cases[random_case(n)] = {"n": n, "M": M, "seeds": list(seeds), "convex": convex,
                                     "same on every set": same, "points scanned": routes,
                                     "times": times}
            log(f"  timed {random_case(n)} on {listing(sets)}")
    finally:
        hooks.set_isa(previous)
    return sets, cases


# ------------------------------------------------------------------ goals

def ratios(sets):
    """The judged ratios, by name."""
    found = {}
    for isa in sets:
        found[f"exact {isa}"] = Ratio(f"exact ÷ default, {isa}", (f"{isa} exact",),
                                      f"{isa} default")
        found[f"shapely {isa}"] = Ratio(f"Shapely ÷ exact, {isa}", (SHAPELY,), f"{isa} exact")
        found[f"random {isa}"] = Ratio(f"slowest random-angle ÷ regular, {isa}",
                                       (f"{isa} slowest",), f"{isa} regular")
    if "baseline" in sets and "avx2" in sets:
        found["baseline regular"] = Ratio("baseline ÷ avx2, regular", ("baseline regular",),
                                          "avx2 regular")
        found["baseline random"] = Ratio("baseline ÷ avx2, slowest random-angle",
                                         ("baseline slowest",), "avx2 slowest")
    return found


def goals_for(sets, cases):
    r = ratios(sets)
    found = []
    for case, entry in cases.items():
        if case.startswith("regular"):
            found += [Goal(case, r[f"exact {isa}"], 1.3, AT_MOST) for isa in sets]
            found += [Goal(case, r[f"shapely {isa}"], 3.0, AT_LEAST) for isa in sets]
        else:
            found += [Goal(case, r[f"random {isa}"], 1.5, AT_MOST) for isa in sets]
            if "baseline regular" in r:
                limit = 2.0 if entry["n"] == 65536 else None
                found += [Goal(case, r["baseline regular"], limit, AT_MOST),
                          Goal(case, r["baseline random"], limit, AT_MOST)]
    return found


# ------------------------------------------------------------------ the report

HEADING = "## The fan routes on every instruction set"

HOW = """\
`python bench/default_fan.py` also times, on every instruction set the CPU
has, `point_in_polygon_convex` with one regular polygon of n vertices for all
points in the default mode and with `exact=True`, beside Shapely's prepared
polygon, and, in the default mode, polygons of as many vertices at random
angles on a circle (a dozen seeds) beside the regular one. The points are
drawn uniformly over the box. Every call of a case runs interleaved with the
others, the instruction sets included, and each time is the best of repeats
on fresh windows of the points, divided by the points answered. Before
timing, every set's answers are checked to be the first set's, bit for
bit."""


class Report:
    def __init__(self, run, sets, cases):
        self.run, self.sets, self.cases = run, sets, cases
        self.verdicts = goals.check(goals_for(sets, cases), goals.times_of(cases))

    def ns(self, case, label):
        entry = self.cases[case]
        return entry["times"].get(label, {}).get(entry["M"])

    def findings(self):
        found = []
        regular = [c for c in self.cases if c.startswith("regular")]
        for isa in self.sets:
            exact = [self.ns(c, f"{isa} exact") / self.ns(c, f"{isa} default") for c in regular]
            found.append(f"With the {isa} loops the exact mode costs {fmt_span(exact)} the "
                         f"default mode's time at {listing(format(self.cases[c]['n'], ',') for c in regular)}"
                         f" vertices ({fmt_span([self.ns(c, f'{isa} exact') for c in regular], fmt_ns, ' ns')}"
                         " per point).")
        if regular and SHAPELY in self.cases[regular[0]]["times"]:
            over = [self.ns(c, SHAPELY) / self.ns(c, f"{isa} exact")
                    for c in regular for isa in self.sets]
            found.append(f"The prepared polygon of "
                         f"{peer(self.run.get('versions', {}), 'shapely')} takes "
                         f"{fmt_span(over)} the exact mode's time, over every set and n.")
        for case in (c for c in self.cases if c.startswith("random")):
            entry = self.cases[case]
            slow = [self.ns(case, f"{isa} slowest") / self.ns(case, f"{isa} regular")
                    for isa in self.sets]
            scanned = max(v for k, v in entry["points scanned"].items() if k != "regular")
            found.append(f"At {case} the slowest of {len(entry['seeds'])} polygons takes "
                         f"{fmt_span(slow)} the regular polygon's time over the sets; at most "
                         f"{scanned:,} of {entry['M']:,} points took the scan of every edge, and "
                         f"{'every' if all(entry['convex'].values()) else 'NOT every'} polygon "
                         f"is strictly convex by is_convex_ccw.")
        same = all(all(e["same on every set"].values()) for e in self.cases.values())
        found.append("Every set gave the same answers, bit for bit, in every case." if same else
                     "Some set did NOT give the same answers as the others.")
        return found

    def table(self):
        labels = []
        for entry in self.cases.values():
            for label in entry["times"]:
                short = label.split(" ", 1)[-1] if label != SHAPELY else label
                if "seed" not in short and short not in labels:
                    labels.append(short)
        rows = ["| ns per point | set | " + " | ".join(labels) + " |",
                "|---|---" + "|---:" * len(labels) + "|"]
        for case in self.cases:
            for isa in self.sets:
                cells = [fmt_ns(self.ns(case, SHAPELY if label == SHAPELY else f"{isa} {label}"))
                         for label in labels]
                rows.append(f"| {case} | {isa} | " + " | ".join(cells) + " |")
        return rows

    def section(self, command):
        measured = page.measured_by(command, self.run) + f" Sets: {listing(self.sets)}."
        return page.section(HEADING, HOW, [measured], self.findings(),
                            [goals.table(self.verdicts, corner="polygons"),
                             goals.summary(self.verdicts)],
                            [("Cost per point by instruction set", self.table())])

    def summary(self):
        worst = {}
        for v in self.verdicts:
            if v.value is not None and v.goal.threshold is not None:
                key = v.goal.ratio.label.split(",")[0]
                worst[key] = (max if v.goal.direction == AT_MOST else min)(
                    worst.get(key, v.value), v.value)
        if not worst:
            return []
        parts = [f"{key} {fmt_ratio(value)}" for key, value in worst.items()]
        return ["**The fan routes on every instruction set**: at worst " + ", ".join(parts)
                + " ([tables](#the-fan-routes-on-every-instruction-set))."]
