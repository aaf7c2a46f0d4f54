"""float32 input against float64 input: the float32 loops, which read the input as it is,
against the float64 loops on the same values in float64.

At M points (10^6 by default) for the distance (one line for all points, a
line per point), the triangles (a triangle per point, one for all) and
containment in one shared polygon (n = 4 and 64, the default mode and
exact=True): ns per point for each input dtype and the ratio float32 /
float64, with the goals: at most 0.8x for the distance and the triangles,
at most 1.0x (no slower) for containment.  Before any timing, each float32
call is checked to give the float64 call's bits.  (The float64 call on a
float32 input, what NumPy did before there were float32 loops, is the third
column: a float64 copy of the input, then the float64 loop.)

The machine is shared and noisy: every method of a case is timed
interleaved with the others, round by round (timing.measure), and the
minimum of the repeats is reported; the ratios hold better than the times.
A script that measures and prints, never a test.

    PYTHONPATH=build/dev taskset -c 2-14 python3 bench/float32.py [--points M]
        [--budget SECONDS] [--isa NAME]
"""

import argparse

import numpy as np

import common
import timing
import tessarinth
from tessarinth import _ufuncs

GOAL_FAST = 0.8      # distance and triangles: float32 time / float64 time at most
GOAL_NO_SLOWER = 1.0  # containment


def cases(m, rng):
    """name -> (function of the inputs, float64 inputs, goal)."""
    points = rng.uniform(-1.2, 1.2, (m, 2))
    lines = np.stack([points, points[::-1] + 0.5], axis=1)
    triangles = np.concatenate([np.stack([points, points + [1.0, 0.0], points + [0.0, 1.0]],
                                         axis=1), rng.uniform(-1, 1, (m, 3, 1))], axis=2)
    one_line = np.array(common.LINE)
    one_triangle = np.array(common.TRIANGLE)
    square = common.regular_polygon(4)
    polygon = common.regular_polygon(64)
    distance = tessarinth.half_plane_distance
    triangle = tessarinth.interpolate_triangle
    contains = tessarinth.point_in_polygon_convex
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, default=10**6)
    parser.add_argument("--budget", type=float, default=3.0,
                        help="seconds of repeats per method and case")
    parser.add_argument("--isa", help="the loops' instruction set (default: the CPU's best)")
    args = parser.parse_args()
    if args.isa:
        _ufuncs._set_isa(args.isa)
    rng = np.random.default_rng(32)
    print(common.machine())
    print(f"instruction set {_ufuncs._current_isa()}, M = {common.fmt_m(args.points)} points, "
          f"min of repeats over {args.budget:g} s per method, interleaved; "
          f"load average {common.load_average()}")
    print()
    header = (f"{'case':28s}{'float64 ns':>12s}{'float32 ns':>12s}{'f32 via f64':>13s}"
              f"{'f32/f64':>9s}{'goal':>7s}  verdict")
    print(header)
    print("-" * len(header))
    for name, (function, inputs64, goal) in cases(args.points, rng).items():
        inputs32 = [x.astype(np.float32) for x in inputs64]
        # The float64 reference is the float32 values in float64: the same
        # numbers, so the same bits are due.
        exact64 = [x.astype(np.float64) for x in inputs32]
        reference = function(*exact64)
        if not timing.same_bits(function(*inputs32), reference):
            raise SystemExit(f"{name}: float32 input does not give the float64 bits")
        signature = (np.float64,) * len(inputs32) + (reference.dtype,)
        calls = {
            "float64": [lambda: function(*exact64)],
            "float32": [lambda: function(*inputs32)],
            "via float64": [lambda: function(*inputs32, signature=signature)],
        }
        best = timing.measure(calls, args.budget, 0.05)
        per_point = {label: seconds / args.points * 1e9 for label, seconds in best.items()}
        ratio = best["float32"] / best["float64"]
        verdict = "met" if ratio <= goal else "missed"
        print(f"{name:28s}{common.fmt_ns(per_point['float64']):>12s}"
              f"{common.fmt_ns(per_point['float32']):>12s}"
              f"{common.fmt_ns(per_point['via float64']):>13s}"
              f"{ratio:>8.2f}x{goal:>6.1f}x  {verdict}")
    print(f"\nload average at the end {common.load_average()}")


if __name__ == "__main__":
    main()
