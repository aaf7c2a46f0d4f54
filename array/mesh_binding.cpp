// The kernel's triangle mesh (kernel/mesh/mesh.h) as the Python type
// tessarinth._core.MeshIndex, for tessarinth.TriangleMesh
// (tessarinth/_mesh.py).
//
// TriangleMesh checks the caller's arrays, names what is wrong with them and
// converts them; this type takes only what it hands on: C-contiguous arrays
// in the machine's byte order, of float64 points (V, 2) and int64 triangles
// (T, 3) for MeshIndex(points, triangles), a float64 query (..., 2) for
// locate(query) and interpolate(query, heights), float64 heights (V,) or
// (V, k).  Anything else (a call made directly) gets a short TypeError or
// ValueError that names the argument: the guard that keeps the kernel from
// reading what is not there, not a second set of the user's messages.  An
// unaligned array (NumPy makes one only as a view of a raw buffer, and
// np.ascontiguousarray hands it on as it is) is copied first.  The kernel
// keeps its own guard for the indices (its status codes), turned into a
// short ValueError here.
//
// The kernel runs with the GIL released, so that threads query one mesh in
// parallel.  A query is given the scratch the kernel asks for
// (geom_mesh_scratch_bytes: none, or 1.75 MiB for a large query on a large
// index), freed when the call returns.  The mesh is read-only once built,
// and the object holds the only pointer to it.  Pickling is the Python
// class's (it rebuilds the index from the arrays).
#include "core.h"

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/exact_sign.h"
#include "base/isa.h"
#include "mesh/mesh.h"

namespace {

PyArrayObject *as_array(PyObject *obj) { return reinterpret_cast<PyArrayObject *>(obj); }

// An owned reference, released on every path but the one that returns it.
struct Owned {
    PyObject *object = nullptr;
    explicit Owned(PyObject *o) : object(o) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { Py_XDECREF(object); }
    PyArrayObject *array() const { return as_array(object); }
    PyObject *release() {
        PyObject *o = object;
        object = nullptr;
        return o;
    }
};

// obj as the kernel reads it in place, if it is a C-contiguous ndarray of
// this type in the machine's byte order: itself, or an aligned copy of it
// (a new reference either way).  Else null, with a TypeError that names
// the argument (or MemoryError).
PyObject *kernel_array(PyObject *obj, int type, const char *what) {
    if (PyArray_Check(obj)) {
        PyArrayObject *array = as_array(obj);
        if (PyArray_EquivTypenums(PyArray_TYPE(array), type) && PyArray_ISNOTSWAPPED(array) &&
            PyArray_IS_C_CONTIGUOUS(array)) {
            if (PyArray_ISALIGNED(array)) {
                Py_INCREF(obj);
                return obj;
            }
            return PyArray_NewCopy(array, NPY_CORDER);
        }
    }
    PyErr_Format(PyExc_TypeError, "MeshIndex: %s must be a C-contiguous %s array", what,
                 type == NPY_INT64 ? "int64" : "float64");
    return nullptr;
}

// Totals of the exact signs' routes over all calls (tests and benchmarks).
std::atomic<std::int64_t> total_filtered{0};
std::atomic<std::int64_t> total_fallbacks{0};

void add_counts(const GeomExactCounts &counts) {
    total_filtered.fetch_add(counts.filtered, std::memory_order_relaxed);
    total_fallbacks.fetch_add(counts.fallbacks, std::memory_order_relaxed);
}

// The scratch a query asks for (geom_mesh_scratch_bytes): a fixed size,
// whatever the number of points, held for the call only.  Without it (none
// asked for, or no memory) the query takes its points in their order, with
// the same results.
struct Scratch {
    std::unique_ptr<void, decltype(&std::free)> memory{nullptr, &std::free};

