"""What the Python layer of tessarinth costs: per call, and on dask.

    pip install '.[bench]' 'dask[array]' distributed
    python bench/wrapper_dask.py [--quick] [--update-docs]
    python bench/wrapper_dask.py --wrapper         # the per-call part alone, about 5 s
    python bench/wrapper_dask.py --dask --points 1e7 --workers 1,2

Per call: each public function beside its bare ufunc on the same small
NumPy arrays (10 points; the convexity test on one square), with and
without out=, with dask.array imported as in a session that uses it, so the
difference is the wrapper's own work.

On dask: containment of points in one square, the points made on the
workers (never sent from here), in chunks of 10^7 and 10^6, on a
LocalCluster of 1, 2 and 4 worker processes (loopback, one thread each).
Three ways to the number of points inside, each timed from the call to the
answer, interleaved in the same minutes:
- in memory: the same chunks made and tested in this process, one by one;
- dask: tessarinth on the dask array (one task per chunk, the square bound
  into it);
- dask, apply_gufunc: the ufunc mapped by dask.array.apply_gufunc with
  allow_rechunk, which joins each chunk's core dimension into a copy.
Then, with the points made and kept on the workers first (persist), the call
alone beside the in-memory call on points already made (timed on at most
four chunks and scaled), and the same graph with tasks that do nothing:
dask's own cost.  Every way must give the same count.

Each figure is the best of interleaved repeats (timing.measure); the goals
(below) are checked by goals.py.  Writes the report to stdout and
bench/results/ (wrapper_dask.md and .json); a run of one part keeps the
other part's last results.  --update-docs also writes its section and
summary line of docs/performance.md; --from-results measures nothing and
reports again from bench/results/wrapper_dask.json.  The full run takes 3-5
minutes and about 2 GB of memory per 10^8 points kept; --quick (10^6 points
in chunks of 10^5 on 1 and 2 workers) about half a minute.
"""

import argparse
import math

import numpy as np

import common
import goals
import page
from array_report import listing
from common import RESULTS, fmt_m, fmt_ns, fmt_ratio, fmt_rough, fmt_span, log
from goals import AT_LEAST, AT_MOST, Goal, Ratio
from timing import measure, same_bits

SQUARE = np.array(common.SQUARE)
POINTS = 10          # per call
PUBLIC, BARE = "tessarinth", "bare ufunc"
PASSES = 5           # per-call measurements of each case; the median ratio is reported

# ------------------------------------------------------------------ per call

PER_CALL = ["containment, n = 4", "containment, exact=True", "containment, out=",
            "containment, exact=True, out=", "containment, polygon a list", "distance",
            "distance, normalise=False", "distance, out=", "triangle", "triangle, out=",
            "convexity, n = 4"]
# A containment call on NumPy arrays, the common case, has the goal; the
# others are reported.
CONTAINMENT_ON_ARRAYS = PER_CALL[:4]
OVER_BARE = Ratio("tessarinth ÷ bare ufunc", (PUBLIC,), BARE)
PER_CALL_GOALS = [Goal(case, OVER_BARE, 1.3 if case in CONTAINMENT_ON_ARRAYS else None, AT_MOST)
                  for case in PER_CALL]


def per_call_methods():
    """case -> (public call, bare ufunc call), on the same arguments."""
    import tessarinth
    from tessarinth import _core

    points = np.random.default_rng(1).uniform(-1, 2, size=(POINTS, 2))
    line = np.array([[0.0, 0.5], [5.0, 4.5]])
    triangle = np.array([[0.0, 0.0, 0.0], [1.0, 0.0, 0.5], [0.0, 1.0, 1.0]])
    square_list = SQUARE.tolist()
    out_f, out_b = np.empty(POINTS), np.empty(POINTS, dtype=bool)
    inside, distance = tessarinth.point_in_polygon_convex, tessarinth.half_plane_distance
    height = tessarinth.interpolate_triangle
    pairs = [
        (lambda: inside(points, SQUARE),
         lambda: _core.point_in_polygon_convex(points, SQUARE)),
        (lambda: inside(points, SQUARE, exact=True),
         lambda: _core.point_in_polygon_convex_exact(points, SQUARE)),
        (lambda: inside(points, SQUARE, out=out_b),
         lambda: _core.point_in_polygon_convex(points, SQUARE, out=out_b)),
        (lambda: inside(points, SQUARE, exact=True, out=out_b),
         lambda: _core.point_in_polygon_convex_exact(points, SQUARE, out=out_b)),
        (lambda: inside(points, square_list),
         lambda: _core.point_in_polygon_convex(points, square_list)),
        (lambda: distance(line, points),
         lambda: _core.half_plane_distance(line, points)),
        (lambda: distance(line, points, normalise=False),
         lambda: _core.half_plane_distance_unnormalised(line, points)),
        (lambda: distance(line, points, out=out_f),
         lambda: _core.half_plane_distance(line, points, out=out_f)),
        (lambda: height(points, triangle),
         lambda: _core.interpolate_triangle(points, triangle)),
        (lambda: height(points, triangle, out=out_f),
         lambda: _core.interpolate_triangle(points, triangle, out=out_f)),
        (lambda: tessarinth.is_convex_ccw(SQUARE),
         lambda: _core.is_convex_ccw(SQUARE)),
    ]
    return dict(zip(PER_CALL, pairs))


