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
// and the object holds the only pointer to it.
//
// to_bytes() and MeshIndex.from_bytes(points, triangles, data) write the
// built index to bytes and read it back (kernel/mesh_build/store.h), for
// TriangleMesh's pickles: loading checks every part of the bytes that the
// queries read, and costs a fraction of a build.  Bytes of another
// version, byte order or layout give None, for the caller to build the
// index instead; damaged bytes a ValueError that says which check failed.
//
// The build and the queries are handed the module's signal stop (core.h):
// on the main thread they run Python's signal handlers as they work, and
// a handler's exception ends the call (the build frees what it holds; a
// query's output, partly written, is dropped), the mesh as it was.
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
#include "mesh/stoppable.h"
#include "mesh_build/store.h"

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
    if (tessarinth::is_kernel_array(obj, type)) {
        return tessarinth::aligned_reference(obj);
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
    // The boundary of the usable triangles that max_edge keeps, for the
    // nearest-point answers: built on first use and kept for the last
    // max_edge asked for, as a capsule, so that a call that holds it
    // (mesh_boundary_of_index) keeps it alive while another replaces it.
    PyObject *boundary;
    double boundary_max_edge;
};

GeomMesh *mesh_of(PyObject *self) {
    return reinterpret_cast<MeshObject *>(self)->mesh;
}

// The points and triangles of a mesh, as the kernel reads them.
struct MeshArrays {
    Owned points{nullptr}, triangles{nullptr};
    std::int64_t v = 0, t = 0;
    const double *xy = nullptr;
    const std::int64_t *indices = nullptr;

    // False with an exception set when they are not such arrays.
    bool take(PyObject *points_in, PyObject *triangles_in) {
        points.object = kernel_array(points_in, NPY_DOUBLE, "points");
        if (points.object == nullptr) {
            return false;
        }
        if (PyArray_NDIM(points.array()) != 2 || PyArray_DIM(points.array(), 1) != 2) {
            PyErr_SetString(PyExc_ValueError, "MeshIndex: points must have shape (V, 2)");
            return false;
        }
        triangles.object = kernel_array(triangles_in, NPY_INT64, "triangles");
        if (triangles.object == nullptr) {
            return false;
        }
        if (PyArray_NDIM(triangles.array()) != 2 || PyArray_DIM(triangles.array(), 1) != 3) {
            PyErr_SetString(PyExc_ValueError, "MeshIndex: triangles must have shape (T, 3)");
            return false;
        }
        v = PyArray_DIM(points.array(), 0);
        t = PyArray_DIM(triangles.array(), 0);
        xy = static_cast<const double *>(PyArray_DATA(points.array()));
        indices = static_cast<const std::int64_t *>(PyArray_DATA(triangles.array()));
        return true;
    }
};

// The exception for a bad index or a mesh too large (as the build and the
// load report them), or no memory.
void set_mesh_error(bool bad_index, bool too_large, std::int64_t bad) {
    if (bad_index) {
        PyErr_Format(PyExc_ValueError, "MeshIndex: triangle %lld has an index outside the points",
                     static_cast<long long>(bad));
    } else if (too_large) {
        PyErr_Format(PyExc_ValueError,
                     "MeshIndex: a mesh holds at most %lld points and as many triangles",
                     static_cast<long long>(kGeomMeshMaxCount));
    } else {
        PyErr_NoMemory();
    }
}

// A new MeshIndex of `type` holding the mesh (freed on failure).
PyObject *wrap_mesh(PyTypeObject *type, GeomMesh *mesh);

PyObject *mesh_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"points", "triangles", nullptr};
    PyObject *points_in, *triangles_in;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:MeshIndex", const_cast<char **>(keywords),
                                     &points_in, &triangles_in)) {
        return nullptr;
    }
    MeshArrays arrays;
    if (!arrays.take(points_in, triangles_in)) {
        return nullptr;
    }
    int status = kGeomMeshOk;
    std::int64_t bad = -1;
    GeomMesh *mesh;
    const GeomStop *stop = tessarinth::signal_stop();
    Py_BEGIN_ALLOW_THREADS
    mesh = geom_mesh_build(arrays.xy, arrays.v, arrays.indices, arrays.t, &status, &bad, stop);
    Py_END_ALLOW_THREADS
    if (mesh == nullptr) {
        if (status != kGeomMeshStopped) {  // stopped: a signal handler's exception is set
            set_mesh_error(status == kGeomMeshBadIndex, status == kGeomMeshTooLarge, bad);
        }
        return nullptr;
    }
    return wrap_mesh(type, mesh);
}

PyObject *wrap_mesh(PyTypeObject *type, GeomMesh *mesh) {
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
    Py_XDECREF(reinterpret_cast<MeshObject *>(self)->boundary);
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
    const GeomStop *stop = tessarinth::signal_stop();
    bool complete;
    Py_BEGIN_ALLOW_THREADS
    complete = geom_mesh_locate_stoppable(mesh, xy, n, found, &counts, scratch.get(), stop);
    Py_END_ALLOW_THREADS
    add_counts(counts);
    return complete ? out.release() : nullptr;  // else a signal handler's exception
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
    const GeomStop *stop = tessarinth::signal_stop();
    bool complete;
    Py_BEGIN_ALLOW_THREADS
    complete =
        geom_mesh_interpolate_stoppable(mesh, xy, n, z, k, result, &counts, scratch.get(), stop);
    // Non-finite heights and collinear-looking weights raise floating-point
    // flags that NumPy would report as warnings; the results are the
    // contract, as in the ufuncs, so the flags are cleared.
    std::feclearexcept(FE_ALL_EXCEPT);
    Py_END_ALLOW_THREADS
    add_counts(counts);
    return complete ? out.release() : nullptr;  // else a signal handler's exception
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

PyObject *mesh_to_bytes(PyObject *self, PyObject *) {
    const GeomMesh *mesh = mesh_of(self);
    const std::size_t size = geom_mesh_stored_size(mesh);
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
        return PyErr_NoMemory();
    }
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
    if (bytes == nullptr) {
        return nullptr;
    }
    unsigned char *out = reinterpret_cast<unsigned char *>(PyBytes_AsString(bytes));
    Py_BEGIN_ALLOW_THREADS
    geom_mesh_store(mesh, out);
    Py_END_ALLOW_THREADS
    return bytes;
}

