#!/usr/bin/env python3
"""Fuzz tessarinth.TriangleMesh.delaunay and the native _delaunay with points of any kind (atheris).

Each input becomes one set of points, built from the fuzzer's bytes: up to
forty awkward doubles a coordinate (NaN, infinities, subnormals, signed
zeros, huge values, small grid values nudged by ulps), repeated points and
points copied with one coordinate changed (collinear and cocircular runs),
of any dtype, shape or layout; given to the public classmethod, or to the
native function directly.

A call must either
- return the Delaunay triangulation that the integer oracle accepts
  (support/delaunay_oracle.py: the hull tiled, every distinct point a
  vertex by its lowest row, every interior edge locally Delaunay under the
  tie rule), with the points kept bit for bit; or
- raise TypeError or ValueError, and only when the points are not real
  numbers of shape (V, 2), have a NaN or infinite coordinate (the message
  names the first such row), or are fewer than three distinct points or all
  on one line (never SystemError, never a crash).
Anything else raises AssertionError, which atheris reports as a finding.

    python tests/fuzz/fuzz_delaunay.py -max_total_time=60 [corpus dir]

Crash inputs go to tests/fuzz/regressions/ as delaunay-*, which
tests/fuzz/test_fuzz_corpus.py replays with the seeds in corpus_delaunay/.
"""

import inspect
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402

import tessarinth  # noqa: E402
from fuzz.fuzz_mesh import POINT_DTYPES, as_layout, as_points, cast, consume_double  # noqa: E402
from support.bits import bit_pattern  # noqa: E402
from support import delaunay_oracle  # noqa: E402
from support.delaunay_oracle import check_delaunay, collinear  # noqa: E402
from tessarinth import _core  # noqa: E402

DOCUMENTED = (TypeError, ValueError)


def consume_points(fdp):
    count = fdp.ConsumeIntInRange(0, 40)
    values = []
    for k in range(count):
        how = fdp.ConsumeIntInRange(0, 7) if k else 7
        if how == 0:  # a copy
            values.append(values[fdp.ConsumeIntInRange(0, k - 1)])
        elif how in (1, 2):  # on a line through an earlier point, across either axis
            x, y = values[fdp.ConsumeIntInRange(0, k - 1)]
            values.append((x, consume_double(fdp)) if how == 1 else (consume_double(fdp), y))
        else:
            values.append((consume_double(fdp), consume_double(fdp)))
    return as_points(fdp, values, 11)


def refused_rightly(points, error):
    """Whether the error is one the documented rules give for these points."""
    array = np.asarray(points)
    if array.dtype.kind not in "biuf":
        return isinstance(error, TypeError)
    if array.ndim != 2 or array.shape[1:] != (2,):
        return isinstance(error, ValueError) and "shape" in str(error)
    with np.errstate(all="ignore"):
        converted = array.astype(np.float64)
    bad = np.flatnonzero(~np.isfinite(converted).all(axis=1))
    if len(bad):
        return isinstance(error, ValueError) and f"row {bad[0]} " in str(error)
    return isinstance(error, ValueError) and collinear(converted)


def one_input(data):
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    points = as_layout(fdp, cast(fdp, consume_points(fdp), POINT_DTYPES))
    native = fdp.ConsumeIntInRange(0, 3) == 0
    try:
        if native:
            triangles = _core._delaunay(points)
        else:
            mesh = tessarinth.TriangleMesh.delaunay(points)
            triangles = mesh.triangles
    except DOCUMENTED as error:
        if native and not (isinstance(points, np.ndarray) and points.dtype == np.float64
                           and points.flags.c_contiguous):
            assert isinstance(error, TypeError), error  # the native guard
            return
        assert refused_rightly(points, error), (error, points)
        return
    converted = np.asarray(points, dtype=np.float64)
    if not native:
        assert np.array_equal(bit_pattern(mesh.points), bit_pattern(converted))
    check_delaunay(converted, triangles)


def main():
    import atheris

    for name, value in list(globals().items()):
        if inspect.isfunction(value) and value.__module__ == __name__:
            globals()[name] = atheris.instrument_func(value)
    # The oracle's paths (hull runs, ties decided by which row) guide the
    # fuzzer towards sets that exercise them.
    for name, value in list(vars(delaunay_oracle).items()):
        if inspect.isfunction(value) and value.__module__ == delaunay_oracle.__name__:
            setattr(delaunay_oracle, name, atheris.instrument_func(value))
    globals()["check_delaunay"] = delaunay_oracle.check_delaunay
    globals()["collinear"] = delaunay_oracle.collinear
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
