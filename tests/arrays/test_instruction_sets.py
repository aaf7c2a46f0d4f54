"""Choosing the instruction set: one choice in the kernel, TESSARINTH_ISA at
import and what the CPU offers, which the ufuncs' loops and the mesh's
queries both run (every set gives the same bits: the isa fixture runs the
other tests on each set's loops, and the mesh_isa fixture runs each test of
tests/mesh/ on each set with mesh queries of its own).  The mesh has no
AVX-512 queries of its own: under avx512 it runs AVX2's."""

import os
import subprocess
import sys

import numpy as np
import pytest

import tessarinth
from support.bits import bit_pattern
from tessarinth import _core

KNOWN = ("baseline", "avx2", "avx512")  # narrowest first
AVAILABLE = _core._available_isas()


def isa_at_import(value):
    code = "from tessarinth import _core; print(_core._current_isa())"
    env = {k: v for k, v in os.environ.items() if k != "TESSARINTH_ISA"}
    if value is not None:
        env["TESSARINTH_ISA"] = value
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, env=env)
    return result.stdout.strip()


def test_available_sets_are_known_and_ordered():
    assert AVAILABLE[0] == "baseline"
    assert list(AVAILABLE) == [name for name in KNOWN if name in AVAILABLE]
    assert _core._current_isa() in AVAILABLE


@pytest.mark.parametrize("name", AVAILABLE)
def test_forced_set_is_used(name):
    assert isa_at_import(name) == name


@pytest.mark.parametrize("value", [None, "", "no-such-isa"] +
                         [name for name in KNOWN if name not in AVAILABLE])
def test_otherwise_the_widest(value):
    # Unset, empty, unknown, or a set this machine cannot run: the widest it can.
    assert isa_at_import(value) == AVAILABLE[-1]


@pytest.mark.parametrize("name", KNOWN)
def test_set_isa_refuses_what_is_not_here(name):
    if name in AVAILABLE:
        previous = _core._set_isa(name)
        try:
            assert _core._current_isa() == name
        finally:
            _core._set_isa(previous)
    else:
        with pytest.raises(ValueError, match="not available"):
            _core._set_isa(name)


def fan_mesh(count=40):
    """A fan of thin triangles round a vertex, and queries on and beside
    every spoke: the orientation filter's exact fallback runs often."""
    angles = np.arange(count) * 2 * np.pi / count
    rim = np.stack([np.cos(angles), np.sin(angles)], axis=1) * 3 + [0.1, -0.2]
    points = np.vstack([[[0.1, -0.2]], rim])
    triangles = [[0, 1 + i, 1 + (i + 1) % count] for i in range(count)]
    t = np.linspace(0, 1, 57)[:, None, None]
    on_spokes = (points[0] + t * (rim - points[0])).reshape(-1, 2)
    rng = np.random.default_rng(5)
    query = np.vstack([on_spokes, np.nextafter(on_spokes, 9), rng.uniform(-4, 4, (3000, 2))])
    heights = rng.normal(size=(len(points), 3))
    return tessarinth.TriangleMesh(points, triangles), query, heights


def test_one_choice_runs_the_loops_and_the_mesh():
    # _set_isa switches the one choice: what _current_isa reports, the loops'
    # fan threshold (which is each set's own) and the mesh's queries, whose
    # answers are the same bits on every set.
    mesh, query, heights = fan_mesh()
    polygon = np.stack([np.cos(np.arange(200) * np.pi / 100),
                        np.sin(np.arange(200) * np.pi / 100)], axis=1)
    previous = _core._current_isa()
    results, thresholds = {}, {}
    try:
        for name in AVAILABLE:
            assert _core._set_isa(name) in AVAILABLE
            assert _core._current_isa() == name
            thresholds[name] = _core._default_fan_vertices()
            results[name] = (mesh.locate(query), bit_pattern(mesh.interpolate(query, heights)),
                             tessarinth.point_in_polygon_convex(query, polygon))
    finally:
        _core._set_isa(previous)
    assert _core._current_isa() == previous
    first = results["baseline"]
    assert (first[0] >= 0).sum() > 1000 and (first[0] == -1).sum() > 100  # found and not
    for name, (found, heights_bits, inside) in results.items():
        assert np.array_equal(found, first[0]), name
        assert np.array_equal(heights_bits, first[1]), name
        assert np.array_equal(inside, first[2]), name
    if "avx512" in AVAILABLE:
        # The AVX-512 loops take the fan route from fewer vertices than the
        # baseline's: the loops follow the choice too.
        assert thresholds["avx512"] != thresholds["baseline"]


def test_the_environment_sets_the_one_choice_for_both():
    # A fresh Python with TESSARINTH_ISA=baseline: the ufuncs' loops and the
    # mesh's queries both run the baseline's (one choice, read once).
    code = ("import tessarinth; from tessarinth import _core; "
            "tessarinth.TriangleMesh([[0, 0], [1, 0], [0, 1]], [[0, 1, 2]]).locate([[0.2, 0.2]]); "
            "tessarinth.point_in_polygon_convex([0, 0], [[0, 0], [1, 0], [0, 1]]); "
            "print(_core._current_isa(), _core._default_fan_vertices())")
    env = {k: v for k, v in os.environ.items() if k != "TESSARINTH_ISA"}
    env["TESSARINTH_ISA"] = "baseline"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, env=env)
    previous = _core._set_isa("baseline")
    try:
        baseline_threshold = _core._default_fan_vertices()
    finally:
        _core._set_isa(previous)
    assert result.stdout.split() == ["baseline", str(baseline_threshold)]
