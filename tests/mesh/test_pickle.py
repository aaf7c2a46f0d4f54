"""A mesh pickled with its built index: read back to the same bits, checked
part by part when damaged, and built again from the arrays for a pickle of
another format (another version, byte order or layout, or the arrays-only
pickles of earlier versions)."""

import pickle
import types

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern as bits
from support.meshes import (cluster_mesh, delaunay_mesh, delaunay_queries, far_vertex_mesh,
                            lattice_mesh, overlapping_mesh, overlapping_queries, raster,
                            stored_fields, two_grids, with_degenerate_triangles)
from tessarinth import _core, _mesh


def masked_delaunay():
    points, triangles = delaunay_mesh()
    return points, triangles, np.arange(len(triangles)) % 3 == 0


def larger_delaunay():
    return delaunay_mesh(count=20000, seed=2)


def all_degenerate():
    points = np.array([[0.0, 0.0], [1.0, 1.0], [2.0, 2.0], [np.nan, 0.0]])
    return points, np.array([(0, 1, 2), (3, 1, 2), (0, 0, 1)])


def no_triangles():
    return np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), np.empty((0, 3), np.int64)


# Each mesh, with what its stats must say of it (proven apart or not, usable
# triangles or none): the cases the format has to carry.
MESHES = {
    "delaunay, proven apart": (delaunay_mesh, dict(apart=1)),
    "masked": (masked_delaunay, dict(apart=0)),
    "overlapping and degenerate": (overlapping_mesh, dict(apart=0)),
    "two grids, overlapping": (two_grids, dict(apart=0)),
    "lattice with degenerate triangles": (lambda: with_degenerate_triangles(*lattice_mesh(9)),
                                          dict(apart=1)),
    "larger delaunay": (larger_delaunay, dict(apart=1)),
    "a far vertex: split cells, proven apart": (far_vertex_mesh, dict(apart=1)),
    "a cluster: split cells, unproven": (lambda: cluster_mesh(count=1600), dict(apart=0)),
    "every triangle degenerate": (all_degenerate, dict(usable=0)),
    "no triangles": (no_triangles, dict(usable=0, triangles=0)),
}


def make(name):
    made = MESHES[name][0]()
    points, triangles = made[:2]
    mask = made[2] if len(made) > 2 else None
    return tessarinth.TriangleMesh(points, triangles, mask=mask)


def queries(mesh):
    points = mesh.points[np.isfinite(mesh.points).all(axis=1)]
    low, high = points.min(axis=0) - 0.5, points.max(axis=0) + 0.5
    rng = np.random.default_rng(4)
    random = rng.uniform(low, high, size=(3000, 2))
    usable = mesh.triangles[:40]
    edges = (mesh.points[usable] + mesh.points[np.roll(usable, 1, axis=1)]) / 2
    special = [[np.nan, 0.0], [np.inf, 1.0], [-np.inf, -np.inf]]
    return np.concatenate([random, mesh.points, edges.reshape(-1, 2), special])


def assert_same_answers(loaded, mesh):
    query = queries(mesh)
    rng = np.random.default_rng(5)
    one = rng.normal(size=len(mesh.points))
    several = rng.normal(size=(len(mesh.points), 3))
    assert np.array_equal(loaded.locate(query), mesh.locate(query))
    assert np.array_equal(bits(loaded.interpolate(query, one)), bits(mesh.interpolate(query, one)))
    assert np.array_equal(bits(loaded.interpolate(query, several)),
                          bits(mesh.interpolate(query, several)))


class _NoBuild:
    """_core as the loader sees it, with a MeshIndex that must not be built."""

    @staticmethod
    def MeshIndex(points, triangles):
        raise AssertionError("the index was built, not read from the pickle")


_NoBuild.MeshIndex.from_bytes = _core.MeshIndex.from_bytes


def round_trip(mesh, protocol):
    """The mesh pickled and loaded again; "5+" is protocol 5 with its
    buffers beside the stream (as dask and distributed send them)."""
    if protocol != "5+":
        return pickle.loads(pickle.dumps(mesh, protocol=protocol))
    buffers = []
    data = pickle.dumps(mesh, protocol=5, buffer_callback=buffers.append)
    assert len(buffers) >= 3  # the points, the triangles and the index: not copied in
    return pickle.loads(data, buffers=[bytearray(b.raw()) for b in buffers])


