"""The one way the benchmarks reach the package's private hooks and bare ufuncs.

The instruction-set switch, the routes' counters and the fan thresholds are
private hooks of the extension: one module, `tessarinth._core`, holding the
ufuncs, the mesh index and one set of hooks; or, in builds before it, two
modules, `tessarinth._ufuncs` (the ufuncs and the loops' hooks) and
`tessarinth._mesh_c` (the mesh index and its own instruction-set hooks).
Every benchmark goes through the functions below, which take whichever
layout the installed package has, so that the same scripts measure an old
build and a new one (bench/compare.py runs them on both).

Each module is imported on first use: a script that cannot import
`tessarinth` can still say so in its own words.
"""

import functools
import importlib


def _module(name):
    try:
        return importlib.import_module(f"tessarinth.{name}")
    except ImportError:
        return None


@functools.lru_cache(maxsize=None)
def _core():
    return _module("_core")


@functools.lru_cache(maxsize=None)
def ufuncs():
    """The module of the bare ufuncs (`point_in_polygon_convex`,
    `point_in_polygon_convex_exact`, `half_plane_distance`, ...) and of the
    loops' hooks.  Raises ImportError when the package has neither layout."""
    found = _core() or _module("_ufuncs")
    if found is None:
        raise ImportError("tessarinth has neither _core nor _ufuncs")
    return found


@functools.lru_cache(maxsize=None)
def _mesh():
    """The module of the mesh index's hooks; None when it has no hooks of its
    own (one module for all) or no mesh."""
    return None if _core() is not None else _module("_mesh_c")


def layout():
    """Which modules the hooks came from, for a run's record."""
    return "tessarinth._core" if _core() is not None else "tessarinth._ufuncs, tessarinth._mesh_c"


def available_isas():
    """The instruction sets whose loops this build has and this CPU runs, narrowest first."""
    return tuple(ufuncs()._available_isas())


def current_isa():
    """The instruction set the loops run now."""
    return ufuncs()._current_isa()


def set_isa(name):
    """Run the loops on instruction set `name` from now on; the previous one.
    With two modules the mesh's queries follow, on their widest set up to
    `name` (they have no AVX-512 build), as the one switch of a single
    module moves both."""
    previous = ufuncs()._set_isa(name)
    mesh = _mesh()
    if mesh is not None:
        order = available_isas()
        fitting = [isa for isa in order[:order.index(name) + 1] if isa in mesh._available_isas()]
        if fitting:
            mesh._set_isa(fitting[-1])
    return previous


def mesh_isa():
    """The instruction set of the mesh's queries (with one module: the one
    choice, of which the queries take their widest build up to it: AVX2's
    under avx512, the mesh having no AVX-512 build)."""
    mesh = _mesh()
    if mesh is not None:
        return mesh._current_isa()
    isa = current_isa()
    return "avx2" if isa == "avx512" else isa


def index_stats(mesh):
    """What the index of a `tessarinth.TriangleMesh` holds (its "bytes", ...)."""
    return mesh._index.stats()


def default_counters():
    """The default mode's route counters (fan_points, scan_points, prepared), since the start."""
    return dict(ufuncs()._default_counters())


def exact_counters():
    """The exact mode's counters (filtered, fallbacks, ...), since the start."""
    return dict(ufuncs()._exact_counters())


def default_fan_vertices():
    """Above how many vertices the default mode takes the fan route (on this instruction set)."""
    return ufuncs()._default_fan_vertices()


def exact_fan_vertices():
    """Above how many vertices the exact mode takes its fan route."""
    return ufuncs()._exact_fan_vertices()
