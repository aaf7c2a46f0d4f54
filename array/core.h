// tessarinth._core: what its files share.  core.cpp is the module (its
// initialiser, the test hooks, the bindings' check of a kernel array),
// ufuncs.cpp adds the generalized ufuncs, mesh_binding.cpp the MeshIndex
// type, raster_binding.cpp the mesh's rasters and per-point weights,
// delaunay_binding.cpp the Delaunay triangulation.  This header is the one place that
// includes Python and NumPy for them, with the same settings in each file.
//
// NumPy's C API is a table of pointers that import_array() and
// import_umath() fill in at import.  One module of several files shares one
// table: each file names it (PY_ARRAY_UNIQUE_SYMBOL, PY_UFUNC_UNIQUE_SYMBOL),
// core.cpp defines it (TESSARINTH_CORE_DEFINES_NUMPY_API, before this
// header) and fills it in before the other two run, and the rest declare it.
// With hidden visibility the tables stay inside the module file, which
// exports PyInit__core alone.
//
// Built for the stable ABI (Py_LIMITED_API 0x03090000) against NumPy 2
// headers.
#ifndef TESSARINTH_ARRAY_CORE_H
#define TESSARINTH_ARRAY_CORE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL tessarinth_core_array_api
#define PY_UFUNC_UNIQUE_SYMBOL tessarinth_core_ufunc_api
#if !defined(TESSARINTH_CORE_DEFINES_NUMPY_API)
#define NO_IMPORT_ARRAY
#define NO_IMPORT_UFUNC
#endif
#include <numpy/arrayobject.h>
#include <numpy/dtype_api.h>
#include <numpy/ufuncobject.h>

#include <cstdint>

#include "base/exact_sign.h"
#include "base/stop.h"

struct GeomMesh;
struct GeomMeshBoundary;

namespace tessarinth {

// core.cpp: the stop (base/stop.h) that the long calls hand the kernel, so
// that Python's signal handlers run while they work: its poll takes the
// GIL, runs the handlers (PyErr_CheckSignals) and says stop when one
// raised, the exception then set for the call to return.  Null on any
// thread but the main one, where no handler runs: those calls (dask's
// workers, say) work exactly as without a stop.  Called with the GIL held.
const GeomStop *signal_stop();

// core.cpp: the check of an argument that the kernel reads in place, for
// the bindings' guards (each names the argument in its own message):
// whether obj is an ndarray of this type, C-contiguous, in the machine's
// byte order; and for such an array a new reference to it, or to an
// aligned copy of it when it is unaligned (NumPy makes one only as a view
// of a raw buffer), or null with MemoryError.
bool is_kernel_array(PyObject *obj, int type);
PyObject *aligned_reference(PyObject *obj);

// ufuncs.cpp: adds the six generalized ufuncs to the module; false with an
// exception set.
bool add_ufuncs(PyObject *module);

// mesh_binding.cpp: adds the type MeshIndex to the module; false with an
// exception set.
bool add_mesh_index(PyObject *module);

// delaunay_binding.cpp: adds the function _delaunay to the module; false
// with an exception set.
bool add_delaunay(PyObject *module);

// Totals over all calls of the containment loops (ufuncs.cpp), for the
// test hooks: the exact loops' routes and signs, and the default loops'
// routes.
struct ContainmentTotals {
    std::int64_t filtered;     // exact signs the filter decided
    std::int64_t fallbacks;    // exact signs computed exactly
    std::int64_t fan_points;   // points answered by the fan search
    std::int64_t scan_points;  // points that took a scan of every edge
    std::int64_t prepared;     // polygons prepared
};
ContainmentTotals exact_containment_totals();
ContainmentTotals default_containment_totals();

// The vertices above which the loops in use take the default test's fan
// route (the loops of each instruction set have their own).
std::int64_t default_fan_vertices();

// From how many points the loops in use write the results of one line or
// one triangle for packed points past the caches.
std::int64_t stream_points();

// The vertices above which the exact loops take their fan route (strictly
// convex polygons, after repeated and collinear vertices are dropped).
std::int64_t exact_fan_vertices();

// Totals over all queries of the mesh's orientation signs (mesh_binding.cpp).
struct MeshTotals {
    std::int64_t filtered;   // decided by the filter
    std::int64_t fallbacks;  // computed exactly
};
MeshTotals mesh_totals();

// mesh_binding.cpp, for raster_binding.cpp: the kernel's mesh of a
// MeshIndex, or null with a TypeError that names the argument; an array as
// the kernel reads it (a C-contiguous, aligned ndarray of this type in the
// machine's byte order: a new reference to it or to a copy), or null with a
// TypeError; and the addition of a call's signs to the totals.
const GeomMesh *mesh_of_index(PyObject *object, const char *what);
// The boundary of a MeshIndex's usable triangles that max_edge keeps (the
// mesh's own, built on first use and kept for the last max_edge): a new
// reference to what holds it, which keeps *boundary alive, or null with
// MemoryError.  index must have passed mesh_of_index.
PyObject *mesh_boundary_of_index(PyObject *index, double max_edge, GeomMeshBoundary **boundary);
PyObject *mesh_kernel_array(PyObject *object, int type, const char *what);
void add_mesh_counts(const GeomExactCounts &counts);

// raster_binding.cpp: adds the mesh's raster, weights, gradient and
// nearest-point queries (functions taking a MeshIndex) to the module;
// false with an exception set.
bool add_raster_functions(PyObject *module);

}  // namespace tessarinth

#endif  // TESSARINTH_ARRAY_CORE_H
