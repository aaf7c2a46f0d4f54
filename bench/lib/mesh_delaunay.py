"""The Delaunay cases of bench/mesh.py: TriangleMesh.delaunay beside Qhull.

From scattered points to a mesh that answers queries:
- tessarinth: TriangleMesh.delaunay (the exact triangulation and the
  index, together);
- SciPy: scipy.spatial.Delaunay alone (Qhull; no index for queries);
- matplotlib: matplotlib.tri.Triangulation (Qhull too), alone;
on 10^5, 10^6 and 10^7 uniformly random points of the unit square and on a
1000 x 1000 integer grid (where every in-circle test of a cell is a tie).
The methods run interleaved, each repeat in turn, and the best of the
repeats is kept (timing.best_of); the slow peers repeat less at 10^7.  The
goals: SciPy's time at least 3x tessarinth's at 10^5, 5x at 10^6 and 8x on
the grid; 10^7 is reported.  The triangles are compared too: how many of
SciPy's and matplotlib's are tessarinth's (as sets of three vertices).
"""

import numpy as np

from .goals import AT_LEAST, Goal, Ratio
from .timing import best_of

TESS, SCIPY, MPL = ("tessarinth TriangleMesh.delaunay", "scipy Delaunay",
                    "matplotlib Triangulation")
SCIPY_OVER = Ratio("scipy Delaunay ÷ TriangleMesh.delaunay", (SCIPY,), TESS)
MPL_OVER = Ratio("matplotlib ÷ TriangleMesh.delaunay", (MPL,), TESS)
CASES = {  # name: (points, goal of SciPy ÷ tessarinth or None, repeats of the peers)
    "10^5 random points": ("random", 10**5, 3),
    "10^6 random points": ("random", 10**6, 5),
    "1000 x 1000 grid": ("grid", 10**6, 8),
    "10^7 random points": ("random", 10**7, None),
}
QUICK = {"10^4 random points": ("random", 10**4, None), "100 x 100 grid": ("grid", 10**4, None)}


def case(name):
    return f"delaunay, {name}"


def goals_for(cases):
    found = []
    for name, (_, _, threshold) in cases.items():
        found += [Goal(case(name), SCIPY_OVER, threshold, AT_LEAST),
                  Goal(case(name), MPL_OVER, None, AT_LEAST)]
    return found


def results_of(delaunay):
    """The cases' times as goals.check takes them."""
    return {case(name): {label: {e["points"]: s} for label, s in e["seconds"].items()}
            for name, e in delaunay.items()}


def points_of(kind, n, rng):
    if kind == "grid":
        side = int(round(n ** 0.5))
        return np.stack(np.meshgrid(np.arange(side, dtype=np.float64),
                                    np.arange(side, dtype=np.float64)), axis=-1).reshape(-1, 2)
    return rng.random((n, 2))


def shared(ours, theirs):
    """The share of `theirs` triangles (rows of vertex indices) that are ours."""
    record = np.dtype([("a", "<i8"), ("b", "<i8"), ("c", "<i8")])

    def keys(triangles):
        rows = np.ascontiguousarray(np.sort(np.asarray(triangles, dtype="<i8"), axis=1))
        return rows.view(record).ravel()
    return float(np.isin(keys(theirs), keys(ours)).mean())


def run(repeats, slow_repeats, report, quick=False):
    """{case: entry} for every case, each timed interleaved."""
    import matplotlib.tri as mtri
    from scipy.spatial import Delaunay

    import tessarinth

    rng = np.random.default_rng(20270105)
    found = {}
    report("\nFrom scattered points to a mesh (TriangleMesh.delaunay, triangulation and index):")
    for name, (kind, n, _) in (QUICK if quick else CASES).items():
        xy = points_of(kind, n, rng)
        peers = 1 if n >= 10**7 else slow_repeats
        seconds, results = best_of({
            TESS: (lambda: tessarinth.TriangleMesh.delaunay(xy), None),
            SCIPY: (lambda: Delaunay(xy), peers),
            MPL: (lambda: mtri.Triangulation(xy[:, 0], xy[:, 1]), peers),
        }, 1 if n >= 10**7 else repeats)
        mesh = results[TESS]
        entry = {"points": n, "kind": kind, "seconds": seconds,
                 "triangles": {TESS: int(len(mesh.triangles)),
                               SCIPY: int(len(results[SCIPY].simplices)),
                               MPL: int(len(results[MPL].triangles))},
                 "shared with tessarinth": {
                     SCIPY: shared(mesh.triangles, results[SCIPY].simplices),
                     MPL: shared(mesh.triangles, results[MPL].triangles)},
                 "ratio to tessarinth": {k: v / seconds[TESS] for k, v in seconds.items()}}
        found[name] = entry
        report(f"  {name}: " + ", ".join(
            f"{label} {s:.3f} s ({entry['ratio to tessarinth'][label]:.2f}x, "
            f"{entry['triangles'][label]} triangles)" for label, s in seconds.items()))
        del results, mesh
    return found


def figure(seconds):
    return f"{seconds * 1e3:.0f} ms" if seconds < 10 else f"{seconds:.1f} s"


def docs_rows(delaunay):
    """The page's table: one row per case, times and ratios to tessarinth."""
    rows = ["| points | TriangleMesh.delaunay (triangulation and index) | SciPy `Delaunay` "
            "alone | matplotlib `Triangulation` alone | SciPy's triangles that are tessarinth's |",
            "|---|---|---|---|---|"]
    for name, e in delaunay.items():
        s, r = e["seconds"], e["ratio to tessarinth"]
        rows.append(f"| {name} | {figure(s[TESS])} | {figure(s[SCIPY])} ({r[SCIPY]:.1f}x) | "
                    f"{figure(s[MPL])} ({r[MPL]:.1f}x) | "
                    f"{e['shared with tessarinth'][SCIPY]:.2%} |")
    return rows