    Scratch(const GeomMesh *mesh, std::int64_t n) {
        const std::size_t bytes = geom_mesh_scratch_bytes(mesh, n);
        if (bytes > 0) {
            memory.reset(std::malloc(bytes));
        }
    }
    void *get() const { return memory.get(); }
};

struct MeshObject {
    PyObject_HEAD
    GeomMesh *mesh;
};

GeomMesh *mesh_of(PyObject *self) {
    return reinterpret_cast<MeshObject *>(self)->mesh;
}

PyObject *mesh_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"points", "triangles", nullptr};
    PyObject *points_in, *triangles_in;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:MeshIndex", const_cast<char **>(keywords),
                                     &points_in, &triangles_in)) {
        return nullptr;
    }
    const Owned points_held(kernel_array(points_in, NPY_DOUBLE, "points"));
    if (points_held.object == nullptr) {
        return nullptr;
    }
    PyArrayObject *points = points_held.array();
    if (PyArray_NDIM(points) != 2 || PyArray_DIM(points, 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "MeshIndex: points must have shape (V, 2)");
        return nullptr;
    }
    const Owned triangles_held(kernel_array(triangles_in, NPY_INT64, "triangles"));
    if (triangles_held.object == nullptr) {
        return nullptr;
    }
    PyArrayObject *triangles = triangles_held.array();
    if (PyArray_NDIM(triangles) != 2 || PyArray_DIM(triangles, 1) != 3) {
        PyErr_SetString(PyExc_ValueError, "MeshIndex: triangles must have shape (T, 3)");
        return nullptr;
    }
    const std::int64_t v = PyArray_DIM(points, 0);
    const std::int64_t t = PyArray_DIM(triangles, 0);
    const double *xy = static_cast<const double *>(PyArray_DATA(points));
    const std::int64_t *indices = static_cast<const std::int64_t *>(PyArray_DATA(triangles));
    int status = kGeomMeshOk;
    std::int64_t bad = -1;
    GeomMesh *mesh;
    Py_BEGIN_ALLOW_THREADS
    mesh = geom_mesh_build(xy, v, indices, t, &status, &bad);
    Py_END_ALLOW_THREADS
    if (mesh == nullptr) {
        switch (status) {
        case kGeomMeshBadIndex:
            PyErr_Format(PyExc_ValueError, "MeshIndex: triangle %lld has an index outside the points",
                         static_cast<long long>(bad));
            break;
        case kGeomMeshTooLarge:
            PyErr_Format(PyExc_ValueError,
                         "MeshIndex: a mesh holds at most %lld points and as many triangles",
                         static_cast<long long>(kGeomMeshMaxCount));
            break;
        default:
            PyErr_NoMemory();
        }
        return nullptr;
    }
    allocfunc alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject *self = alloc(type, 0);
    if (self == nullptr) {
        geom_mesh_free(mesh);
        return nullptr;
    }
    reinterpret_cast<MeshObject *>(self)->mesh = mesh;
    return self;
}

void mesh_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    geom_mesh_free(mesh_of(self));
    freefunc free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);  // heap types own a reference from each instance
}

// The query as the kernel reads it (kernel_array), of shape (..., 2), held
// by `held`: its number of points, or -1 with an exception set.
std::int64_t query_points(PyObject *query, Owned &held) {
    held.object = kernel_array(query, NPY_DOUBLE, "query");
    if (held.object == nullptr) {
        return -1;
    }
    PyArrayObject *array = held.array();
    const int nd = PyArray_NDIM(array);
    if (nd == 0 || PyArray_DIM(array, nd - 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "MeshIndex: query must have shape (..., 2)");
        return -1;
    }
    return static_cast<std::int64_t>(PyArray_SIZE(array) / 2);
}

PyObject *mesh_locate(PyObject *self, PyObject *arg) {
    Owned held(nullptr);
    const std::int64_t n = query_points(arg, held);
    if (n < 0) {
        return nullptr;
    }
    PyArrayObject *query = held.array();
    Owned out(PyArray_SimpleNew(PyArray_NDIM(query) - 1, PyArray_DIMS(query), NPY_INT64));
    if (out.object == nullptr) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query));
    std::int64_t *found = static_cast<std::int64_t *>(PyArray_DATA(out.array()));
    GeomExactCounts counts{0, 0};
    const GeomMesh *mesh = mesh_of(self);
    const Scratch scratch(mesh, n);
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_locate(mesh, xy, n, found, &counts, scratch.get());
    Py_END_ALLOW_THREADS
    add_counts(counts);
    return out.release();
}