PROTOCOLS = [2, 4, 5, "5+"]


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("name", MESHES)
def test_a_pickled_mesh_answers_with_the_same_bits_without_a_build(name, protocol, monkeypatch):
    mesh = make(name)
    for key, value in MESHES[name][1].items():
        assert mesh._index.stats()[key] == value, key
    monkeypatch.setattr(_mesh, "_core", _NoBuild)
    loaded = round_trip(mesh, protocol)
    monkeypatch.undo()
    assert isinstance(loaded, tessarinth.TriangleMesh)
    assert loaded._index.stats() == mesh._index.stats()  # memory too: the same routes
    assert_same_answers(loaded, mesh)
    assert np.array_equal(loaded.triangles, mesh.triangles)
    assert np.array_equal(bits(loaded.points), bits(mesh.points))
    assert (loaded.mask is None) == (mesh.mask is None)
    for array in (loaded.points, loaded.triangles, loaded.mask):
        assert array is None or not array.flags.writeable


def test_the_index_reads_back_to_the_same_bytes():
    mesh = make("delaunay, proven apart")
    data = mesh._index.to_bytes()
    loaded = _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, data)
    assert loaded.to_bytes() == data
    as_array = _core.MeshIndex.from_bytes(mesh.points, mesh.triangles,
                                          np.frombuffer(data, np.uint8))
    assert as_array.to_bytes() == data


class _Pickled:
    """An object that pickles as the given reduction (for pickles of other
    versions and of other machines)."""

    def __init__(self, *reduction):
        self.reduction = reduction

    def __reduce__(self):
        return self.reduction


@pytest.mark.parametrize("masked", [False, True])
def test_arrays_only_pickles_of_earlier_versions_still_load(masked):
    points, triangles, mask = masked_delaunay()
    mesh = tessarinth.TriangleMesh(points, triangles, mask=mask if masked else None)
    old = (_Pickled(_mesh._with_mask, (mesh.points, mesh.triangles, mesh.mask)) if masked
           else _Pickled(tessarinth.TriangleMesh, (mesh.points, mesh.triangles)))
    loaded = pickle.loads(pickle.dumps(old))
    assert isinstance(loaded, tessarinth.TriangleMesh)
    assert np.array_equal(loaded.mask, mesh.mask) if masked else loaded.mask is None
    assert_same_answers(loaded, mesh)


def with_header(data, offset, dtype, change):
    out = bytearray(data)
    view = np.frombuffer(out, dtype, 1, offset)
    view[0] = change(view[0])
    return bytes(out)


# Tags of another format: the version, the byte order, a size.
OTHER_FORMATS = {
    "another version": lambda data: with_header(data, 8, np.uint32, lambda v: v + 1),
    "the other byte order": lambda data: with_header(data, 12, np.uint32,
                                                     lambda v: v.byteswap()),
    "another size of a cell": lambda data: with_header(data, 21, np.uint8, lambda v: v * 2),
}


@pytest.mark.parametrize("name", OTHER_FORMATS)
def test_a_pickle_of_another_format_is_indexed_again(name):
    mesh = make("masked")
    other = OTHER_FORMATS[name](mesh._index.to_bytes())
    assert _core.MeshIndex.from_bytes(mesh.points, _mesh._indexed(mesh.triangles, mesh.mask),
                                      other) is None
    loaded = pickle.loads(pickle.dumps(
        _Pickled(_mesh._loaded, (mesh.points, mesh.triangles, mesh.mask, other))))
    assert loaded._index.stats() == mesh._index.stats()
    assert_same_answers(loaded, mesh)


def test_hand_made_arrays_go_through_the_constructors_checks():
    mesh = make("delaunay, proven apart")
    data = mesh._index.to_bytes()
    as_lists = pickle.dumps(_Pickled(_mesh._loaded, (mesh.points.tolist(),
                                                     mesh.triangles.tolist(), None, data)))
    assert_same_answers(pickle.loads(as_lists), mesh)
    bad = mesh.triangles.astype(np.int32)
    bad[3, 1] = len(mesh.points)
    with pytest.raises(ValueError, match="triangle 3 has vertex indices"):
        pickle.loads(pickle.dumps(_Pickled(_mesh._loaded, (mesh.points, bad, None, data))))


# --- damaged bytes ----------------------------------------------------------------------
# The mesh the damage is done to: proven apart (so with neighbours), with
# unusable triangles at its end (collinear, and one with a NaN vertex).
def damage_base():
    points, triangles = delaunay_mesh()
    v = len(points)
    extra = [[np.nan, 0.0], [10.0, 10.0], [11.0, 11.0], [12.0, 12.0]]
    degenerate = [(v, v + 1, v + 2), (v + 1, v + 2, v + 3)]  # a NaN vertex; collinear
    mesh = tessarinth.TriangleMesh(np.vstack([points, extra]), np.vstack([triangles, degenerate]))
    assert mesh._index.stats()["apart"] == 1
    return mesh


def damaged(mesh, change):
    """The mesh's stored index with change(data, fields, places, mesh) made to it."""
    data = bytearray(mesh._index.to_bytes())
    fields, places = stored_fields(data)
    change(data, fields, places, mesh)
    return bytes(data)


