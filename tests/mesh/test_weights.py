"""TriangleMesh.barycentric, gradient and outside="nearest": the weights
blend to interpolate's bits, the slope is the published formula's (and the
plane's, within 1e-9 of a solve), and a point in no usable triangle gets the
height at the nearest boundary point (the published search's bits, and
within 1e-9 of the nearest point found independently), interpolate's bits
inside."""

import math

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits
from support.meshes import MESHES, delaunay_mesh, grid_mesh
from support.model import CANONICAL_NAN_BITS
from support.published import published
from support.shapes import nudged

PUBLISHED = published()
CASES = ["grid with shared edges and vertices", "fan around a vertex", "delaunay",
         "overlapping and degenerate", "a strip 10^4 times as long as it is wide"]


def mesh_case(case):
    points, triangles = MESHES[case][0]()
    query = nudged(MESHES[case][1](points, triangles), (1,))
    rng = np.random.default_rng(2)
    low = np.nanmin(np.where(np.isfinite(points), points, np.nan), axis=0)
    high = np.nanmax(np.where(np.isfinite(points), points, np.nan), axis=0)
    far = rng.uniform(low - (high - low), high + (high - low), size=(150, 2))
    query = np.concatenate([query, far, [[np.nan, 0.0], [0.0, np.inf]]])
    heights = rng.normal(size=len(points))
    heights[:2] = [-0.0, 1e300]
    return points, triangles, query, heights


def blend(index, weights, triangles, heights):
    """(w0 * z[a] + w1 * z[b]) + w2 * z[c], elementwise in float64, with the
    canonical NaN where it is NaN: the barycentric contract."""
    z = heights[triangles[np.maximum(index, 0)]]
    value = (weights[..., 0] * z[..., 0] + weights[..., 1] * z[..., 1]) + weights[..., 2] * z[..., 2]
    return np.where(np.isnan(value), np.nan, value)


def usable(points, triangles):
    out = []
    for t in triangles.tolist():
        corners = points[t]
        if not np.isfinite(corners).all():
            out.append(False)
            continue
        (x1, y1), (x2, y2), (x3, y3) = corners.tolist()
        from support.oracle import edge_sign

        out.append(edge_sign(x1, y1, x2, y2, x3, y3) != 0)
    return out


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("outside", ["nan", "nearest"])
def test_weights_blend_to_interpolate(case, outside):
    points, triangles, query, heights = mesh_case(case)
    mesh = tessarinth.TriangleMesh(points, triangles)
    index, weights = mesh.barycentric(query, outside=outside)
    assert index.dtype == np.int64 and weights.shape == query.shape[:-1] + (3,)
    expected = mesh.interpolate(query, heights, outside=outside)
    assert np.array_equal(bits(blend(index, weights, triangles, heights)), bits(expected))
    located = mesh.locate(query)
    inside = located >= 0
    assert np.array_equal(index[inside], located[inside])
    if outside == "nan":
        assert (index[~inside] == -1).all()
        assert (bits(weights[~inside]) == CANONICAL_NAN_BITS).all()
    else:
        finite = np.isfinite(query).all(axis=1)
        assert (index[~inside & finite] >= 0).all() and (index[~finite] == -1).all()


