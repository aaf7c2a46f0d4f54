// tessarinth._core._delaunay: the kernel's Delaunay triangulation
// (kernel/delaunay/triangulate.h), for TriangleMesh.delaunay
// (tessarinth/_mesh.py).
//
// TriangleMesh.delaunay checks the shape and dtype and converts the points;
// this function takes a C-contiguous float64 array (V, 2) in the machine's
// byte order (anything else gets a short TypeError or ValueError, the guard
// of a direct call) and gives the triangles, int64 (T, 3).  Its ValueErrors
// for the points themselves (a non-finite row, too few distinct points, all
// on one line) are the user's messages.
//
// The build runs with the GIL released.  Every few thousand insertions it
// takes the GIL back for a moment to run the signal handlers
// (PyErr_CheckSignals): a KeyboardInterrupt, or any exception a handler
// raises, stops the build, frees what it took, and is raised here.
#include "core.h"

#include <cstdint>

#include "delaunay/triangulate.h"

namespace {

struct Interrupt {
    PyThreadState *state;
};

bool poll_signals(void *context) {
    Interrupt *interrupt = static_cast<Interrupt *>(context);
    PyEval_RestoreThread(interrupt->state);
    const int raised = PyErr_CheckSignals();
    interrupt->state = PyEval_SaveThread();
    return raised != 0;
}

PyObject *counts_dict(const GeomDelaunayCounts &c) {
    return Py_BuildValue("{sLsLsLsLsLsL}", "orientations",
                         static_cast<long long>(c.orientations), "orientation_fallbacks",
                         static_cast<long long>(c.orientation_fallbacks), "incircles",
                         static_cast<long long>(c.incircles), "incircle_fallbacks",
                         static_cast<long long>(c.incircle_fallbacks), "incircle_ties",
                         static_cast<long long>(c.incircle_ties), "duplicates",
                         static_cast<long long>(c.duplicates));
}

// _delaunay(points, counts=False) -> triangles, or (triangles, counts).
PyObject *delaunay(PyObject *, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"points", "counts", nullptr};
    PyObject *points_in;
    int want_counts = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|p:_delaunay", const_cast<char **>(keywords),
                                     &points_in, &want_counts)) {
        return nullptr;
    }
    if (!PyArray_Check(points_in)) {
        PyErr_SetString(PyExc_TypeError, "_delaunay: points must be a float64 array");
        return nullptr;
    }
    if (!tessarinth::is_kernel_array(points_in, NPY_DOUBLE)) {
        PyErr_SetString(PyExc_TypeError,
                        "_delaunay: points must be a C-contiguous float64 array");
        return nullptr;
    }
    PyArrayObject *given = reinterpret_cast<PyArrayObject *>(points_in);
    if (PyArray_NDIM(given) != 2 || PyArray_DIM(given, 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "_delaunay: points must have shape (V, 2)");
        return nullptr;
    }
    PyObject *held = tessarinth::aligned_reference(points_in);  // an unaligned one copied
    if (held == nullptr) {
        return nullptr;
    }
    PyArrayObject *points = reinterpret_cast<PyArrayObject *>(held);
    const std::int64_t n = PyArray_DIM(points, 0);
    const double *xy = static_cast<const double *>(PyArray_DATA(points));
    int status = kGeomDelaunayOk;
    std::int64_t bad_row = -1;
    Interrupt interrupt{PyEval_SaveThread()};
    const GeomStop stop{poll_signals, &interrupt, 0};  // polled every few thousand insertions
    GeomDelaunay *triangulation = geom_delaunay_build(xy, n, &stop, &status, &bad_row);
    PyEval_RestoreThread(interrupt.state);
    Py_DECREF(held);
    if (triangulation == nullptr) {
        switch (status) {
        case kGeomDelaunayNotFinite:
            PyErr_Format(PyExc_ValueError,
                         "points row %lld has a NaN or infinite coordinate: a Delaunay "
                         "triangulation needs finite points",
                         static_cast<long long>(bad_row));
            break;
        case kGeomDelaunayTooFew:
            PyErr_SetString(PyExc_ValueError,
                            "a Delaunay triangulation needs at least three distinct points, "
                            "got fewer");
            break;
        case kGeomDelaunayCollinear:
            PyErr_SetString(PyExc_ValueError,
                            "all the distinct points lie on one line: they have no "
                            "triangulation");
            break;
        case kGeomDelaunayTooLarge:
            PyErr_Format(PyExc_ValueError,
                         "a Delaunay triangulation takes at most %lld points",
                         static_cast<long long>(kGeomDelaunayMaxPoints));
            break;
        case kGeomDelaunayStopped:
            break;  // the signal handler's exception is set
        default:
            PyErr_NoMemory();
        }
        return nullptr;
    }
    npy_intp dims[2] = {static_cast<npy_intp>(geom_delaunay_count(triangulation)), 3};
    PyObject *out = PyArray_SimpleNew(2, dims, NPY_INT64);
    if (out == nullptr) {
        geom_delaunay_free(triangulation);
        return nullptr;
    }
    std::int64_t *triangles =
        static_cast<std::int64_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out)));
    Py_BEGIN_ALLOW_THREADS
    geom_delaunay_write(triangulation, triangles);
    Py_END_ALLOW_THREADS
    const GeomDelaunayCounts counts = geom_delaunay_counts(triangulation);
    geom_delaunay_free(triangulation);
    if (!want_counts) {
        return out;
    }
    PyObject *dict = counts_dict(counts);
    if (dict == nullptr) {
        Py_DECREF(out);
        return nullptr;
    }
    return Py_BuildValue("(NN)", out, dict);
}

PyMethodDef delaunay_methods[] = {
    {"_delaunay", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(delaunay)),
     METH_VARARGS | METH_KEYWORDS,
     "_delaunay(points, counts=False)\n--\n\nThe Delaunay triangulation of float64 points (V, 2) "
     "as int64 triangles (T, 3)\n(use TriangleMesh.delaunay); with counts, also a dict of what "
     "its predicates did."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace tessarinth {

bool add_delaunay(PyObject *module) {
    return PyModule_AddFunctions(module, delaunay_methods) == 0;
}

}  // namespace tessarinth