def field(data, fields, name, dtype, index=0):
    offset, count, size = fields[name]
    return np.frombuffer(data, dtype, count * size // np.dtype(dtype).itemsize, offset)


def set_in(name, dtype, value, index=0):
    def change(data, fields, places, mesh):
        target = field(data, fields, name, dtype)
        target[index] = value(target, mesh) if callable(value) else value
    return change


def set_table(name, column, value):
    def change(data, fields, places, mesh):
        entry = np.frombuffer(data, np.uint64, 3, places[name] + 16)
        entry[column] = value(entry[column], len(data))
    return change


def rename(name, new):
    def change(data, fields, places, mesh):
        data[places[name]:places[name] + 16] = new.encode().ljust(16, b"\0")
    return change


def cells(column, index, value):
    """A change to a cell's first triangle (column 0) or rest (column 1)."""
    def change(data, fields, places, mesh):
        view = field(data, fields, "cells", np.uint32).reshape(-1, 2)
        view[index, column] = value(view, mesh) if callable(value) else value
    return change


T = lambda view, mesh: len(mesh.triangles)  # noqa: E731 (a count, as a value)

DAMAGE = {
    "wrong magic": (lambda d, f, p, m: d.__setitem__(0, ord("X")), "not a mesh index"),
    "a length that is not the bytes'": (
        lambda d, f, p, m: d.extend(b"\0" * 8), "length or table"),
    "too many fields": (lambda d, f, p, m: np.frombuffer(d, np.uint32, 1, 24).__setitem__(0, 999),
                        "length or table"),
    "a field past the end": (set_table("entries", 0, lambda v, n: n), "outside the bytes"),
    "a field too long": (set_table("entries", 1, lambda v, n: v + 10**6), "outside the bytes"),
    "an element of another size": (set_table("cells", 2, lambda v, n: 4), "wrong size"),
    "a field missing": (rename("bounds", "sounds"), "missing"),
    "a field twice": (rename("references", "vertices"), "appears twice"),
    "a scalar of two values": (set_table("usable", 1, lambda v, n: 2), "not one value"),
    "another mesh's counts": (set_in("vertices", np.int64, lambda v, m: v[0] + 1),
                              "other points or triangles"),
    "a proof neither true nor false": (set_in("apart", np.int64, 2), "neither true nor false"),
    "more usable triangles than bounds": (set_in("usable", np.int64, lambda v, m: v[0] - 1),
                                          "count of usable"),
    "too few bounds": (set_table("bounds", 1, lambda v, n: v - 1), "wrong length"),
    "too few neighbours": (set_table("neighbors", 1, lambda v, n: v - 3), "wrong length"),
    "a bound on a triangle with a NaN vertex": (set_in("bounds", np.float32, 1.0, index=-2),
                                                "non-finite vertex"),
    "a box with NaN": (set_in("box", np.float64, np.nan, index=1), "finite rectangle"),
    "an upside-down box": (set_in("box", np.float64, lambda v, m: v[0] - 1, index=1),
                           "finite rectangle"),
    "an axis scale of zero": (set_in("x.scale", np.float64, 0.0), "outside its cells"),
    "a negative cell width": (set_in("y.per_cell", np.float64, lambda v, m: -v[0]),
                              "outside its cells"),
    "an axis that starts past the box": (set_in("x.low", np.float64, lambda v, m: v[0] + 1.0),
                                         "outside its cells"),
    "an axis of no cells": (set_in("y.cells", np.int64, 0), "outside its cells"),
    "an axis of more cells than stored": (set_in("x.cells", np.int64, lambda v, m: v[0] + 1),
                                          "do not match its axes"),
    "an axis of 2^40 cells": (set_in("x.cells", np.int64, 2**40), "too many cells"),
    "a first triangle past the last": (cells(0, 3, T), "first triangle"),
    "an unusable first triangle": (cells(0, 3, lambda v, m: len(m.triangles) - 1),
                                   "first triangle"),
    "a first triangle in the record past the grid": (cells(0, -2, 0), "first triangle"),
    "rests out of order": (cells(1, 5, lambda v, m: v[6, 1] + 1), "out of order"),
    "rests past the entries": (cells(1, -1, lambda v, m: v[-1, 1] + 1), "do not end"),
    "an entry past the last triangle": (set_in("entries", np.uint32, T), "entry"),
    "an unusable entry": (set_in("entries", np.uint32, lambda v, m: len(m.triangles) - 1),
                          "entry"),
    "a neighbour past the last triangle": (set_in("neighbors", np.int32, T, index=4),
                                           "neighbour"),
    "a neighbour below -1": (set_in("neighbors", np.int32, -2, index=7), "neighbour"),
}


@pytest.mark.parametrize("name", DAMAGE)
def test_damaged_bytes_are_refused_by_what_is_wrong(name):
    mesh = damage_base()
    change, message = DAMAGE[name]
    data = damaged(mesh, change)
    with pytest.raises(ValueError, match=message):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, data)
    with pytest.raises(ValueError, match=message):
        pickle.loads(pickle.dumps(_Pickled(_mesh._loaded, (mesh.points, mesh.triangles, None,
                                                           data))))


