"""The uneven meshes of bench/mesh.py: the index's worst cases beside the plain mesh.

Each is built from the same n random points of the unit square as the
plain Delaunay mesh, as a user would build it, with SciPy's `Delaunay` at its
default options:

- a far vertex: one more point at (f, f) for f = 10, 10^3 and 10^6 (at 10^6
  Qhull keeps only about a hundred of the points: the mesh it gives is what
  a user gets), and at 10^6 also as a triangulation of every point whatever
  the spread: the plain mesh and the far vertex joined to each hull edge it
  sees;
- a cluster: n more points in a square 10^-6 wide at (0.5, 0.5) (Qhull keeps
  few of them), queried inside the cluster;
- a strip: the points stretched to 1 x 10^-4, queried over it.

The far vertices' meshes are queried over the data's unit square.  Each
case's queries have the plain mesh's count, in random and in grid order over
the case's region; each case is timed interleaved with the plain mesh, and
its ratio to the plain mesh is the goal (at most 2).  The index's memory,
bytes per triangle, and the build against SciPy's `Delaunay` are reported.
"""

import numpy as np

from .timing import best_of

PLAIN = "plain"
CASES = {
    "a vertex at 10x the data's extent": ("far", 10.0),
    "a vertex at 10^3x": ("far", 1e3),
    "a vertex at 10^6x": ("far", 1e6),
    "a vertex at 10^6x, joined to the hull": ("fan", 1e6),
    "a cluster 10^-6 wide, queried inside": ("cluster", 1e-6),
    "a 10^4 : 1 strip": ("strip", 1e-4),
}
UNIT = (0.0, 1.0, 0.0, 1.0)


def _side(a, b, p):
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])


def make(kind, size, xy):
    """(points, triangles, the region queried (x0, x1, y0, y1)) of a case."""
    from scipy.spatial import Delaunay

    n = len(xy)
    if kind == "far":
        points = np.vstack([xy, [[size, size]]])
        return points, Delaunay(points).simplices, UNIT
    if kind == "fan":
        tri = Delaunay(xy)
        inner = xy.mean(axis=0)
        fan = [[a, b, n] for a, b in tri.convex_hull.tolist()
               if _side(xy[a], xy[b], (size, size)) * _side(xy[a], xy[b], inner) < 0]
        return np.vstack([xy, [[size, size]]]), np.vstack([tri.simplices, fan]), UNIT
    if kind == "cluster":
        rng = np.random.default_rng(n)
        points = np.vstack([xy, 0.5 + size * rng.random((n, 2))])
        return points, Delaunay(points).simplices, (0.5, 0.5 + size, 0.5, 0.5 + size)
    if kind == "strip":
        points = xy * [1.0, size]
        return points, Delaunay(points).simplices, (0.0, 1.0, 0.0, size)
    raise ValueError(kind)


def region_queries(unit, region):
    """The queries of the unit square (random or grid order) mapped onto the region."""
    x0, x1, y0, y1 = region
    return np.column_stack([x0 + (x1 - x0) * unit[:, 0], y0 + (y1 - y0) * unit[:, 1]])


def run_uneven(xy, plain_mesh, plain_heights, unit_queries, repeats, report, hooks):
    """Each case beside the plain mesh: {case: entry}; unit_queries: {order: (M, 2) in the
    unit square}."""
    from scipy.spatial import Delaunay

    import tessarinth

    found = {}
    plain_stats = hooks.index_stats(plain_mesh)
    triangles_plain = plain_stats["triangles"]
    report(f"  uneven meshes of the same {len(xy)} points (each beside the plain mesh, "
           f"{plain_stats['bytes'] / triangles_plain:.0f} B per triangle):")
    for name, (kind, size) in CASES.items():
        points, triangles, region = make(kind, size, xy)
        build, built = best_of({
            "scipy Delaunay": (lambda: Delaunay(points), 1),
            "tessarinth TriangleMesh": (lambda: tessarinth.TriangleMesh(points, triangles), None),
        }, max(1, repeats // 2))
        mesh = built["tessarinth TriangleMesh"]
        stats = hooks.index_stats(mesh)
        heights = np.random.default_rng(7).random(len(points))
        entry = {"triangles": int(len(triangles)), "vertices used": int(len(np.unique(triangles))),
                 "index": stats, "bytes per triangle": stats["bytes"] / len(triangles),
                 "build seconds": build,
                 "build ratio tessarinth / Delaunay":
                     build["tessarinth TriangleMesh"] / build["scipy Delaunay"],
                 "orders": {}}
        line = (f"    {name:40s} {len(triangles):8d} triangles, {entry['bytes per triangle']:4.0f} "
                f"B/triangle, {stats['children']:6d} children (depth {stats['depth']}), build "
                f"{entry['build ratio tessarinth / Delaunay']:.2f}x Delaunay;")
        for order, unit in unit_queries.items():
            q = region_queries(unit, region)
            seconds, _ = best_of({
                PLAIN: (lambda: plain_mesh.interpolate(unit, plain_heights), None),
                "interpolate": (lambda: mesh.interpolate(q, heights), None),
                "locate": (lambda: mesh.locate(q), None),
            }, repeats)
            entry["orders"][order] = {"queries": len(q), "seconds": seconds,
                                      "ratio to plain": seconds["interpolate"] / seconds[PLAIN]}
            line += (f" {order} {seconds['interpolate'] / len(q) * 1e9:5.1f} ns "
                     f"({entry['orders'][order]['ratio to plain']:.2f}x plain)")
        report(line)
        found[name] = entry
    return found


def docs_rows(uneven):
    """The page's table of one size's uneven meshes."""
    rows = ["| mesh | triangles | bytes per triangle | build ÷ SciPy `Delaunay` | "
            "random order | grid order |", "|---|---|---|---|---|---|"]
    for name, e in uneven.items():
        cells = [f"{o['seconds']['interpolate'] / o['queries'] * 1e9:.1f} ns "
                 f"({o['ratio to plain']:.2f}x plain)" for o in e["orders"].values()]
        rows.append(f"| {name} | {e['triangles']:,} ({e['vertices used']:,} vertices used) | "
                    f"{e['bytes per triangle']:.0f} | "
                    f"{e['build ratio tessarinth / Delaunay']:.2f}x | {cells[0]} | {cells[1]} |")
    return rows