@pytest.mark.parametrize("case", CASES)
def test_weights_are_the_published_operations(case):
    points, triangles, query, _ = mesh_case(case)
    mesh = tessarinth.TriangleMesh(points, triangles)
    index, weights = mesh.barycentric(query)
    for (px, py), t, w in zip(query.tolist(), index.tolist(), weights.tolist()):
        if t < 0:
            continue
        (x1, y1), (x2, y2), (x3, y3) = points[triangles[t]].tolist()
        # interpolate_triangle's weights: heights (1, 0, 0) and (0, 1, 0)
        # give l1 and l2 through the blend only when they are finite, so
        # the operations are written out as the page writes them.
        div = PUBLISHED["div"]
        det = (y1 - y3) * (x3 - x2) + (y2 - y3) * (x1 - x3)
        l1 = div((px - x3) * (y2 - y3) + (py - y3) * (x3 - x2), det)
        l2 = div((y3 - y1) * (px - x3) + (py - y3) * (x1 - x3), det)
        assert bits(np.array(w)).tolist() == bits(np.array([l1, l2, (1.0 - l1) - l2])).tolist()


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("outside", ["nan", "nearest"])
def test_gradient_is_the_published_formula(case, outside):
    points, triangles, query, heights = mesh_case(case)
    mesh = tessarinth.TriangleMesh(points, triangles)
    fields = np.stack([heights, -2 * heights, heights * 0 + 1], 1)
    index, _ = mesh.barycentric(query, outside=outside)
    one = mesh.gradient(query, heights, outside=outside)
    several = mesh.gradient(query, fields, outside=outside)
    assert one.shape == query.shape[:-1] + (2,) and several.shape == query.shape[:-1] + (3, 2)
    assert np.array_equal(bits(several[:, 0]), bits(one))
    formula = PUBLISHED["triangle_gradient"]
    for i, t in enumerate(index.tolist()):
        if t < 0:
            assert (bits(several[i]) == CANONICAL_NAN_BITS).all()
            continue
        for j in range(3):
            corners = [(*points[v].tolist(), float(fields[v, j])) for v in triangles[t]]
            assert bits(np.array(formula(corners))).tolist() == bits(several[i, j]).tolist()


def test_gradient_is_the_planes_slope():
    points, triangles = delaunay_mesh(300, seed=12)
    rng = np.random.default_rng(4)
    heights = rng.normal(size=len(points)) * 100
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = rng.uniform(-3, 5, size=(400, 2))
    index = mesh.locate(query)
    slope = mesh.gradient(query, heights)
    for t, (gx, gy) in zip(index.tolist(), slope.tolist()):
        if t < 0:
            assert math.isnan(gx) and math.isnan(gy)
            continue
        corners = points[triangles[t]]
        system = np.column_stack([corners, np.ones(3)])
        a, b, _ = np.linalg.solve(system, heights[triangles[t]])
        assert abs(gx - a) <= 1e-9 * max(1.0, abs(a)) and abs(gy - b) <= 1e-9 * max(1.0, abs(b))


def test_a_plane_has_its_slope_everywhere():
    points, triangles = grid_mesh(6)
    heights = 3.0 * points[:, 0] - 0.5 * points[:, 1] + 7.0
    mesh = tessarinth.TriangleMesh(points, triangles)
    query = np.random.default_rng(1).uniform(0, 5, size=(100, 2))
    assert np.allclose(mesh.gradient(query, heights), [3.0, -0.5], rtol=0, atol=1e-12)


def nearest_reference(points, triangles, keep, query, heights):
    """The height at the nearest point of the boundary edges, found apart
    from the kernel: every boundary edge's nearest point in float64 by
    NumPy, the least distance taken (ties within 1e-12 to the lowest
    triangle), the height along the edge; and whether another edge as near
    within 1e-9 has another height there (a tie that only the distances'
    last bits decide: the published search's bits are the answer there)."""
    edges = PUBLISHED["boundary_edges"](triangles.tolist(), keep)
    out, tied = [], []
    for p in query:
        found = []
        for t, e in edges:
            a, b = triangles[t][e], triangles[t][(e + 1) % 3]
            pa, pb = points[a], points[b]
            d = pb - pa
            s = min(max(np.dot(p - pa, d) / np.dot(d, d), 0.0), 1.0)
            found.append((np.linalg.norm(p - (pa + s * d)), (1 - s) * heights[a] + s * heights[b]))
        least = min(distance for distance, _ in found)
        near = [height for distance, height in found if distance <= least + 1e-9]
        out.append(near[0])
        tied.append(max(near) - min(near) > 1e-9)
    return np.array(out), np.array(tied)


@pytest.mark.parametrize("case", ["delaunay", "grid with shared edges and vertices",
                                  "overlapping and degenerate"])
