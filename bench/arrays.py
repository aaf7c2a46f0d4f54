"""Cost per point of the `tessarinth` array functions beside the peers and a plain C loop.

    pip install '.[bench]' && python bench/arrays.py [--quick] [--update-docs] [--isa NAME]

For M = 1 to 10^6 points, each case (lib/array_cases.py) is timed with
every method that can answer it (lib/array_methods.py), on the same
contiguous float64 inputs:

- `tessarinth`, the array package (one call for all M points);
- the C loop, bench/native/c_loops.c compiled here with -O3 -march=native
  -ffp-contract=off and called through ctypes: the same arithmetic as a
  plain loop over the arrays, as fast as such a loop gets on this machine.
  This is the limit;
- the Python loop over the per-call `_tessarinth_c`, the one call per point
  a user makes today.  At large M it times a subset of the points (the cost
  per call does not depend on M) and reports the cost per point;
- Shapely 2's `contains_xy` and `intersects_xy` on prepared polygons, and
  matplotlib's `Path.contains_points` on a Path built once (the polygon
  cases; matplotlib decides boundary points its own way, which is fine for
  timing);
- the same formula as NumPy expressions broadcast over the arrays.

Then the exact containment mode: a regular n-gon and 10^5 points over its
bounding box, against the default scan and Shapely, and on points nudged a
few ulps off the edges, where the exact mode's floating-point filter cannot
decide and its exact fallback runs.

Every time is the best of several repeats, divided by the number of points,
the methods of one case and one M timed in interleaved rounds on fresh
windows of the inputs (lib/timing.py).  Before timing, every method that
computes the same formula is checked to give the same bits as `tessarinth`.
The goals (lib/array_cases.py) are checked by lib/goals.py and reported with
the tables (lib/array_report.py).

Writes the report to stdout and bench/results/ (arrays.md, arrays.json, the
plots array_scaling.png and array_headline.png).  Only --update-docs writes
the tracked files: its section and summary lines of docs/performance.md and
the two plots in docs/.  --from-results measures nothing and reports again
from bench/results/arrays.json.
`tessarinth` runs the loops of the widest instruction set this CPU has, or
of --isa (baseline, avx2, avx512: lib/hooks.py), which the run's record
names; bench/isa_loops.py and bench/float32.py time every set in one run.

A method that cannot be imported or built is skipped with a note, as are
the exact rows while `exact=True` fails.  A full run takes two to four
minutes on a shared 15-CPU virtual machine (most of it in the slow peers at
large M: the NumPy formula over 1,024 edges, the default scan of 65,536
edges); --quick (fewer M, fewer repeats, fewer fresh points) about 20 s.
"""

import argparse

import numpy as np

from lib import array_report, goals, hooks, page
from lib.array_cases import (CASES, EXACT_CASES, EXACT_GOALS, GOALS, SEED, case_inputs,
                             exact_inputs, rows_needed, usable_sizes)
from lib.array_methods import (C_LOOP, EXACT, NUMPY, SAME_FORMULA, TESS, Setup, exact_methods,
                               methods_for)
from lib.common import compiler, log
from lib.timing import check_bits, measure, time_methods


def run_cases(setup, ms, budget, slice_time):
    """case name -> entry: its times per method and M, and what was checked."""
    rng = np.random.default_rng(SEED)
    results = {}
    for name, kind, n in CASES:
        usable = usable_sizes(kind, n, ms)
        data = case_inputs(kind, n, rows_needed(kind, n, usable[-1], setup.window_points), rng)
        methods = methods_for(kind, n, data, setup)
        entry = {"kind": kind, "n": n, "left out": [M for M in ms if M not in usable],
                 "bits": check_bits(methods, (TESS, C_LOOP), SAME_FORMULA, usable[-1])}
        if kind.startswith("polygon"):
            reference = next(label for label in (TESS, C_LOOP, NUMPY) if label in methods)
            entry["inside"] = float(np.mean(methods[reference](usable[-1])[0][0]()))
        entry["times"], entry["points timed"] = time_methods(methods, usable, budget, slice_time)
        del data, methods
        results[name] = entry
        log(f"  timed {name}")
    return results


