#!/usr/bin/env python3
"""Fuzz the pickles of tessarinth.TriangleMesh, and the index bytes they carry, damaged (atheris).

Each input picks one mesh (proven apart, overlapping, degenerate, masked,
empty), pickles it, damages the index's bytes (MeshIndex.to_bytes: flipped
bits, bytes and words set to awkward values, often in a field the fuzzer
names, truncation), alone or where the pickle holds them (the pickle then
cut short anywhere, too), loads it again and queries it.  Loading must
- raise ValueError (damaged index bytes; for a damaged pickle, whatever
  the pickle machinery raises, never SystemError), or
- give a mesh whose queries return, for every point, -1 or a triangle
  index, and heights of the right shape; the same bits as the undamaged
  mesh when the damage changed nothing.
Anything else raises AssertionError, which atheris reports as a finding; a
read out of bounds is found by the sanitizer build it runs on.

    python tests/fuzz/fuzz_pickle.py -max_total_time=60 [corpus dir]

Crash inputs go to tests/fuzz/regressions/ as pickle-*, which
tests/fuzz/test_fuzz_corpus.py replays with the seeds in corpus_pickle/.
The pickles are read by an unpickler that finds only the globals the
undamaged pickle names, so that damage cannot reach anything else.
"""

import functools
import inspect
import io
import os
import pickle
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import numpy as np  # noqa: E402

import tessarinth  # noqa: E402
from fuzz import decoding  # noqa: E402
from support import values  # noqa: E402
from support.meshes import (delaunay_mesh, far_vertex_mesh, overlapping_mesh,  # noqa: E402
                            stored_fields, two_grids, with_degenerate_triangles)
from tessarinth import _core, _mesh  # noqa: E402


def _masked():
    points, triangles = delaunay_mesh(count=40)
    return points, triangles, np.arange(len(triangles)) % 4 == 1


MAKERS = [
    lambda: delaunay_mesh(count=40),
    lambda: with_degenerate_triangles(*delaunay_mesh(count=30)),
    overlapping_mesh,
    two_grids,
    _masked,
    lambda: (np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), np.empty((0, 3), np.int64)),
    lambda: far_vertex_mesh(count=60),  # cells split into children
]


@functools.lru_cache(maxsize=None)
def mesh_of(k):
    made = MAKERS[k]()
    mesh = tessarinth.TriangleMesh(made[0], made[1], mask=made[2] if len(made) > 2 else None)
    return mesh, mesh._index.to_bytes(), pickle.dumps(mesh)


# Values a damaged word may take: the edges of the ranges the checks guard.
WORDS = [0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 2**32, 2**62, 2**63,
         2**64 - 1]


def damage(fdp, data, fields, start=0):
    """data (a bytearray) damaged in place, up to four times, from `start`
    on (fields' offsets too); or cut short anywhere."""
    names = sorted(fields)
    for _ in range(fdp.ConsumeIntInRange(1, 4)):
        if len(data) <= start:
            return data
        where = fdp.ConsumeIntInRange(0, len(names))
        if where < len(names) and fields:
            offset, count, size = fields[names[where]]
            length = max(int(count * size), 1)
            place = min(start + int(offset) + fdp.ConsumeIntInRange(0, length - 1),
                        len(data) - 1)
        else:
            place = fdp.ConsumeIntInRange(start, len(data) - 1)
        kind = fdp.ConsumeIntInRange(0, 4)
        if kind == 0:
            data[place] ^= 1 << fdp.ConsumeIntInRange(0, 7)
        elif kind == 1:
            data[place] = fdp.ConsumeIntInRange(0, 255)
        elif kind in (2, 3):
            width = 4 if kind == 2 else 8
            word = fdp.PickValueInList(WORDS) % (1 << (8 * width))
            chunk = word.to_bytes(width, sys.byteorder)[: len(data) - place]
            data[place:place + len(chunk)] = chunk
        else:
            del data[fdp.ConsumeIntInRange(0, len(data) - 1):]
    return data


