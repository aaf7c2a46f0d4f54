"""Interleaved best-of-repeats timing of whole-array calls, and the bit check made before it.

The vocabulary shared by the array benchmarks (bench/arrays.py and every
script that times whole arrays the same way):

- a *method* is `prepare(M) -> (calls, points)`: given a number of points M
  it returns closures of no arguments, each answering `points` points (M, or
  fewer for a method that times a subset), with everything a user would
  build once (a prepared polygon, a Path, tuples for the per-call module)
  built outside them;
- the closures of one method answer different windows of M rows of the
  inputs, and a timing cycles through them.  Timed again and again on the
  same few thousand points, a loop with a data-dependent exit is predicted
  from the branch history of the previous repeats: the plain C scan of a
  square ran at 4.5 ns per point on the same 10^4 points and at 12 ns on
  fresh ones, which is what a user's new points cost; from 10^5 points on
  the history no longer helps.  So the windows of one M together cover
  `window_points` points where the inputs allow.
"""

import gc
import time

import numpy as np

WINDOW_POINTS = 2 * 10**5   # points the windows of one M cover together (fewer in a smoke run)
MAX_WINDOWS = 2048


def windows(M, total, window_points=WINDOW_POINTS):
    """Disjoint row ranges of M rows out of `total`, together about
    `window_points` rows (one range at least)."""
    count = max(1, min(total // M, -(-window_points // M), MAX_WINDOWS))
    return [slice(start, start + M) for start in range(0, count * M, M)]


def once(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def measure(calls, budget, slice_time):
    """Best time of one call for each of `calls` (label -> list of closures
    over different windows), in seconds.  A repeat makes `number` calls,
    enough to last about `slice_time` so that timer resolution and call
    overhead do not decide at small M, going on through the windows where
    the previous repeat stopped; each method gets as many repeats as fit in
    `budget` (at least three, or one beside the warm-up when a call takes
    over a second).  The repeats of all methods are interleaved round by
    round, so that the ratios between them come from the same minutes of a
    shared machine."""
    gc.collect()
    enabled = gc.isenabled()
    gc.disable()
    try:
        plan = {}
        for label, closures in calls.items():
            # One call per window warms caches and lazy set-up; the fastest
            # sets the pace, and all count as samples.
            first = min(once(call) for call in closures)
            if len(closures) == 1 and first < 1.0:
                first = min(first, once(closures[0]))
            number = max(1, int(slice_time / max(first, 1e-9)))
            least = 1 if first > 1.0 else 3
            repeats = max(least, min(30, int(budget / (first * number))))
            plan[label] = {"closures": closures, "number": number, "repeats": repeats,
                           "best": first, "next": 0}
        for round_ in range(max(entry["repeats"] for entry in plan.values())):
            for entry in plan.values():
                if round_ >= entry["repeats"]:
                    continue
                closures, number, at = entry["closures"], entry["number"], entry["next"]
                sequence = [closures[(at + i) % len(closures)] for i in range(number)]
                entry["next"] = (at + number) % len(closures)
                start = time.perf_counter()
                for call in sequence:
                    call()
                entry["best"] = min(entry["best"], (time.perf_counter() - start) / number)
        return {label: entry["best"] for label, entry in plan.items()}
    finally:
        if enabled:
            gc.enable()


def time_methods(methods, ms, budget, slice_time):
    """Time every method at every M in `ms`: (times, points timed), each
    label -> {M: value}, times in ns per point."""
    times = {label: {} for label in methods}
    timed = {label: {} for label in methods}
    for M in ms:
        prepared = {label: prepare(M) for label, prepare in methods.items()}
        best = measure({label: calls for label, (calls, _) in prepared.items()}, budget, slice_time)
        for label, seconds in best.items():
            count = prepared[label][1]
            times[label][M] = seconds / count * 1e9
            timed[label][M] = count
    return times, timed


def best_of(methods, repeats):
    """Each method's least time in seconds, and its last result, for calls
    long enough to time one by one (whole seconds, as bench/mesh.py's): the
    methods run interleaved, repeat r of every method before repeat r + 1 of
    any.  `methods`: label -> (function, its own number of repeats, or None
    for `repeats`)."""
    times = {label: [] for label in methods}
    results = {}
    for r in range(max(repeats, *(own or 0 for _, own in methods.values()))):
        for label, (function, own) in methods.items():
            if r < (own or repeats):
                start = time.perf_counter()
                results[label] = function()
                times[label].append(time.perf_counter() - start)
    return {label: min(t) for label, t in times.items()}, results


def same_bits(a, b):
    """Equal element by element, floats by their bits (any NaN equals any NaN)."""
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    if a.dtype == bool or b.dtype == bool:
        return bool(np.array_equal(a.astype(bool), b.astype(bool)))
    both_nan = np.isnan(a) & np.isnan(b)
    return bool(np.all((a.view(np.uint64) == b.view(np.uint64)) | both_nan))


def check_bits(methods, references, same_formula, M):
    """Whether each method in `same_formula` gives the bits of the first of
    `references` present, on its first window of M points (a method that
    times a subset is compared on that subset): {"reference", "same":
    {label: bool}}, or {} with no reference.  A ratio between two methods
    that compute different numbers would say nothing."""
    reference = next((label for label in references if label in methods), None)
    if reference is None:
        return {}
    expected = np.asarray(methods[reference](M)[0][0]())
    verdict = {}
    for label in same_formula:
        if label in methods and label != reference:
            calls, count = methods[label](M)
            answers = np.asarray(calls[0](), dtype=expected.dtype)
            verdict[label] = same_bits(answers, expected[:count])
    return {"reference": reference, "same": verdict}