def test_nearest_is_the_height_at_the_nearest_boundary_point(case):
    points, triangles, query, heights = mesh_case(case)
    query = query[np.isfinite(query).all(axis=1)]
    mesh = tessarinth.TriangleMesh(points, triangles)
    outside = mesh.locate(query) < 0
    result = mesh.interpolate(query, heights, outside="nearest")
    plain = mesh.interpolate(query, heights)
    assert np.array_equal(bits(result[~outside]), bits(plain[~outside]))  # inside: unchanged
    keep = usable(points, triangles)
    expected, tied = nearest_reference(points, triangles, keep, query[outside], heights)
    assert (~tied).sum() > 0.75 * len(tied)  # lattice meshes tie often
    assert np.allclose(result[outside][~tied], expected[~tied], rtol=1e-9, atol=1e-9)
    # And the published search, to the bit.
    edges = PUBLISHED["boundary_edges"](triangles.tolist(), keep)
    for p, value in zip(query[outside].tolist(), result[outside].tolist()):
        t, w = PUBLISHED["nearest_weights"](p, points.tolist(), triangles.tolist(), edges)
        a, b, c = triangles[t]
        z = PUBLISHED["canonical"]((w[0] * heights[a] + w[1] * heights[b]) + w[2] * heights[c])
        assert bits(np.array([z])).tolist() == bits(np.array([value])).tolist()


def test_ties_go_to_the_lowest_triangle():
    # Two triangles mirrored about x = 0: (0, y) is as near to each.
    points = np.array([[1, -1], [2, 0], [1, 1], [-1, -1], [-2, 0], [-1, 1]], dtype=np.float64)
    for triangles, winner in (([[0, 1, 2], [3, 4, 5]], 0), ([[3, 4, 5], [0, 1, 2]], 0)):
        mesh = tessarinth.TriangleMesh(points, np.array(triangles))
        index, weights = mesh.barycentric([0.0, 0.25], outside="nearest")
        assert index == winner
        heights = np.array([1.0, 1.0, 1.0, 5.0, 5.0, 5.0])
        expected = 1.0 if triangles[0][0] == 0 else 5.0
        assert mesh.interpolate([0.0, 0.25], heights, outside="nearest") == expected


def test_nearest_fills_the_gaps_of_max_edge():
    points, triangles = delaunay_mesh(200, seed=4)
    mesh = tessarinth.TriangleMesh(points, triangles)
    z = points[:, 0] + 2 * points[:, 1]
    x = np.linspace(-3, 5, 40)
    gaps = mesh.rasterize(x, x, z, max_edge=0.6)
    filled = mesh.rasterize(x, x, z, max_edge=0.6, outside="nearest")
    assert np.isnan(gaps).any() and not np.isnan(filled).any()
    assert np.array_equal(bits(filled[~np.isnan(gaps)]), bits(gaps[~np.isnan(gaps)]))


@pytest.mark.parametrize("method", ["barycentric", "gradient", "interpolate"])
def test_an_unknown_outside_is_refused(method):
    mesh = tessarinth.TriangleMesh([[0, 0], [1, 0], [0, 1]], [[0, 1, 2]])
    arguments = ([0.2, 0.2],) if method == "barycentric" else ([0.2, 0.2], [0.0, 1.0, 2.0])
    with pytest.raises(ValueError, match='outside must be "nan" or "nearest"'):
        getattr(mesh, method)(*arguments, outside="clip")


def test_scalar_queries():
    mesh = tessarinth.TriangleMesh([[0, 0], [2, 0], [0, 2]], [[0, 1, 2]])
    index, weights = mesh.barycentric([0.5, 0.5])
    assert isinstance(index, np.int64) and weights.shape == (3,)
    assert mesh.gradient([0.5, 0.5], [0.0, 2.0, 4.0]).shape == (2,)
    assert mesh.interpolate([5.0, 5.0], [0.0, 2.0, 4.0], outside="nearest") == 3.0
