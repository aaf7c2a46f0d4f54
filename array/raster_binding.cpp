// The mesh's rasters and per-point answers beside the height
// (kernel/raster/raster.h, and kernel/mesh/weights.cpp for the weights), as functions of
// tessarinth._core that take a MeshIndex, for tessarinth.TriangleMesh's
// rasterize, barycentric, gradient and interpolate(outside="nearest"):
//
//   _mesh_rasterize(index, x, y, heights, max_edge, nearest, workers)
//   _mesh_barycentric(index, query, nearest) -> (index, weights)
//   _mesh_gradient(index, query, heights, nearest)
//   _mesh_interpolate_nearest(index, query, heights)
//   _check_axis(values, name)   (a raster's whole axis, for the lazy tiles)
//
// As for MeshIndex (mesh_binding.cpp), the Python layer checks the user's
// input and names what is wrong with it; these take C-contiguous float64
// arrays and keep short guards for anything else.  The axes' order and
// finiteness are the kernel's to find (geom_raster_axis); their errors name
// the axis and the first value that breaks it.  The kernel runs with the
// GIL released; the floating-point flags it raises are cleared, as for
// interpolate, since its results are the contract.
#include "core.h"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mesh/mesh.h"
#include "raster/raster.h"

namespace {

// An owned reference, released on every path but the one that returns it.
struct Ref {
    PyObject *object = nullptr;
    explicit Ref(PyObject *o = nullptr) : object(o) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref() { Py_XDECREF(object); }
    PyArrayObject *array() const { return reinterpret_cast<PyArrayObject *>(object); }
    PyObject *release() {
        PyObject *o = object;
        object = nullptr;
        return o;
    }
};

// The boundary a call takes (the mesh's own, mesh_boundary_of_index): the
// reference that keeps it alive until the call returns.
struct HeldBoundary {
    GeomMeshBoundary *boundary = nullptr;
    Ref holder;
};

std::int64_t vertices_of(const GeomMesh *mesh) {
    GeomMeshStats stats;
    geom_mesh_stats(mesh, &stats);
    return stats.vertices;
}

// heights as the kernel reads them, (V,) or (V, k): its k, or -1 with an
// exception set.
std::int64_t fields_of(PyObject *in, const GeomMesh *mesh, Ref &held) {
    held.object = tessarinth::mesh_kernel_array(in, NPY_DOUBLE, "heights");
    if (held.object == nullptr) {
        return -1;
    }
    const int nd = PyArray_NDIM(held.array());
    if (!(nd == 1 || nd == 2) || PyArray_DIM(held.array(), 0) != vertices_of(mesh)) {
        PyErr_SetString(PyExc_ValueError, "heights must have shape (V,) or (V, k)");
        return -1;
    }
    return nd == 2 ? PyArray_DIM(held.array(), 1) : 1;
}

// The query, (..., 2): its number of points, or -1 with an exception set.
std::int64_t points_of(PyObject *in, Ref &held) {
    held.object = tessarinth::mesh_kernel_array(in, NPY_DOUBLE, "query");
    if (held.object == nullptr) {
        return -1;
    }
    const int nd = PyArray_NDIM(held.array());
    if (nd == 0 || PyArray_DIM(held.array(), nd - 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "query must have shape (..., 2)");
        return -1;
    }
    return static_cast<std::int64_t>(PyArray_SIZE(held.array()) / 2);
}

// An axis of pixel centres, 1-D and accepted by geom_raster_axis: its
// length, or -1 with a ValueError that names the first value that breaks it.
std::int64_t axis_of(PyObject *in, const char *name, Ref &held) {
    held.object = tessarinth::mesh_kernel_array(in, NPY_DOUBLE, name);
    if (held.object == nullptr) {
        return -1;
    }
    if (PyArray_NDIM(held.array()) != 1) {
        PyErr_Format(PyExc_ValueError, "%s must be 1-D, got %d dimensions", name,
                     PyArray_NDIM(held.array()));
        return -1;
    }
    const std::int64_t n = PyArray_DIM(held.array(), 0);
    const double *v = static_cast<const double *>(PyArray_DATA(held.array()));
    std::int64_t bad = 0;
    const int order = geom_raster_axis(v, n, &bad);
    if (order == kGeomAxisNotFinite) {
        PyErr_Format(PyExc_ValueError, "%s must be finite pixel-centre coordinates: %s[%lld] is %R",
                     name, name, static_cast<long long>(bad),
                     Ref(PyFloat_FromDouble(v[bad])).object);
        return -1;
    }
    if (order == kGeomAxisNotMonotone) {
        Ref before(PyFloat_FromDouble(v[bad - 1])), at(PyFloat_FromDouble(v[bad]));
        PyErr_Format(PyExc_ValueError,
                     "%s must be strictly increasing or strictly decreasing: %s[%lld] = %R, "
                     "%s[%lld] = %R",
                     name, name, static_cast<long long>(bad - 1), before.object, name,
                     static_cast<long long>(bad), at.object);
        return -1;
    }
    return n;
}

// The boundary of a mesh's usable triangles kept by max_edge, when asked
// for: false with MemoryError.
bool boundary_for(PyObject *index, int nearest, double max_edge, HeldBoundary &held) {
    if (!nearest) {
        return true;
    }
    held.holder.object = tessarinth::mesh_boundary_of_index(index, max_edge, &held.boundary);
    return held.holder.object != nullptr;
}

PyObject *rasterize(PyObject *, PyObject *args) {
    PyObject *index_in, *x_in, *y_in, *heights_in;
    double max_edge;
    int nearest, workers;
    if (!PyArg_ParseTuple(args, "OOOOdpi:_mesh_rasterize", &index_in, &x_in, &y_in, &heights_in,
                          &max_edge, &nearest, &workers)) {
        return nullptr;
    }
    const GeomMesh *mesh = tessarinth::mesh_of_index(index_in, "index");
    if (mesh == nullptr) {
        return nullptr;
    }
    Ref x, y, heights;
    const std::int64_t w = axis_of(x_in, "x", x);
    if (w < 0) {
        return nullptr;
    }
    const std::int64_t h = axis_of(y_in, "y", y);
    if (h < 0) {
        return nullptr;
    }
    const std::int64_t k = fields_of(heights_in, mesh, heights);
    if (k < 0) {
        return nullptr;
    }
    if (!(max_edge > 0.0)) {
        PyErr_SetString(PyExc_ValueError, "max_edge must be positive");
        return nullptr;
    }
    if (workers < 1) {
        PyErr_SetString(PyExc_ValueError, "workers must be at least 1");
        return nullptr;
    }
    npy_intp dims[3] = {static_cast<npy_intp>(h), static_cast<npy_intp>(w),
                        static_cast<npy_intp>(k)};
    Ref out(PyArray_SimpleNew(PyArray_NDIM(heights.array()) == 2 ? 3 : 2, dims, NPY_DOUBLE));
    if (out.object == nullptr) {
        return nullptr;
    }
    HeldBoundary boundary;
    if (!boundary_for(index_in, nearest, max_edge, boundary)) {
        return nullptr;
    }
    const double *xs = static_cast<const double *>(PyArray_DATA(x.array()));
    const double *ys = static_cast<const double *>(PyArray_DATA(y.array()));
    const double *z = static_cast<const double *>(PyArray_DATA(heights.array()));
    double *result = static_cast<double *>(PyArray_DATA(out.array()));
    GeomExactCounts counts{0, 0};
    int status;
    // On the main thread, Python's signal handlers run as the raster is
    // painted, and a handler's exception stops it (core.h).
    const GeomStop *stop = tessarinth::signal_stop();
    Py_BEGIN_ALLOW_THREADS
    status = geom_mesh_rasterize(mesh, xs, w, ys, h, z, k, max_edge, boundary.boundary, workers,
                                 result, stop, &counts);
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    tessarinth::add_mesh_counts(counts);
    if (status == kGeomRasterNoMemory) {
        return PyErr_NoMemory();
    }
    if (status == kGeomRasterStopped) {  // the stop's poll set the exception
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_RuntimeError, "rasterize: stopped");
        }
        return nullptr;
    }
    return out.release();
}

