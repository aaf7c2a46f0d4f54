"""Containment against one shared polygon: the cost per point by the points'
layout, and by the ring's form.

For n = 1,024 and 65,536 vertices (a regular polygon), M points in the
layouts an ordinary program makes (contiguous, a strided view, a (k, 16) and
a (k, 15) block of a (k, 17, 2) array, an (M/4, 4, 2) reshape, Fortran
order), in exact and default mode: ns per point and the ratio to the
contiguous layout.  Then, in exact mode, the ring with its closing vertex
repeated and with collinear vertices inserted, against the plain ring.

The machine is shared and noisy: the methods are timed interleaved, each
repeat running every one of them once, and the minimum of the repeats is
reported.  A script that measures and prints, never a test.

    PYTHONPATH=build/dev python3 bench/polygon_layouts.py [--points M] [--repeats R]
        [--scan-points M2]
"""

import argparse
import math
import time

import numpy as np

import tessarinth
from tessarinth import _ufuncs


def regular(n):
    t = 2 * np.pi * np.arange(n) / n
    return np.stack([np.cos(t), np.sin(t)], axis=-1)


def layouts(points):
    m = len(points)
    spaced = np.zeros((m, 3, 2))
    spaced[:, 1] = points
    wide = np.zeros((m // 16, 17, 2))
    wide[:, :16] = points[: m // 16 * 16].reshape(-1, 16, 2)
    narrow = np.zeros((m // 15, 17, 2))
    narrow[:, :15] = points[: m // 15 * 15].reshape(-1, 15, 2)
    return {
        "contiguous": points,
        "strided view": spaced[:, 1],
        "(k, 16) block": wide[:, :16],
        "(k, 15) block": narrow[:, :15],
        "(M/4, 4, 2)": points[: m // 4 * 4].reshape(-1, 4, 2),
        "Fortran order": np.asfortranarray(points),
    }


def with_collinear(polygon):
    """A vertex inserted halfway along every edge (on the segment up to rounding;
    exactly on it where the halves are exact)."""
    following = np.roll(polygon, -1, axis=0)
    out = np.empty((2 * len(polygon), 2))
    out[0::2] = polygon
    out[1::2] = polygon + 0.5 * (following - polygon)
    return out


def lattice(n):
    """A regular polygon rounded to even integers: its edges' midpoints are exact."""
    return np.rint(regular(n) * 2.0 ** 40) * 2


def timed(cases, repeats):
    """{name: min seconds} for (name, call) cases, timed interleaved."""
    best = {name: math.inf for name, _ in cases}
    for _ in range(repeats):
        for name, call in cases:
            start = time.perf_counter()
            call()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--points", type=int, default=200_000)
    parser.add_argument("--repeats", type=int, default=7)
    # The default mode scans every edge of every point (O(n) per point):
    # fewer points keep its n = 65,536 column to seconds.
    parser.add_argument("--scan-points", type=int, default=20_000,
                        help="points for the default mode at n = 65,536")
    args = parser.parse_args()
    rng = np.random.default_rng(1)
    points = rng.uniform(-1.2, 1.2, (args.points, 2))
    print(f"instruction set {_ufuncs._current_isa()}, M = {args.points} points "
          f"({args.scan_points} for the default mode at n = 65,536), min of {args.repeats} repeats")

    print("\nLayouts: ns per point (ratio to contiguous)")
    print(f"{'layout':16s}" + "".join(f"{f'{mode} n={n}':>26s}"
                                      for n in (1024, 65536) for mode in ("exact", "default")))
    rows = {}
    for n in (1024, 65536):
        polygon = regular(n)
        for exact in (True, False):
            some = points if exact or n < 65536 else points[: args.scan_points]
            views = layouts(some)
            cases = [(name, (lambda v=view: tessarinth.point_in_polygon_convex(v, polygon, exact=exact)))
                     for name, view in views.items()]
            counts = {name: view.size // 2 for name, view in views.items()}
            best = timed(cases, args.repeats)
            base = best["contiguous"] / counts["contiguous"]
            for name in best:
                per_point = best[name] / counts[name]
                rows.setdefault(name, []).append(f"{per_point * 1e9:10.1f} ({per_point / base:4.2f}x)")
    for name, cells in rows.items():
        print(f"{name:16s}" + "".join(f"{c:>26s}" for c in cells))

    print("\nRings, exact mode: ns per point (ratio to the plain ring)")
    print(f"{'ring':28s}" + "".join(f"{f'n={n}':>22s}" for n in (1024, 65536)))
    rows = {}
    for n in (1024, 65536):
        plain = lattice(n)
        rings = {
            "plain": plain,
            "closing vertex repeated": np.concatenate([plain, plain[:1]]),
            "collinear vertices (2n)": with_collinear(plain),
            "both": np.concatenate([with_collinear(plain), plain[:1]]),
        }
        scaled = points * 2.0 ** 41
        cases = [(name, (lambda r=ring: tessarinth.point_in_polygon_convex(scaled, r, exact=True)))
                 for name, ring in rings.items()]
        best = timed(cases, args.repeats)
        for name in best:
            per_point = best[name] / len(points)
            rows.setdefault(name, []).append(
                f"{per_point * 1e9:10.1f} ({per_point / (best['plain'] / len(points)):4.2f}x)")
    for name, cells in rows.items():
        print(f"{name:28s}" + "".join(f"{c:>22s}" for c in cells))


if __name__ == "__main__":
    main()