PyObject *mesh_interpolate(PyObject *self, PyObject *args) {
    PyObject *query_in, *heights_in;
    if (!PyArg_ParseTuple(args, "OO:interpolate", &query_in, &heights_in)) {
        return nullptr;
    }
    Owned query_held(nullptr);
    const std::int64_t n = query_points(query_in, query_held);
    if (n < 0) {
        return nullptr;
    }
    const Owned heights_held(kernel_array(heights_in, NPY_DOUBLE, "heights"));
    if (heights_held.object == nullptr) {
        return nullptr;
    }
    PyArrayObject *query = query_held.array();
    PyArrayObject *heights = heights_held.array();
    GeomMeshStats stats;
    const GeomMesh *mesh = mesh_of(self);
    geom_mesh_stats(mesh, &stats);
    const int hd = PyArray_NDIM(heights);
    if (!(hd == 1 || hd == 2) || PyArray_DIM(heights, 0) != stats.vertices) {
        PyErr_SetString(PyExc_ValueError, "MeshIndex: heights must have shape (V,) or (V, k)");
        return nullptr;
    }
    const std::int64_t k = hd == 2 ? PyArray_DIM(heights, 1) : 1;
    // The query's leading dimensions, then k (for heights of shape (V, k)).
    const int nd = PyArray_NDIM(query);
    npy_intp dims[NPY_MAXDIMS];
    for (int d = 0; d + 1 < nd; ++d) {
        dims[d] = PyArray_DIM(query, d);
    }
    dims[nd - 1] = static_cast<npy_intp>(k);
    Owned out(PyArray_SimpleNew(hd == 2 ? nd : nd - 1, dims, NPY_DOUBLE));
    if (out.object == nullptr) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query));
    const double *z = static_cast<const double *>(PyArray_DATA(heights));
    double *result = static_cast<double *>(PyArray_DATA(out.array()));
    GeomExactCounts counts{0, 0};
    const Scratch scratch(mesh, n);
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_interpolate(mesh, xy, n, z, k, result, &counts, scratch.get());
    // Non-finite heights and collinear-looking weights raise floating-point
    // flags that NumPy would report as warnings; the results are the
    // contract, as in the ufuncs, so the flags are cleared.
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    add_counts(counts);
    return out.release();
}

PyObject *mesh_stats(PyObject *self, PyObject *) {
    GeomMeshStats s;
    geom_mesh_stats(mesh_of(self), &s);
    return Py_BuildValue("{sLsLsLsLsLsLsLsLsLsLsLsL}", "vertices", static_cast<long long>(s.vertices),
                         "triangles", static_cast<long long>(s.triangles), "usable",
                         static_cast<long long>(s.usable), "columns",
                         static_cast<long long>(s.columns), "rows", static_cast<long long>(s.rows),
                         "references", static_cast<long long>(s.references), "largest_cell",
                         static_cast<long long>(s.largest_cell), "coarsened",
                         static_cast<long long>(s.coarsened), "bytes",
                         static_cast<long long>(s.bytes), "apart",
                         static_cast<long long>(s.apart), "children",
                         static_cast<long long>(s.children), "depth",
                         static_cast<long long>(s.depth));
}

PyMethodDef mesh_methods[] = {
    {"locate", mesh_locate, METH_O,
     "locate($self, query, /)\n--\n\nThe lowest index of a triangle containing each point, or -1."},
    {"interpolate", mesh_interpolate, METH_VARARGS,
     "interpolate($self, query, heights, /)\n--\n\nThe height at each point over its triangle, or NaN."},
    {"stats", mesh_stats, METH_NOARGS,
     "stats($self, /)\n--\n\nThe shape and memory of the index, as a dict."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot mesh_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(mesh_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(mesh_dealloc)},
    {Py_tp_methods, mesh_methods},
    {Py_tp_doc, const_cast<char *>("MeshIndex(points, triangles)\n--\n\n"
                                   "The index of a triangle mesh (use tessarinth.TriangleMesh).")},
    {0, nullptr},
};

PyType_Spec mesh_type_description = {
    "tessarinth._core.MeshIndex",
    static_cast<int>(sizeof(MeshObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    mesh_slots,
};

}  // namespace

namespace tessarinth {

// The type, for mesh_of_index's check (the module holds its reference).
PyObject *mesh_type = nullptr;

bool add_mesh_index(PyObject *module) {
    PyObject *type = PyType_FromSpec(&mesh_type_description);
    if (type == nullptr || PyModule_AddObject(module, "MeshIndex", type) < 0) {
        Py_XDECREF(type);  // AddObject steals the reference only when it succeeds
        return false;
    }
    mesh_type = type;
    return true;
}

const GeomMesh *mesh_of_index(PyObject *object, const char *what) {
    if (mesh_type == nullptr ||
        !PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject *>(mesh_type))) {
        PyErr_Format(PyExc_TypeError, "%s must be a MeshIndex", what);
        return nullptr;
    }
    return mesh_of(object);
}

PyObject *mesh_kernel_array(PyObject *object, int type, const char *what) {
    return kernel_array(object, type, what);
}

void add_mesh_counts(const GeomExactCounts &counts) { add_counts(counts); }

MeshTotals mesh_totals() { return {total_filtered.load(), total_fallbacks.load()}; }

}  // namespace tessarinth