// The query's leading dimensions, then `tail` more.
Ref new_result(PyArrayObject *query, const npy_intp *tail, int count, int type) {
    const int nd = PyArray_NDIM(query);
    npy_intp dims[NPY_MAXDIMS + 2];
    for (int d = 0; d + 1 < nd; ++d) {
        dims[d] = PyArray_DIM(query, d);
    }
    for (int d = 0; d < count; ++d) {
        dims[nd - 1 + d] = tail[d];
    }
    return Ref(PyArray_SimpleNew(nd - 1 + count, dims, type));
}

PyObject *barycentric(PyObject *, PyObject *args) {
    PyObject *index_in, *query_in;
    int nearest;
    if (!PyArg_ParseTuple(args, "OOp:_mesh_barycentric", &index_in, &query_in, &nearest)) {
        return nullptr;
    }
    const GeomMesh *mesh = tessarinth::mesh_of_index(index_in, "index");
    if (mesh == nullptr) {
        return nullptr;
    }
    Ref query;
    const std::int64_t n = points_of(query_in, query);
    if (n < 0) {
        return nullptr;
    }
    const npy_intp three = 3;
    Ref found = new_result(query.array(), nullptr, 0, NPY_INT64);
    Ref weights = new_result(query.array(), &three, 1, NPY_DOUBLE);
    if (found.object == nullptr || weights.object == nullptr) {
        return nullptr;
    }
    HeldBoundary boundary;
    if (!boundary_for(index_in, nearest, HUGE_VAL, boundary)) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query.array()));
    std::int64_t *t = static_cast<std::int64_t *>(PyArray_DATA(found.array()));
    double *w = static_cast<double *>(PyArray_DATA(weights.array()));
    GeomExactCounts counts{0, 0};
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_barycentric(mesh, boundary.boundary, xy, n, t, w, &counts);
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    tessarinth::add_mesh_counts(counts);
    return PyTuple_Pack(2, found.object, weights.object);
}

