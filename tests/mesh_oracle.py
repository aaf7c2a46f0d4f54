"""Point location in a triangle mesh by rational arithmetic: the slow, obviously correct reference.

A triangle contains a point when none of its three exact edge values
(exact_oracle.edge_value) has the sign opposite to its orientation: inside
or on the boundary, for either orientation.  Collinear and non-finite
triangles contain nothing, non-finite points are in nothing, and the lowest
index wins.
"""

import math

import numpy as np

from exact_oracle import edge_value


def sign(value):
    return (value > 0) - (value < 0)


def locate(points, triangles, query):
    """The lowest index of a closed triangle containing each point, or -1.

    Only triangles whose bounding box holds the point (exact comparisons of
    doubles) can contain it; each of those is decided with Fractions.
    """
    points = np.asarray(points, dtype=np.float64).reshape(-1, 2)
    triangles = np.asarray(triangles, dtype=np.int64).reshape(-1, 3)
    query = np.asarray(query, dtype=np.float64).reshape(-1, 2)
    xs, ys = points[triangles, 0], points[triangles, 1]  # (T, 3)
    finite = np.isfinite(xs).all(axis=1) & np.isfinite(ys).all(axis=1)
    with np.errstate(invalid="ignore"):
        low_x, high_x = xs.min(axis=1, initial=np.inf), xs.max(axis=1, initial=-np.inf)
        low_y, high_y = ys.min(axis=1, initial=np.inf), ys.max(axis=1, initial=-np.inf)
    sides = {}
    answers = []
    for px, py in query.tolist():
        answer = -1
        if math.isfinite(px) and math.isfinite(py):
            near = finite & (low_x <= px) & (px <= high_x) & (low_y <= py) & (py <= high_y)
            for t in np.flatnonzero(near).tolist():
                (x1, x2, x3), (y1, y2, y3) = xs[t].tolist(), ys[t].tolist()
                if t not in sides:
                    sides[t] = sign(edge_value(x1, y1, x2, y2, x3, y3))
                side = sides[t]
                if side != 0 and all(sign(edge_value(a, b, c, d, px, py)) != -side
                                     for a, b, c, d in ((x1, y1, x2, y2), (x2, y2, x3, y3),
                                                        (x3, y3, x1, y1))):
                    answer = t
                    break
        answers.append(answer)
    return np.array(answers, dtype=np.int64)
