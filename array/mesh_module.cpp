// tessarinth._mesh_c: the kernel's triangle mesh (kernel/mesh/mesh.h) as a
// Python object, for tessarinth.TriangleMesh (tessarinth/_mesh.py), which
// checks the caller's arrays and names what is wrong with them.
//
// MeshIndex(points, triangles) builds the mesh from a (V, 2) float64 array
// and a (T, 3) int64 array (other arrays are converted where NumPy's safe
// casting allows, else refused); locate(query) and interpolate(query,
// heights) take a (..., 2) float64 query array.  The arrays are converted
// and checked with the GIL held; the kernel then runs with it released, so
// that threads query one mesh in parallel.  A query is given the scratch the
// kernel asks for (geom_mesh_scratch_bytes: none, or 1.75 MiB for a large
// query on a large index), freed when the call returns.  The mesh is
// read-only once built, and the object holds the only pointer to it.  Pickling is the
// Python class's (it rebuilds the index from the arrays).
//
// Built for the stable ABI (Py_LIMITED_API 0x03090000) against NumPy 2
// headers.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define NPY_TARGET_VERSION NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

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

// An owned reference, released on every path.
struct Owned {
    PyObject *object = nullptr;
    Owned() = default;
    explicit Owned(PyObject *o) : object(o) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { Py_XDECREF(object); }
    PyArrayObject *array() const { return reinterpret_cast<PyArrayObject *>(object); }
    PyObject *release() {
        PyObject *o = object;
        object = nullptr;
        return o;
    }
};