PyObject *gradient(PyObject *, PyObject *args) {
    PyObject *index_in, *query_in, *heights_in;
    int nearest;
    if (!PyArg_ParseTuple(args, "OOOp:_mesh_gradient", &index_in, &query_in, &heights_in,
                          &nearest)) {
        return nullptr;
    }
    const GeomMesh *mesh = tessarinth::mesh_of_index(index_in, "index");
    if (mesh == nullptr) {
        return nullptr;
    }
    Ref query, heights;
    const std::int64_t n = points_of(query_in, query);
    if (n < 0) {
        return nullptr;
    }
    const std::int64_t k = fields_of(heights_in, mesh, heights);
    if (k < 0) {
        return nullptr;
    }
    const bool several = PyArray_NDIM(heights.array()) == 2;
    const npy_intp tail[2] = {several ? static_cast<npy_intp>(k) : 2, 2};
    Ref out = several ? new_result(query.array(), tail, 2, NPY_DOUBLE)
                      : new_result(query.array(), tail + 1, 1, NPY_DOUBLE);
    if (out.object == nullptr) {
        return nullptr;
    }
    HeldBoundary boundary;
    if (!boundary_for(index_in, nearest, HUGE_VAL, boundary)) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query.array()));
    const double *z = static_cast<const double *>(PyArray_DATA(heights.array()));
    double *result = static_cast<double *>(PyArray_DATA(out.array()));
    GeomExactCounts counts{0, 0};
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_gradient(mesh, boundary.boundary, xy, n, z, k, result, &counts);
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    tessarinth::add_mesh_counts(counts);
    return out.release();
}

PyObject *interpolate_nearest(PyObject *, PyObject *args) {
    PyObject *index_in, *query_in, *heights_in;
    if (!PyArg_ParseTuple(args, "OOO:_mesh_interpolate_nearest", &index_in, &query_in,
                          &heights_in)) {
        return nullptr;
    }
    const GeomMesh *mesh = tessarinth::mesh_of_index(index_in, "index");
    if (mesh == nullptr) {
        return nullptr;
    }
    Ref query, heights;
    const std::int64_t n = points_of(query_in, query);
    if (n < 0) {
        return nullptr;
    }
    const std::int64_t k = fields_of(heights_in, mesh, heights);
    if (k < 0) {
        return nullptr;
    }
    const npy_intp fields = static_cast<npy_intp>(k);
    Ref out = new_result(query.array(), &fields, PyArray_NDIM(heights.array()) == 2 ? 1 : 0,
                         NPY_DOUBLE);
    if (out.object == nullptr) {
        return nullptr;
    }
    HeldBoundary boundary;
    if (!boundary_for(index_in, 1, HUGE_VAL, boundary)) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query.array()));
    const double *z = static_cast<const double *>(PyArray_DATA(heights.array()));
    double *result = static_cast<double *>(PyArray_DATA(out.array()));
    GeomExactCounts counts{0, 0};
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_interpolate_nearest(mesh, boundary.boundary, xy, n, z, k, result, &counts);
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    tessarinth::add_mesh_counts(counts);
    return out.release();
}

PyObject *check_axis(PyObject *, PyObject *args) {
    PyObject *values;
    const char *name;
    if (!PyArg_ParseTuple(args, "Os:_check_axis", &values, &name)) {
        return nullptr;
    }
    Ref held;
    if (axis_of(values, name, held) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef raster_methods[] = {
    {"_check_axis", check_axis, METH_VARARGS,
     "_check_axis(values, name, /)\n--\n\n"
     "None for a 1-D float64 axis of finite, strictly monotone pixel centres; else ValueError."},
    {"_mesh_rasterize", rasterize, METH_VARARGS,
     "_mesh_rasterize(index, x, y, heights, max_edge, nearest, workers, /)\n--\n\n"
     "The heights at the pixel centres (x[j], y[i]), shape (H, W) or (H, W, k)."},
    {"_mesh_barycentric", barycentric, METH_VARARGS,
     "_mesh_barycentric(index, query, nearest, /)\n--\n\n"
     "The located triangle and its weights at each point."},
    {"_mesh_gradient", gradient, METH_VARARGS,
     "_mesh_gradient(index, query, heights, nearest, /)\n--\n\n"
     "The slope of the located triangle's plane at each point."},
    {"_mesh_interpolate_nearest", interpolate_nearest, METH_VARARGS,
     "_mesh_interpolate_nearest(index, query, heights, /)\n--\n\n"
     "The height at each point, or at its nearest boundary point outside."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

namespace tessarinth {

bool add_raster_functions(PyObject *module) {
    return PyModule_AddFunctions(module, raster_methods) == 0;
}

}  // namespace tessarinth