def measure_per_call(quick):
    import dask.array  # noqa: F401  (imported, as in a session that uses dask)

    run = page.run_record(quick)
    budget, slice_time, passes = (0.02, 5e-4, 1) if quick else (0.15, 5e-3, PASSES)
    cases = {}
    for case, (public, bare) in per_call_methods().items():
        same = same_bits(np.copy(public()), np.copy(bare()))
        # Each pass is interleaved best-of-repeats; the pass with the median
        # ratio is kept, which is steadier on a shared machine than the best
        # of all passes (one fast spell of one method skews that).
        found = [measure({PUBLIC: [public], BARE: [bare]}, budget, slice_time)
                 for _ in range(passes)]
        best = sorted(found, key=lambda t: t[PUBLIC] / t[BARE])[len(found) // 2]
        cases[case] = {"same": same, "ratios of the passes": sorted(
                           t[PUBLIC] / t[BARE] for t in found),
                       "times": {label: {POINTS: seconds * 1e9} for label, seconds in best.items()}}
    log("  timed the per-call cases")
    return page.finish_run(run, "numpy", "tessarinth", "dask"), cases

# ------------------------------------------------------------------ dask

IN_MEMORY, DASK, GUFUNC = "in memory", "dask", "dask, apply_gufunc"
KEPT_MEMORY, KEPT_DASK, FLOOR = "kept: in memory", "kept: dask", "dask floor"
GOAL_CHUNK, GOAL_WORKERS = 10**7, 1

DASK_OVER_MEMORY = Ratio("dask ÷ in memory", (DASK,), IN_MEMORY)
SPEED_UP = Ratio("in memory ÷ dask", (IN_MEMORY,), DASK)
GUFUNC_OVER_DASK = Ratio("apply_gufunc ÷ dask", (GUFUNC,), DASK)
FLOOR_SHARE = Ratio("dask floor ÷ dask, points kept", (FLOOR,), KEPT_DASK)


def dask_case(chunk, workers):
    return f"chunks of {fmt_m(chunk)}, {workers} worker{'s' if workers > 1 else ''}"


def dask_goals(cases):
    """The goal on one worker with chunks of 10^7, whether measured or not;
    the other ratios reported for every case measured."""
    goal_case = dask_case(GOAL_CHUNK, GOAL_WORKERS)
    found = [Goal(goal_case, DASK_OVER_MEMORY, 1.3, AT_MOST)]
    found += [Goal(case, DASK_OVER_MEMORY, None, AT_MOST) for case in cases if case != goal_case]
    for case in [goal_case] + [c for c in cases if c != goal_case]:
        found += [Goal(case, SPEED_UP, None, AT_LEAST), Goal(case, GUFUNC_OVER_DASK, None),
                  Goal(case, FLOOR_SHARE, None)]
    return found


def make_chunk(seed, size):
    """The points of one chunk: the same on a worker as here."""
    return np.random.default_rng(seed).uniform(-1.0, 2.0, size=(size, 2))


def lazy_points(dask_array, total, chunk):
    """The points as a dask array whose chunks are made where they are used."""
    count = total // chunk
    seeds = dask_array.arange(count, chunks=1)
    return seeds.map_blocks(lambda s: make_chunk(int(s[0]), chunk), new_axis=1,
                            chunks=((chunk,) * count, (2,)), dtype=np.float64,
                            meta=np.empty((0, 0)))


def time_on_cluster(total, chunk, workers, budget):
    """{method: seconds} of one cluster, and whether every way gave the same count."""
    import dask.array as da
    import distributed

    import tessarinth
    from tessarinth import _core

    count = total // chunk
    with distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=None, worker_dashboard_address=None,
            scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"}) as cluster, \
            distributed.Client(cluster) as client:
        client.run(lambda: __import__("tessarinth"))   # imported once, untimed
        points = lazy_points(da, total, chunk)

        def in_memory():
            return sum(int(tessarinth.point_in_polygon_convex(make_chunk(i, chunk), SQUARE).sum())
                       for i in range(count))

        def on_dask():
            return int(tessarinth.point_in_polygon_convex(points, SQUARE).sum().compute())

        def gufunc():
            return int(da.apply_gufunc(
                _core.point_in_polygon_convex, "(2),(n,2)->()", points, SQUARE,
                meta=np.empty((0,), bool), allow_rechunk=True).sum().compute())

        ways = {IN_MEMORY: in_memory, DASK: on_dask, GUFUNC: gufunc}
        answers = {label: call() for label, call in ways.items()}
        times = measure({label: [call] for label, call in ways.items()}, budget, 1e-3)

        # Points made once and kept: the call alone.  In memory, a few
        # chunks stand for all (the cost per chunk does not depend on which).
        kept = client.persist(points)
        distributed.wait(kept)
        local = [make_chunk(i, chunk) for i in range(min(count, 4))]
        # dask's own cost: the same graph of one task per chunk and the sum,
        # with tasks that do nothing.
        floor = kept.map_blocks(lambda b: np.zeros(1), drop_axis=1, chunks=((1,) * count,),
                                dtype=np.float64)

        def kept_memory():
            for block in local:
                tessarinth.point_in_polygon_convex(block, SQUARE).sum()

        kept_times = measure({
            KEPT_MEMORY: [kept_memory],
            KEPT_DASK: [lambda: tessarinth.point_in_polygon_convex(kept, SQUARE).sum().compute()],
            FLOOR: [lambda: floor.sum().compute()]}, budget, 1e-3)
        kept_times[KEPT_MEMORY] *= count / len(local)
    return {**times, **kept_times}, len(set(answers.values())) == 1


def measure_dask(quick, totals, chunks, workers):
    run = page.run_record(quick)
    run["configuration"] = {"points": totals, "chunks": chunks, "workers": workers}
    budget = 0.5 if quick else 5.0
    cases = {}
    for total in totals:
        for chunk in chunks:
            for n_workers in workers:
                times, agree = time_on_cluster(total, chunk, n_workers, budget)
                entry = cases.setdefault(dask_case(chunk, n_workers), {
                    "chunk": chunk, "workers": n_workers, "tasks": {}, "answers agree": {},
                    "times": {label: {} for label in times}})
                entry["tasks"][total] = total // chunk
                entry["answers agree"][total] = agree
                for label, seconds in times.items():
                    entry["times"][label][total] = seconds
                log(f"  timed {total:.0e} points, {dask_case(chunk, n_workers)}")
    return page.finish_run(run, "numpy", "tessarinth", "dask", "distributed"), cases

# ------------------------------------------------------------------ the report


HEADING = "## The Python layer: per call and on dask"
ANCHOR = "#the-python-layer-per-call-and-on-dask"

HOW = """\
`python bench/wrapper_dask.py` times each public function of `tessarinth`
beside its bare ufunc on the same NumPy arrays of 10 points (the convexity
test on one square), with and without `out=`, with `dask.array` imported as
in a session that uses it: the difference is the wrapper's own work; of five
interleaved passes per case, the one with the median ratio is shown. Then
containment of points in a square on dask: the points made on the workers of
a `distributed.LocalCluster` (worker processes, one thread each), the number
inside computed three ways, timed from the call to the answer: in memory
(the same chunks made and tested in this process one by one), tessarinth on
the dask array (one task per chunk, the square bound into it) and
`dask.array.apply_gufunc` with `allow_rechunk`, which joins each chunk into
a copy. Then, with the points made and kept on the workers (`persist`), the
call alone beside the same work on points in memory, and the same graph with
tasks that do nothing: dask's own cost. Every way must give the same count.
Each figure is the best of interleaved repeats. The defaults are 10^8 points
in chunks of 10^7 and 10^6 on 1, 2 and 4 workers; `--quick` is a smoke run."""


class Report:
    def __init__(self, per_call, dask_part):
        self.per_call, self.dask = per_call, dask_part
        per_call_cases = per_call["cases"] if per_call else {}
        dask_cases = dask_part["cases"] if dask_part else {}
        self.per_call_verdicts = goals.check(PER_CALL_GOALS, times_of(per_call_cases))
        self.dask_verdicts = goals.check(dask_goals(dask_cases), times_of(dask_cases))

    def measured(self, verdicts, ratio, accept=lambda case: True):
        return {v.goal.case: v for v in verdicts
                if v.goal.ratio == ratio and v.value is not None and accept(v.goal.case)}

    # ------------------------------------------------------------ findings

    def per_call_findings(self):
        if not self.per_call:
            return []
        cases = self.per_call["cases"]
        ratios = self.measured(self.per_call_verdicts, OVER_BARE)
        own = {case: wrapper_us(e) for case, e in cases.items()}
        found = []
        arrays = [c for c in CONTAINMENT_ON_ARRAYS if c in ratios]
        if arrays:
            bare = [cases[c]["times"][BARE][POINTS] / 1e3 for c in arrays]
            found.append(
                f"A containment call on NumPy arrays of {POINTS} points costs "
                f"{fmt_span([ratios[c].value for c in arrays])} the bare ufunc's call "
                f"({fmt_span(bare, fmt_ns, ' µs')}); the wrapper's own work is "
                f"{fmt_span([own[c] for c in arrays], fmt_ns, ' µs')} per call.")
        others = [c for c in ratios if c not in CONTAINMENT_ON_ARRAYS]
        if others:
            found.append(
                f"For {listing(f'*{c}*' for c in others)} it costs "
                f"{fmt_span([ratios[c].value for c in others])} the bare call "
                f"({fmt_span([own[c] for c in others], fmt_ns, ' µs')} of the wrapper's own).")
        passes = {c: cases[c].get("ratios of the passes", []) for c in arrays}
        if all(len(r) > 1 for r in passes.values()):
            found.append(f"Over its {len(passes[arrays[0]])} passes each ratio moved on the "
                         f"shared machine: " + "; ".join(
                             f"*{c}* {fmt_span(r)}" for c, r in passes.items()) + ".")
        wrong = [c for c, e in cases.items() if not e["same"]]
        found.append(f"These did NOT give the bare ufunc's bits: {listing(wrong)}." if wrong else
                     "Every public call gave the bare ufunc's bits.")
        return found

    def dask_findings(self):
        if not self.dask:
            return []
        cases, found = self.dask["cases"], []
        goal = self.measured(self.dask_verdicts, DASK_OVER_MEMORY)
        one = {c: v for c, v in goal.items() if cases[c]["workers"] == 1}
        if one:
            found.append("On one worker the dask call costs " + listing(
                f"{fmt_ratio(v.value)}x the in-memory call with {c.split(',')[0]}"
                for c, v in one.items()) + " (points made where they are used in both).")
        speed = self.measured(self.dask_verdicts, SPEED_UP)
        if len({cases[c]["workers"] for c in speed}) > 1:
            by_chunk = {}
            for c, v in speed.items():
                by_chunk.setdefault(cases[c]["chunk"], []).append((cases[c]["workers"], v.value))
            found.append("Against the in-memory call, by workers: " + "; ".join(
                f"with chunks of {fmt_m(chunk)}, " + listing(
                    (f"{fmt_ratio(r)}x faster" if r >= 1 else f"{fmt_ratio(1 / r)}x slower")
                    + f" on {w}" for w, r in sorted(pairs))
                for chunk, pairs in by_chunk.items()) + ".")
        gufunc = self.measured(self.dask_verdicts, GUFUNC_OVER_DASK)
        if gufunc:
            found.append(f"`apply_gufunc` with `allow_rechunk`, which copies every chunk, costs "
                         f"{fmt_span([v.value for v in gufunc.values()])} the copy-free graph.")
        found.append(self.per_task())
        wrong = [c for c, e in cases.items() if not all(e["answers agree"].values())]
        found.append(f"The three ways did NOT give the same count in {listing(wrong)}." if wrong
                     else "Every way gave the same count of points inside.")
        return [f for f in found if f]

    def per_task(self):
        """dask's own cost: per call, per chunk, and where it dominates the call on kept points."""
        cases = self.dask["cases"]
        share = self.measured(self.dask_verdicts, FLOOR_SHARE)
        if not share:
            return None
        floor = {c: cases[c]["times"][FLOOR][v.M] for c, v in share.items()}
        per_chunk = {c: floor[c] / cases[c]["tasks"][v.M] * 1e3 for c, v in share.items()}
        text = (f"dask's own cost, the same graph over the kept points with tasks that do "
                f"nothing, is {fmt_span(list(floor.values()), lambda x: f'{x:.3g}', ' s')} a call "
                f"({fmt_span(list(per_chunk.values()), fmt_ns, ' ms')} per chunk), "
                f"{fmt_span([100 * v.value for v in share.values()], lambda x: f'{x:.0f}', ' %')}"
                f" of the dask call on those points")
        dominant = [c for c, v in share.items() if v.value >= 0.5]
        if dominant and len(dominant) == len(share):
            text += ": it dominates (half or more) in every case measured"
        elif dominant:
            text += (f": it dominates (half or more) in {listing(f'*{c}*' for c in dominant)}"
                     f" but not in {listing(f'*{c}*' for c in share if c not in dominant)}")
        one = {cases[c]["chunk"]: per_chunk[c] for c in share if cases[c]["workers"] == 1}
        if len(one) > 1 and one[max(one)] > 2 * one[min(one)]:
            text += (f"; per chunk it grows with the chunk's size ({fmt_ns(one[max(one)])} ms "
                     f"with chunks of {fmt_m(max(one))} against {fmt_ns(one[min(one)])} ms with "
                     f"{fmt_m(min(one))}, one worker), so it is more than a fixed cost per task")
        return text + "."

    def findings(self):
        return self.per_call_findings() + self.dask_findings()

    # ------------------------------------------------------------ summary

    def summary(self):
        parts = []
        contain = self.measured(self.per_call_verdicts, OVER_BARE,
                                lambda c: c in CONTAINMENT_ON_ARRAYS)
        if contain:
            parts.append(f"a containment call on {POINTS} points costs "
                         f"{fmt_span([v.value for v in contain.values()], fmt_rough)} the bare "
                         f"ufunc's")
        goal_case = dask_case(GOAL_CHUNK, GOAL_WORKERS)
        dask = self.measured(self.dask_verdicts, DASK_OVER_MEMORY, lambda c: c == goal_case)
        if dask:
            v = dask[goal_case]
            parts.append(f"dask on one worker {fmt_rough(v.value)}x the in-memory call "
                         f"(10^{round(math.log10(v.M))} points in chunks of 10^7)")
        if not parts:
            return []
        return [f"**Wrapper and dask**: {'; '.join(parts)} ([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def per_call_table(self):
        rows = [f"| {POINTS} points | tessarinth, µs | bare ufunc, µs | wrapper's own, µs |",
                "|---|---:|---:|---:|"]
        for case, e in self.per_call["cases"].items():
            t = e["times"]
            rows.append(f"| {case} | {fmt_ns(t[PUBLIC][POINTS] / 1e3)} | "
                        f"{fmt_ns(t[BARE][POINTS] / 1e3)} | {fmt_ns(wrapper_us(e))} |")
        return rows

    def dask_table(self):
        labels = [IN_MEMORY, DASK, GUFUNC, KEPT_MEMORY, KEPT_DASK, FLOOR]
        rows = ["| points, chunks, workers | tasks | " + " | ".join(f"{l}, s" for l in labels)
                + " |", "|---|---:" + "|---:" * len(labels) + "|"]
        for case, e in self.dask["cases"].items():
            for total in sorted(e["times"][IN_MEMORY]):
                cells = [f"{e['times'][label][total]:.3g}" if total in e["times"][label] else "—"
                         for label in labels]
                rows.append(f"| {fmt_m(total)}, {case} | {e['tasks'][total]:,} | "
                            + " | ".join(cells) + " |")
        return rows

    def docs_section(self):
        runs, goal_parts, tables = [], [], []
        if self.per_call:
            command = "python bench/wrapper_dask.py --wrapper" + (
                " --quick" if self.per_call["run"]["quick"] else "") + " --update-docs"
            runs.append("Per call: " + lower_first(page.measured_by(command, self.per_call["run"])))
            goal_parts.append(goals.table(self.per_call_verdicts, corner="per call"))
            tables.append(("Per call", self.per_call_table()))
        if self.dask:
            run, config = self.dask["run"], self.dask["run"]["configuration"]
            command = ("python bench/wrapper_dask.py --dask" + (" --quick" if run["quick"] else "")
                       + f" --points {','.join(map(exponent, config['points']))}"
                       + f" --chunks {','.join(map(exponent, config['chunks']))}"
                       + f" --workers {','.join(map(str, config['workers']))} --update-docs")
            runs.append("On dask: " + lower_first(page.measured_by(command, run))
                        + f" For the shared machine the run was kept to "
                          f"{listing(fmt_m(p) for p in config['points'])} points and "
                          f"{listing(map(str, config['workers']))} worker processes.")
            goal_parts.append(goals.table(self.dask_verdicts, corner="dask"))
            tables.append(("On dask", self.dask_table() + [
                "", "*kept*: the points made first and kept on the workers (persist), or in "
                    "memory here (timed on at most four chunks and scaled); *dask floor*: the "
                    "same graph over the kept points with tasks that do nothing."]))
        goal_parts.append(goals.summary(self.per_call_verdicts + self.dask_verdicts))
        return page.section(HEADING, HOW, runs, self.findings(), goal_parts, tables)


def lower_first(sentence):
    return sentence[:1].lower() + sentence[1:]


def exponent(power_of_ten):
    """10^k as the command line takes it: 1e8."""
    return f"1e{round(math.log10(power_of_ten))}"


def wrapper_us(entry):
    times = entry["times"]
    return (times[PUBLIC][POINTS] - times[BARE][POINTS]) / 1e3


def times_of(cases):
    return {case: e["times"] for case, e in cases.items()}

# ------------------------------------------------------------------ running


def load_results():
    """{"per call": part, "dask": part} of the last run, each part None when never run."""
    saved = page.load("wrapper_dask") if (RESULTS / "wrapper_dask.json").exists() else {}
    for part in ("per call", "dask"):
        if saved.get(part):
            for entry in page.restore_times(saved[part]["cases"]).values():
                for key in ("tasks", "answers agree"):
                    if key in entry:
                        entry[key] = {int(M): value for M, value in entry[key].items()}
    return {"per call": saved.get("per call"), "dask": saved.get("dask")}


def powers_of_ten(text):
    values = [int(float(v)) for v in text.split(",")]
    if any(v < 1 or 10 ** round(math.log10(v)) != v for v in values):
        raise argparse.ArgumentTypeError(f"{text}: powers of ten only (the tables name them 10^k)")
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wrapper", action="store_true", help="the per-call part only")
    parser.add_argument("--dask", action="store_true", help="the dask part only")
    parser.add_argument("--points", type=powers_of_ten, help="total points, comma separated "
                        "(default 1e8; --quick: 1e6)")
    parser.add_argument("--chunks", type=powers_of_ten,
                        help="points per chunk (default 1e7,1e6; --quick: 1e5)")
    parser.add_argument("--workers", type=lambda text: [int(v) for v in text.split(",")],
                        help="worker processes (default 1,2,4; --quick: 1,2)")
    page.add_flags(parser, "wrapper_dask", quick="fewer points, workers and repeats: a smoke run")
    options = parser.parse_args()
    parts = load_results() if options.from_results or options.wrapper != options.dask else {}
    if not options.from_results:
        both = options.wrapper == options.dask
        if options.wrapper or both:
            run, cases = measure_per_call(options.quick)
            parts["per call"] = {"run": run, "cases": cases}
        if options.dask or both:
            quick = options.quick
            totals = options.points or ([10**6] if quick else [10**8])
            chunks = options.chunks or ([10**5] if quick else [10**7, 10**6])
            workers = options.workers or ([1, 2] if quick else [1, 2, 4])
            run, cases = measure_dask(quick, totals, chunks, workers)
            parts["dask"] = {"run": run, "cases": cases}
    report = Report(parts.get("per call"), parts.get("dask"))
    page.finish("wrapper_dask", "wrapper-dask", report.docs_section(), report.summary(),
                {**parts,
                 "goals": [v.as_dict() for v in report.per_call_verdicts + report.dask_verdicts]},
                options.update_docs)


if __name__ == "__main__":
    main()
