"""Few-vertex containment per instruction set: the array package's loops beside a
branch-free C loop built for the same instructions.

For each instruction set that both this CPU and the package's loops have
(`_ufuncs._available_isas()`: baseline SSE2, AVX2, AVX-512, none with FMA),
bench/c_loops.c is compiled with that set's flags (-O3 -ffp-contract=off and
-msse2, -mavx2 -mno-fma or -mavx512f -mavx512dq -mavx512bw -mavx512vl
-mno-fma) and its `pip_one_branch_free` timed beside
`tessarinth.point_in_polygon_convex` with that set's loops: one regular
polygon of n = 4 and 64 vertices, M = 10^5 interleaved points over its
bounding box.  Reports ns per point and the ratio ours / C loop for each
set and n (goal: at most 1.15).  Every method of one n is timed in the same
interleaved rounds (timing.measure) and the minimum of the repeats is
reported.  Before timing, every method's verdicts are checked to be the
same.  A script that measures and prints, never a test.

    PYTHONPATH=build/dev taskset -c 6-9 python3 bench/isa_loops.py [--points M]
        [--budget SECONDS] [--vertices 4 64]
"""

import argparse
import ctypes
import os
import subprocess

import numpy as np

import common
import timing
import tessarinth
from tessarinth import _ufuncs

GOAL = 1.15  # our time / the C loop's, for the same instruction set, at most
FLAGS = {
    "baseline": ["-msse2"],
    "avx2": ["-mavx2", "-mno-fma"],
    "avx512": ["-mavx512f", "-mavx512dq", "-mavx512bw", "-mavx512vl", "-mno-fma"],
}


def build_reference(isa):
    """pip_one_branch_free of c_loops.c built for `isa`, or None (with the reason)."""
    source = common.BENCH / "c_loops.c"
    target = common.BUILD / f"c_loops_{isa}.so"
    command = [os.environ.get("CC", "cc"), "-O3", "-ffp-contract=off", *FLAGS[isa],
               "-shared", "-fPIC", str(source), "-o", str(target), "-lm"]
    try:
        library = ctypes.CDLL(str(common.compile_if_stale(command, source, target,
                                                          also=[__file__])))
    except (OSError, subprocess.CalledProcessError) as error:
        return None, getattr(error, "stderr", "") or str(error)
    function = library.pip_one_branch_free
    function.argtypes = (ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64, ctypes.c_int64,
                         ctypes.c_void_p)
    function.restype = None
    return function, None


def methods(points, polygon, references):
    """label -> closure answering every point, for each set: ours and the C loop's."""
    contains = tessarinth.point_in_polygon_convex
    out = {}
    result = np.empty(len(points), dtype=bool)
    a, b, r = (x.__array_interface__["data"][0] for x in (points, polygon, result))
    m, n = len(points), len(polygon)
    for isa, function in references.items():
        def ours(isa=isa):
            _ufuncs._set_isa(isa)
            return contains(points, polygon)

        def reference(function=function):
            return function(a, b, m, n, r)  # into one output allocated once
        out[(isa, "tessarinth")] = ours
        out[(isa, "C loop")] = reference
    out["result"] = result
    return out


def verdicts(call):
    """What a method answers: its result, or the C loop's output array, copied."""
    answer = call()
    return np.array(answer if answer is not None else verdicts.output)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=10**5)
    parser.add_argument("--budget", type=float, default=2.0, help="seconds per method and n")
    parser.add_argument("--vertices", type=int, nargs="+", default=[4, 64])
    args = parser.parse_args()
    previous = _ufuncs._current_isa()
    references = {}
    for isa in _ufuncs._available_isas():
        function, error = build_reference(isa)
        if function is None:
            print(f"{isa}: C loop skipped, building it failed ({error})")
        else:
            references[isa] = function
    rng = np.random.default_rng(20261221)
    points = rng.uniform(-1.0, 1.0, (args.points, 2))
    print(common.machine())
    print(f"M = {args.points:,} points over the bounding box, one regular polygon; "
          f"ns per point (min of repeats) and ours / C loop (goal <= {GOAL})")
    print(f"{'set':<10}{'n':>5}{'ours':>10}{'C loop':>10}{'ratio':>8}")
    try:
        for n in args.vertices:
            polygon = common.regular_polygon(n)
            calls = methods(points, polygon, references)
            verdicts.output = calls.pop("result")
            answers = {label: verdicts(call) for label, call in calls.items()}
            first = next(iter(answers.values()))
            for label, answer in answers.items():
                if not np.array_equal(answer, first):
                    raise SystemExit(f"{label} gives other verdicts than {next(iter(answers))}")
            best = timing.measure({label: [call] for label, call in calls.items()},
                                  args.budget, 0.02)
            for isa in references:
                ours, ref = best[(isa, "tessarinth")], best[(isa, "C loop")]
                scale = 1e9 / args.points
                print(f"{isa:<10}{n:>5}{ours * scale:>10.3f}{ref * scale:>10.3f}"
                      f"{ours / ref:>8.2f}")
    finally:
        _ufuncs._set_isa(previous)


if __name__ == "__main__":
    main()
