"""A Delaunay triangulation checked with Python integers, independent of the kernel.

The points are turned into integers by one power of two (oracle.as_integers),
which scales every orientation by 2^2s and every in-circle determinant by
2^4s: the signs are exact.  :func:`check_delaunay` asserts that triangles
are a triangulation of the distinct points' convex hull (each counter-
clockwise; the directed edges' chain, opposite pairs cancelled, is the
hull's boundary with every point on it), that the vertices are the
distinct points by their lowest rows, and that every interior edge is
locally Delaunay under the documented tie rule: so the whole is the one
Delaunay triangulation that rule defines.
"""

import numpy as np

from support.oracle import as_integers


def _orient(ax, ay, bx, by, cx, cy):
    value = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)
    return (value > 0) - (value < 0)


def _incircle(a, b, c, d):
    (ax, ay), (bx, by), (cx, cy), (dx, dy) = a, b, c, d
    adx, ady, bdx, bdy, cdx, cdy = ax - dx, ay - dy, bx - dx, by - dy, cx - dx, cy - dy
    value = ((adx * adx + ady * ady) * (bdx * cdy - cdx * bdy)
             + (bdx * bdx + bdy * bdy) * (cdx * ady - adx * cdy)
             + (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady))
    return (value > 0) - (value < 0)


def raised_incircle(xy, a, b, c, d):
    """The in-circle sign of the rows a, b, c (counter-clockwise) and d with
    the tie rule of docs/mesh.md: each lifted height raised by e^(N - row),
    so that at a tie the cofactor of the highest row decides, then the next."""
    sign = _incircle(xy[a], xy[b], xy[c], xy[d])
    if sign:
        return sign
    cofactors = {a: (1, (b, c, d)), b: (-1, (a, c, d)), c: (1, (a, b, d)), d: (-1, (a, b, c))}
    for row in sorted((a, b, c, d), reverse=True):
        factor, (u, v, w) = cofactors[row]
        o = _orient(*xy[u], *xy[v], *xy[w])
        if o:
            return factor * o
    raise AssertionError("four collinear points in one test")


def collinear(points):
    """True when the distinct points (finite doubles) all lie on one line:
    fewer than three of them, or no three of them making a triangle."""
    flat = np.asarray(points, dtype=np.float64).ravel().tolist()
    flat = as_integers(flat) if flat else []
    xy = sorted(set(zip(flat[0::2], flat[1::2])))
    if len(xy) < 3:
        return True
    a, b = xy[0], xy[-1]
    return all(_orient(*a, *b, *p) == 0 for p in xy)


def _hull_edges(xy, rows):
    """The directed edges of the convex hull of the points `rows`, counter-
    clockwise, with every point on a hull edge a vertex of it."""
    order = sorted(rows, key=lambda r: xy[r])
    chain = []
    for sequence in (order, order[::-1]):
        part = []
        for r in sequence:
            while len(part) >= 2 and _orient(*xy[part[-2]], *xy[part[-1]], *xy[r]) <= 0:
                part.pop()
            part.append(r)
        chain.extend(part[:-1])
    edges = set()
    for k, a in enumerate(chain):
        b = chain[(k + 1) % len(chain)]
        (ax, ay), (bx, by) = xy[a], xy[b]
        on = [r for r in rows if r not in (a, b) and _orient(ax, ay, bx, by, *xy[r]) == 0
              and min(ax, bx) <= xy[r][0] <= max(ax, bx)
              and min(ay, by) <= xy[r][1] <= max(ay, by)]
        on.sort(key=lambda r: (xy[r][0] - ax) ** 2 + (xy[r][1] - ay) ** 2)
        stops = [a, *on, b]
        edges.update(zip(stops, stops[1:]))
    return edges


def check_delaunay(points, triangles):
    """Asserts that triangles (T, 3) is the tie-ruled Delaunay triangulation
    of points (V, 2) (finite doubles), vertex rows as described above."""
    points = np.asarray(points, dtype=np.float64)
    triangles = np.asarray(triangles)
    assert triangles.dtype == np.int64 and triangles.ndim == 2 and triangles.shape[1] == 3
    flat = as_integers(points.ravel().tolist())
    xy = list(zip(flat[0::2], flat[1::2]))
    first = {}
    for row, point in enumerate(xy):
        first.setdefault(point, row)
    distinct = set(first.values())
    rows = triangles.tolist()
    used = {v for t in rows for v in t}
    assert used == distinct, (f"vertices differ from the distinct points' lowest rows: "
                              f"{sorted(used ^ distinct)[:10]}")
    directed = {}
    for t, (a, b, c) in enumerate(rows):
        assert _orient(*xy[a], *xy[b], *xy[c]) > 0, f"triangle {t} {[a, b, c]} is not CCW"
        for edge, opposite in (((a, b), c), ((b, c), a), ((c, a), b)):
            assert edge not in directed, f"edge {edge} in two triangles the same way"
            directed[edge] = opposite
    boundary = {e for e in directed if (e[1], e[0]) not in directed}
    hull = _hull_edges(xy, sorted(distinct))
    assert boundary == hull, (f"the boundary is not the hull: {sorted(boundary - hull)[:5]} "
                              f"beyond it, {sorted(hull - boundary)[:5]} missing")
    for (u, v), w in directed.items():
        if u < v and (v, u) in directed:
            z = directed[(v, u)]
            assert raised_incircle(xy, u, v, w, z) < 0, (
                f"edge {(u, v)} is not locally Delaunay: row {z} in the circle of {(u, v, w)}")