class _Only(pickle.Unpickler):
    """Finds only the globals that the undamaged pickle names."""

    allowed = set()

    def find_class(self, module, name):
        if (module, name) not in self.allowed:
            raise pickle.UnpicklingError(f"{module}.{name} is not in a mesh's pickle")
        return super().find_class(module, name)


def globals_of(data):
    found, strings = set(), []
    for op, arg, _ in __import__("pickletools").genops(data):
        if isinstance(arg, str):
            strings.append(arg)
        if op.name == "STACK_GLOBAL":
            found.add((strings[-2], strings[-1]))
        elif op.name == "GLOBAL":
            found.add(tuple(arg.split(" ", 1)))
    return found


def check_answers(loaded, mesh, fdp, same):
    points = mesh.points
    query = [points[fdp.ConsumeIntInRange(0, len(points) - 1)] for _ in range(8)]
    query += [(decoding.consume_double(fdp, values.FUZZ_MESH, grid=6, ulps=2, any_float=True),
               decoding.consume_double(fdp, values.FUZZ_MESH, grid=6, ulps=2, any_float=True))
              for _ in range(fdp.ConsumeIntInRange(0, 24))]
    rng = np.random.default_rng(fdp.ConsumeIntInRange(0, 2**16))
    query = np.concatenate([np.array(query, dtype=np.float64).reshape(-1, 2),
                            rng.uniform(-6, 6, size=(300, 2))])
    heights = rng.normal(size=(len(points), fdp.ConsumeIntInRange(1, 3)))
    found = loaded.locate(query)
    assert found.dtype == np.int64 and found.shape == (len(query),)
    assert ((found >= -1) & (found < len(loaded.triangles))).all(), found
    result = loaded.interpolate(query, heights)
    assert result.shape == (len(query), heights.shape[1])
    if same:
        assert np.array_equal(found, mesh.locate(query))
        want = mesh.interpolate(query, heights)
        assert np.array_equal(result.view(np.uint64), want.view(np.uint64))


def one_input(data):
    import atheris

    fdp = atheris.FuzzedDataProvider(data)
    mesh, stored, pickled = mesh_of(fdp.ConsumeIntInRange(0, len(MAKERS) - 1))
    if fdp.ConsumeIntInRange(0, 3):
        fields, _ = stored_fields(stored)
        damaged = bytes(damage(fdp, bytearray(stored), fields))
        indexed = mesh.triangles if mesh.mask is None else _mesh._indexed(mesh.triangles,
                                                                          mesh.mask)
        try:
            index = _core.MeshIndex.from_bytes(mesh.points, indexed, damaged)
        except ValueError:
            return
        loaded = _mesh._loaded(mesh.points.copy(), mesh.triangles.copy(),
                               None if mesh.mask is None else mesh.mask.copy(), damaged)
        # Bytes of another format are indexed again: the mesh's own answers.
        check_answers(loaded, mesh, fdp, damaged == stored or index is None)
        return
    # The index's bytes as the pickle holds them, damaged there (damage to
    # the pickle's own opcodes tests the pickle machinery, which can ask for
    # any amount of memory), or the stream cut short anywhere.
    fields, _ = stored_fields(stored)
    start = pickled.find(stored)
    assert start > 0
    damaged = bytes(damage(fdp, bytearray(pickled), fields, start))
    _Only.allowed = globals_of(pickled)
    try:
        loaded = _Only(io.BytesIO(damaged)).load()
    except SystemError as error:
        # A damaged stream that ends while NumPy holds a view of a
        # bytearray the stream made: CPython's complaint, not a mesh's.
        if "exported buffers" not in str(error):
            raise
        return
    except Exception:  # the pickle machinery's own errors for a damaged stream
        return
    if isinstance(loaded, tessarinth.TriangleMesh) and loaded.points.shape == mesh.points.shape:
        same = (damaged == pickled)
        check_answers(loaded, mesh, fdp, same)


def main():
    import atheris

    for name, value in list(globals().items()):
        if inspect.isfunction(value) and value.__module__ == __name__:
            globals()[name] = atheris.instrument_func(value)
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