// obj as an aligned, C-contiguous array of the given type (a new
// reference, or null with the exception set), converted only where NumPy's
// safe casting allows.
PyObject *as_array(PyObject *obj, int type) {
    return PyArray_FromAny(obj, PyArray_DescrFromType(type), 0, 0,
                           NPY_ARRAY_ALIGNED | NPY_ARRAY_C_CONTIGUOUS, nullptr);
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
    Owned points(as_array(points_in, NPY_DOUBLE));
    if (points.object == nullptr) {
        return nullptr;
    }
    if (PyArray_NDIM(points.array()) != 2 || PyArray_DIM(points.array(), 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "points must be an array of shape (V, 2)");
        return nullptr;
    }
    // Integers only: NumPy would cast floats to int64 here, silently.
    Owned given(PyArray_FromAny(triangles_in, nullptr, 0, 0, 0, nullptr));
    if (given.object == nullptr) {
        return nullptr;
    }
    if (!PyArray_ISINTEGER(given.array())) {
        PyErr_SetString(PyExc_TypeError, "triangles must be an array of integer vertex indices");
        return nullptr;
    }
    Owned triangles(as_array(given.object, NPY_INT64));
    if (triangles.object == nullptr) {
        return nullptr;
    }
    if (PyArray_NDIM(triangles.array()) != 2 || PyArray_DIM(triangles.array(), 1) != 3) {
        PyErr_SetString(PyExc_ValueError, "triangles must be an array of shape (T, 3)");
        return nullptr;
    }
    const std::int64_t v = PyArray_DIM(points.array(), 0);
    const std::int64_t t = PyArray_DIM(triangles.array(), 0);
    const double *xy = static_cast<const double *>(PyArray_DATA(points.array()));
    const std::int64_t *indices = static_cast<const std::int64_t *>(PyArray_DATA(triangles.array()));
    int status = kGeomMeshOk;
    std::int64_t bad = -1;
    GeomMesh *mesh;
    Py_BEGIN_ALLOW_THREADS
    mesh = geom_mesh_build(xy, v, indices, t, &status, &bad);
    Py_END_ALLOW_THREADS
    if (mesh == nullptr) {
        switch (status) {
        case kGeomMeshBadIndex:
            PyErr_Format(PyExc_ValueError,
                         "triangle %lld has a vertex index outside 0 to %lld (the rows of points)",
                         static_cast<long long>(bad), static_cast<long long>(v - 1));
            break;
        case kGeomMeshTooLarge:
            PyErr_Format(PyExc_ValueError, "a mesh holds at most %lld points and %lld triangles",
                         static_cast<long long>(kGeomMeshMaxCount),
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

// The query as a C-contiguous float64 array of shape (..., 2), with its
// number of points.
bool query_array(PyObject *obj, Owned &query, std::int64_t &n) {
    query.object = as_array(obj, NPY_DOUBLE);
    if (query.object == nullptr) {
        return false;
    }
    const int nd = PyArray_NDIM(query.array());
    if (nd == 0 || PyArray_DIM(query.array(), nd - 1) != 2) {
        PyErr_SetString(PyExc_ValueError, "query must be an array of shape (..., 2)");
        return false;
    }
    n = static_cast<std::int64_t>(PyArray_SIZE(query.array()) / 2);
    return true;
}

PyObject *mesh_locate(PyObject *self, PyObject *arg) {
    Owned query;
    std::int64_t n = 0;
    if (!query_array(arg, query, n)) {
        return nullptr;
    }
    const int nd = PyArray_NDIM(query.array());
    Owned out(PyArray_SimpleNew(nd - 1, PyArray_DIMS(query.array()), NPY_INT64));
    if (out.object == nullptr) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query.array()));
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
    Owned query;
    std::int64_t n = 0;
    if (!query_array(query_in, query, n)) {
        return nullptr;
    }
    Owned heights(as_array(heights_in, NPY_DOUBLE));
    if (heights.object == nullptr) {
        return nullptr;
    }
    GeomMeshStats stats;
    const GeomMesh *mesh = mesh_of(self);
    geom_mesh_stats(mesh, &stats);
    const int hd = PyArray_NDIM(heights.array());
    if (!(hd == 1 || hd == 2) || PyArray_DIM(heights.array(), 0) != stats.vertices) {
        PyErr_SetString(PyExc_ValueError, "heights must be an array of shape (V,) or (V, k)");
        return nullptr;
    }
    const std::int64_t k = hd == 2 ? PyArray_DIM(heights.array(), 1) : 1;
    // The query's leading dimensions, then k (for heights of shape (V, k)).
    const int nd = PyArray_NDIM(query.array());
    npy_intp dims[NPY_MAXDIMS];
    for (int d = 0; d + 1 < nd; ++d) {
        dims[d] = PyArray_DIM(query.array(), d);
    }
    dims[nd - 1] = static_cast<npy_intp>(k);
    Owned out(PyArray_SimpleNew(hd == 2 ? nd : nd - 1, dims, NPY_DOUBLE));
    if (out.object == nullptr) {
        return nullptr;
    }
    const double *xy = static_cast<const double *>(PyArray_DATA(query.array()));
    const double *z = static_cast<const double *>(PyArray_DATA(heights.array()));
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
    return Py_BuildValue("{sLsLsLsLsLsLsLsLsLsL}", "vertices", static_cast<long long>(s.vertices),
                         "triangles", static_cast<long long>(s.triangles), "usable",
                         static_cast<long long>(s.usable), "columns",
                         static_cast<long long>(s.columns), "rows", static_cast<long long>(s.rows),
                         "references", static_cast<long long>(s.references), "largest_cell",
                         static_cast<long long>(s.largest_cell), "coarsened",
                         static_cast<long long>(s.coarsened), "bytes",
                         static_cast<long long>(s.bytes), "apart",
                         static_cast<long long>(s.apart));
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
    "tessarinth._mesh_c.MeshIndex",
    static_cast<int>(sizeof(MeshObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    mesh_slots,
};

PyObject *exact_counters(PyObject *, PyObject *) {
    return Py_BuildValue("{sLsL}", "filtered", static_cast<long long>(total_filtered.load()),
                         "fallbacks", static_cast<long long>(total_fallbacks.load()));
}

// _set_isa(name) -> previous name: the kernel's choice (base/isa.h), which
// the queries read at each call.
PyObject *set_isa(PyObject *, PyObject *args) {
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name)) {
        return nullptr;
    }
    const int previous = geom_isa_use(geom_isa_named(name));
    if (previous < 0) {
        PyErr_Format(PyExc_ValueError, "instruction set %s is not available here", name);
        return nullptr;
    }
    return PyUnicode_FromString(geom_isa_name(previous));
}

PyObject *available_isas(PyObject *, PyObject *) {
    PyObject *list = PyList_New(0);
    for (int isa = 0; list != nullptr && isa < kGeomIsaCount; ++isa) {
        if (!geom_isa_available(isa)) {
            continue;
        }
        PyObject *item = PyUnicode_FromString(geom_isa_name(isa));
        if (item == nullptr || PyList_Append(list, item) != 0) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(item);
    }
    if (list == nullptr) {
        return nullptr;
    }
    PyObject *tuple = PyList_AsTuple(list);
    Py_DECREF(list);
    return tuple;
}

PyObject *current_isa(PyObject *, PyObject *) {
    return PyUnicode_FromString(geom_isa_name(geom_isa_current()));
}

PyMethodDef module_methods[] = {
    {"_exact_counters", exact_counters, METH_NOARGS,
     "_exact_counters()\n--\n\nTotals of the orientation signs decided by the filter and exactly."},
    {"_set_isa", set_isa, METH_VARARGS,
     "_set_isa(name, /)\n--\n\nRun the queries built for this instruction set; returns the previous one."},
    {"_available_isas", available_isas, METH_NOARGS,
     "_available_isas()\n--\n\nThe instruction sets whose queries this machine can run, narrowest first."},
    {"_current_isa", current_isa, METH_NOARGS,
     "_current_isa()\n--\n\nThe instruction set whose queries run."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessarinth._mesh_c",
    "The kernel's triangle mesh (use tessarinth.TriangleMesh).",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__mesh_c(void) {
    import_array();
    PyObject *module = PyModule_Create(&module_definition);
    if (module == nullptr) {
        return nullptr;
    }
    PyObject *type = PyType_FromSpec(&mesh_type_description);
    if (type == nullptr || PyModule_AddObject(module, "MeshIndex", type) < 0) {
        Py_XDECREF(type);
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