def run_exact(setup, m, budget, slice_time):
    """The exact mode's cases: each call answers m points, cycling through
    fresh windows like the cases above; the answers compared are those for
    the whole pool of points.  {} when the mode cannot run."""
    if not setup.exact:
        return {}
    rng = np.random.default_rng(SEED + 1)
    pool = max(m, setup.window_points)
    results = {}
    for name, spread, n in EXACT_CASES:
        methods, answers = exact_methods(exact_inputs(spread, n, pool, rng), setup)
        calls = {label: prepare(m)[0] for label, prepare in methods.items()}
        best = measure(calls, budget, slice_time)
        results[name] = {
            "kind": "exact", "n": n, "points": spread,
            "times": {label: {m: seconds / m * 1e9} for label, seconds in best.items()},
            "inside": float(np.mean(answers[EXACT])), "compared": pool,
            "differ from exact": {label: int(np.count_nonzero(a != answers[EXACT]))
                                  for label, a in answers.items() if label != EXACT}}
        log(f"  timed {name}")
    return results


def load_results():
    """The run, cases and exact cases of bench/results/arrays.json, M back to int."""
    saved = page.load("arrays")

    def by_m(table):
        return {label: {int(M): v for M, v in values.items()} for label, values in table.items()}

    for entries in (saved["cases"], saved["exact"]):
        for entry in entries.values():
            entry["times"] = by_m(entry["times"])
            if "points timed" in entry:
                entry["points timed"] = by_m(entry["points timed"])
    run = {key: value for key, value in saved.items() if key not in ("cases", "exact", "goals")}
    return run, saved["cases"], saved["exact"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    page.add_flags(parser, "arrays", quick="fewer M and repeats: a smoke run of well under 30 s",
                   update_docs="write this benchmark's section of docs/performance.md and its "
                               "plots in docs/")
    parser.add_argument("--isa", help="the loops' instruction set (default: the CPU's best)")
    options = parser.parse_args()
    if options.from_results:
        run, results, exact = load_results()
        ms = sorted({M for entry in results.values()
                     for times in entry["times"].values() for M in times})
    else:
        run, results, exact, ms = measure_all(options.quick, options.isa)
    verdicts = goals.check(GOALS, goals.times_of(results))
    exact_verdicts = goals.check(EXACT_GOALS, goals.times_of(exact))
    figures = [array_report.plot(results, exact, ms, run["machine"]),
               array_report.plot_headline(results, ms, run["machine"])]
    report = array_report.Report(run, results, exact, verdicts, exact_verdicts, ms)
    page.finish("arrays", "arrays", report.docs_section(), report.summary(),
                {**run, "cases": results, "exact": exact,
                 "goals": [v.as_dict() for v in verdicts + exact_verdicts]},
                options.update_docs, figures)
    if not options.from_results:
        print(f"total run time: {run['seconds']:.0f} s")


def measure_all(quick, isa=None):
    """(run, cases, exact cases, M timed): every measurement of a run, on the
    loops of `isa` (None: the CPU's widest)."""
    if isa:
        hooks.set_isa(isa)
    if quick:
        ms, budget, slice_time, exact_m = [1, 100, 10**4], 0.01, 2e-4, 10**4
    else:
        ms, budget, slice_time, exact_m = [10**k for k in range(7)], 0.25, 2e-3, 10**5
    run = page.run_record(quick)
    run["isa"] = hooks.current_isa()
    setup = Setup(quick)
    for note in setup.notes:
        log(f"note: {note}")
    if setup.c is not None:
        run["compiler"] = compiler()
    results = run_cases(setup, ms, budget, slice_time)
    exact = run_exact(setup, exact_m, budget, slice_time)
    run = page.finish_run(run, "numpy", "tessarinth", "shapely", "matplotlib")
    run["notes"] = setup.notes
    return run, results, exact, ms


if __name__ == "__main__":
    main()