// The bytes of data, held by `held`: a bytes object, or a C-contiguous
// array of uint8 (which stays alive, and the same size, while held).
// False with a TypeError for anything else.
bool stored_bytes(PyObject *data, Owned &held, const unsigned char *&bytes, std::size_t &size) {
    if (PyBytes_Check(data)) {
        char *buffer = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(data, &buffer, &length) < 0) {
            return false;
        }
        Py_INCREF(data);
        held.object = data;
        bytes = reinterpret_cast<const unsigned char *>(buffer);
        size = static_cast<std::size_t>(length);
        return true;
    }
    if (PyArray_Check(data)) {
        PyArrayObject *array = as_array(data);
        if (PyArray_TYPE(array) == NPY_UINT8 && PyArray_IS_C_CONTIGUOUS(array)) {
            Py_INCREF(data);
            held.object = data;
            bytes = static_cast<const unsigned char *>(PyArray_DATA(array));
            size = static_cast<std::size_t>(PyArray_NBYTES(array));
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError, "MeshIndex.from_bytes: data must be bytes or a C-contiguous "
                                     "uint8 array");
    return false;
}

PyObject *mesh_from_bytes(PyObject *cls, PyObject *args) {
    PyObject *points_in, *triangles_in, *data;
    if (!PyArg_ParseTuple(args, "OOO:from_bytes", &points_in, &triangles_in, &data)) {
        return nullptr;
    }
    MeshArrays arrays;
    if (!arrays.take(points_in, triangles_in)) {
        return nullptr;
    }
    Owned held(nullptr);
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
    if (!stored_bytes(data, held, bytes, size)) {
        return nullptr;
    }
    int status = kGeomMeshStoreOk;
    const char *reason = nullptr;
    std::int64_t bad = -1;
    GeomMesh *mesh;
    Py_BEGIN_ALLOW_THREADS
    mesh = geom_mesh_load(bytes, size, arrays.xy, arrays.v, arrays.indices, arrays.t, &status,
                          &reason, &bad);
    Py_END_ALLOW_THREADS
    if (mesh != nullptr) {
        return wrap_mesh(reinterpret_cast<PyTypeObject *>(cls), mesh);
    }
    switch (status) {
    case kGeomMeshStoreOtherFormat:
        Py_RETURN_NONE;
    case kGeomMeshStoreDamaged:
        PyErr_Format(PyExc_ValueError, "MeshIndex.from_bytes: %s", reason);
        return nullptr;
    default:
        set_mesh_error(status == kGeomMeshStoreBadIndex, status == kGeomMeshStoreTooLarge, bad);
        return nullptr;
    }
}

PyMethodDef mesh_methods[] = {
    {"to_bytes", mesh_to_bytes, METH_NOARGS,
     "to_bytes($self, /)\n--\n\nThe built index as bytes, for from_bytes."},
    {"from_bytes", mesh_from_bytes,
     METH_VARARGS | METH_CLASS,
     "from_bytes($type, points, triangles, data, /)\n--\n\nThe index of the points and triangles "
     "from the bytes to_bytes gave for it; None for bytes of another version, byte order or "
     "layout (build it instead)."},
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

namespace {

constexpr const char *kBoundaryName = "tessarinth.MeshBoundary";

void free_boundary(PyObject *capsule) {
    geom_mesh_boundary_free(
        static_cast<GeomMeshBoundary *>(PyCapsule_GetPointer(capsule, kBoundaryName)));
}

}  // namespace

PyObject *mesh_boundary_of_index(PyObject *index, double max_edge, GeomMeshBoundary **boundary) {
    MeshObject *self = reinterpret_cast<MeshObject *>(index);
    if (self->boundary == nullptr || !(self->boundary_max_edge == max_edge)) {
        GeomMeshBoundary *built;
        Py_BEGIN_ALLOW_THREADS
        built = geom_mesh_boundary(self->mesh, max_edge);
        Py_END_ALLOW_THREADS
        if (built == nullptr) {
            return PyErr_NoMemory();
        }
        PyObject *capsule = PyCapsule_New(built, kBoundaryName, free_boundary);
        if (capsule == nullptr) {
            geom_mesh_boundary_free(built);
            return nullptr;
        }
        // (Another thread may have kept one meanwhile: this one replaces it;
        // a call still holding the old one keeps its own reference.)
        PyObject *old = self->boundary;
        self->boundary = capsule;
        self->boundary_max_edge = max_edge;
        Py_XDECREF(old);
    }
    *boundary = static_cast<GeomMeshBoundary *>(PyCapsule_GetPointer(self->boundary, kBoundaryName));
    Py_INCREF(self->boundary);
    return self->boundary;
}

PyObject *mesh_kernel_array(PyObject *object, int type, const char *what) {
    return kernel_array(object, type, what);
}

void add_mesh_counts(const GeomExactCounts &counts) { add_counts(counts); }

MeshTotals mesh_totals() { return {total_filtered.load(), total_fallbacks.load()}; }

}  // namespace tessarinth