# A mesh whose cells are split (index.h: Child, two axes and a base, nine
# 8-byte words each): damage to its children and sorting grid.
def child(word, value):
    def change(data, fields, places, mesh):
        view = field(data, fields, "children", np.int64).reshape(-1, 9)
        view[0, word] = value(view, mesh) if callable(value) else value
    return change


def marked(value):
    """A split cell's mark (kChildMark | child) changed."""
    def change(data, fields, places, mesh):
        view = field(data, fields, "cells", np.uint32).reshape(-1, 2)
        split = np.flatnonzero((view[:, 0] >= 2**31) & (view[:, 0] != 2**32 - 1))
        view[split[0], 0] = value(view, split[0])
    return change


CHILD_DAMAGE = {
    "a child before its parent": (child(8, 0), "child"),
    "a child past the cells": (child(8, lambda v, m: 2**40), "child"),
    "a child of no cells": (child(3, 0), "child"),
    "a child of 2^40 cells": (child(7, 2**40), "child"),
    "a mark of a child past the last": (marked(lambda v, c: 2**31 + 10**6), "child"),
    "a mark in the record past the grid": (
        lambda d, f, p, m: field(d, f, "cells", np.uint32).reshape(-1, 2).__setitem__(
            (int(field(d, f, "x.cells", np.int64)[0] * field(d, f, "y.cells", np.int64)[0]), 0),
            2**31), "child"),
    "a sorting grid of 2^17 cells": (set_in("sort_x.cells", np.int64, 2**17), "sorting grid"),
    "a sorting grid of no cells": (set_in("sort_y.cells", np.int64, 0), "sorting grid"),
}


@pytest.mark.parametrize("name", CHILD_DAMAGE)
def test_damaged_children_are_refused(name):
    mesh = tessarinth.TriangleMesh(*far_vertex_mesh())
    assert mesh._index.stats()["children"] > 0
    change, message = CHILD_DAMAGE[name]
    data = damaged(mesh, change)
    with pytest.raises(ValueError, match=message):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, data)


@pytest.mark.parametrize("keep", [0, 39, 40, 100, -1])
def test_truncated_bytes_are_refused(keep):
    mesh = damage_base()
    data = mesh._index.to_bytes()
    with pytest.raises(ValueError, match="too short|length or table"):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, data[:keep])


def test_the_bytes_of_another_mesh_are_refused():
    mesh = damage_base()
    other = make("delaunay, proven apart")
    with pytest.raises(ValueError, match="other points or triangles"):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, other._index.to_bytes())


@pytest.mark.parametrize(("data", "error"), [
    ("text", TypeError), (bytearray(b"x" * 64), TypeError),
    (np.zeros(64, np.int32), TypeError), (np.zeros((8, 8), np.uint8)[:, ::2], TypeError),
])
def test_from_bytes_takes_bytes_or_a_uint8_array(data, error):
    mesh = damage_base()
    with pytest.raises(error, match="data must be bytes"):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, data)


def test_bad_arrays_given_with_the_bytes_are_refused_as_a_build_refuses_them():
    mesh = damage_base()
    data = mesh._index.to_bytes()
    bad = mesh.triangles.copy()
    bad[7, 2] = -1
    with pytest.raises(ValueError, match="triangle 7 has an index outside the points"):
        _core.MeshIndex.from_bytes(mesh.points, bad, data)
    with pytest.raises(TypeError, match="triangles must be a C-contiguous int64"):
        _core.MeshIndex.from_bytes(mesh.points, mesh.triangles.astype(np.int32), data)


def test_damage_within_range_gives_some_answer():
    """Cells that list other triangles, and a first triangle moved, stay
    within range: the index loads and answers, for any point."""
    mesh = damage_base()
    data = bytearray(mesh._index.to_bytes())
    fields, _ = stored_fields(data)
    view = field(data, fields, "cells", np.uint32).reshape(-1, 2)
    usable = view[:-2, 0][view[:-2, 0] != 0xFFFFFFFF]
    view[:-2, 0][view[:-2, 0] != 0xFFFFFFFF] = np.roll(usable, 1)
    field(data, fields, "entries", np.uint32)[:] = usable[0]
    loaded = _core.MeshIndex.from_bytes(mesh.points, mesh.triangles, bytes(data))
    query = np.concatenate([queries(mesh), raster(-3, 5, 0.05)])
    found = loaded.locate(query)
    assert ((found >= -1) & (found < len(mesh.triangles))).all()
    assert loaded.interpolate(query, np.ones(len(mesh.points))).shape == (len(query),)
