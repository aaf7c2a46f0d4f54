// tessarinth._core: the array package's one extension module.  It holds the
// generalized ufuncs (ufuncs.cpp), the mesh's index type MeshIndex
// (mesh_binding.cpp) and one set of hooks for the tests and the benchmark,
// defined here.  The public functions are tessarinth's (tessarinth/*.py),
// which check the caller's input and name what is wrong with it.
//
// The loops and the mesh's queries both run the kernel's one choice of
// instruction set (base/isa.h), so _set_isa switches both, and
// _current_isa is what both run (the mesh has no AVX-512 queries: under
// avx512 it runs AVX2's, with the same bits, as every set gives).
//
// Long calls (the mesh's build and queries, the containment ufuncs) made on
// the main thread run Python's signal handlers about every 20 ms of their
// work (signal_stop, base/stop.h), and stop with the exception a handler
// raises.
//
// Built for the stable ABI (Py_LIMITED_API 0x03090000) against NumPy 2
// headers; the module file exports PyInit__core alone.
#define TESSARINTH_CORE_DEFINES_NUMPY_API
#include "core.h"

#include "base/isa.h"

namespace {

// --- signal handlers during long calls ---------------------------------------
// The thread that runs signal handlers (threading.main_thread()), noted at
// import.
unsigned long main_thread = 0;

bool note_main_thread() {
    PyObject *threading = PyImport_ImportModule("threading");
    if (threading == nullptr) {
        return false;
    }
    PyObject *thread = PyObject_CallMethod(threading, "main_thread", nullptr);
    Py_DECREF(threading);
    if (thread == nullptr) {
        return false;
    }
    PyObject *ident = PyObject_GetAttrString(thread, "ident");
    Py_DECREF(thread);
    if (ident == nullptr) {
        return false;
    }
    main_thread = PyLong_AsUnsignedLong(ident);
    Py_DECREF(ident);
    return !PyErr_Occurred();
}

// Called by the kernel, between pieces of work done without the GIL (or,
// in a small ufunc call NumPy made holding it, with it: PyGILState_Ensure
// takes it either way).  The exception a handler raised stays set for the
// call, which returns it once the kernel has unwound.
bool run_signal_handlers(void *) {
    const PyGILState_STATE gil = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    PyGILState_Release(gil);
    return raised;
}

const GeomStop signal_handlers = {run_signal_handlers, nullptr, kGeomStopInterval};

// _set_isa(name) -> previous name.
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
    const char *names[kGeomIsaCount];
    Py_ssize_t count = 0;
    for (int isa = 0; isa < kGeomIsaCount; ++isa) {
        if (geom_isa_available(isa)) {
            names[count++] = geom_isa_name(isa);
        }
    }
    PyObject *tuple = PyTuple_New(count);
    for (Py_ssize_t i = 0; tuple != nullptr && i < count; ++i) {
        PyObject *item = PyUnicode_FromString(names[i]);
        if (item == nullptr || PyTuple_SetItem(tuple, i, item) != 0) {  // SetItem steals item
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    return tuple;
}

PyObject *current_isa(PyObject *, PyObject *) {
    return PyUnicode_FromString(geom_isa_name(geom_isa_current()));
}

PyObject *exact_fan_vertices(PyObject *, PyObject *) {
    return PyLong_FromLongLong(static_cast<long long>(tessarinth::exact_fan_vertices()));
}

PyObject *default_fan_vertices(PyObject *, PyObject *) {
    return PyLong_FromLongLong(static_cast<long long>(tessarinth::default_fan_vertices()));
}

PyObject *stream_points(PyObject *, PyObject *) {
    return PyLong_FromLongLong(static_cast<long long>(tessarinth::stream_points()));
}

// One dict for every exact sign that the module decides: the containment
// loops' (keys "containment_...") and the mesh's orientations ("mesh_...").
PyObject *exact_counters(PyObject *, PyObject *) {
    const tessarinth::ContainmentTotals c = tessarinth::exact_containment_totals();
    const tessarinth::MeshTotals m = tessarinth::mesh_totals();
    return Py_BuildValue("{sLsLsLsLsLsLsL}",
                         "containment_filtered", static_cast<long long>(c.filtered),
                         "containment_fallbacks", static_cast<long long>(c.fallbacks),
                         "containment_fan_points", static_cast<long long>(c.fan_points),
                         "containment_scan_points", static_cast<long long>(c.scan_points),
                         "containment_prepared", static_cast<long long>(c.prepared),
                         "mesh_filtered", static_cast<long long>(m.filtered),
                         "mesh_fallbacks", static_cast<long long>(m.fallbacks));
}

PyObject *default_counters(PyObject *, PyObject *) {
    const tessarinth::ContainmentTotals c = tessarinth::default_containment_totals();
    return Py_BuildValue("{sLsLsL}", "fan_points", static_cast<long long>(c.fan_points),
                         "scan_points", static_cast<long long>(c.scan_points), "prepared",
                         static_cast<long long>(c.prepared));
}

PyMethodDef module_methods[] = {
    {"_set_isa", set_isa, METH_VARARGS,
     "_set_isa(name, /)\n--\n\nRun the loops and the mesh's queries built for this instruction set;\n"
     "returns the previous one."},
    {"_available_isas", available_isas, METH_NOARGS,
     "_available_isas()\n--\n\nThe instruction sets that this build and this CPU can run, narrowest first."},
    {"_current_isa", current_isa, METH_NOARGS,
     "_current_isa()\n--\n\nThe instruction set in use, by the loops and by the mesh's queries."},
    {"_exact_fan_vertices", exact_fan_vertices, METH_NOARGS,
     "_exact_fan_vertices()\n--\n\nThe exact mode takes its fan route for strictly convex polygons of more\n"
     "vertices than this (after repeated and collinear vertices are dropped)."},
    {"_default_fan_vertices", default_fan_vertices, METH_NOARGS,
     "_default_fan_vertices()\n--\n\nThe default test takes its fan route for polygons of more vertices\n"
     "than this with the loops in use."},
    {"_stream_points", stream_points, METH_NOARGS,
     "_stream_points()\n--\n\nFrom how many points the loops in use write the results of one line or\n"
     "one triangle for packed points past the caches."},
    {"_exact_counters", exact_counters, METH_NOARGS,
     "_exact_counters()\n--\n\nTotals of the exact signs: the containment loops' (containment_*)\n"
     "and the mesh's orientations (mesh_*)."},
    {"_default_counters", default_counters, METH_NOARGS,
     "_default_counters()\n--\n\nTotals of the routes the default containment loops took."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "tessarinth._core",
    "The kernel's routines as NumPy generalized ufuncs and the mesh's index\n"
    "(use the functions and TriangleMesh of the tessarinth package).",
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const GeomStop *tessarinth::signal_stop() {
    return PyThread_get_thread_ident() == main_thread ? &signal_handlers : nullptr;
}

bool tessarinth::is_kernel_array(PyObject *obj, int type) {
    if (!PyArray_Check(obj)) {
        return false;
    }
    PyArrayObject *array = reinterpret_cast<PyArrayObject *>(obj);
    return PyArray_EquivTypenums(PyArray_TYPE(array), type) && PyArray_ISNOTSWAPPED(array) &&
           PyArray_IS_C_CONTIGUOUS(array);
}

PyObject *tessarinth::aligned_reference(PyObject *obj) {
    PyArrayObject *array = reinterpret_cast<PyArrayObject *>(obj);
    if (PyArray_ISALIGNED(array)) {
        Py_INCREF(obj);
        return obj;
    }
    return PyArray_NewCopy(array, NPY_CORDER);
}

PyMODINIT_FUNC PyInit__core(void) {
    import_array();
    import_umath();
    if (!note_main_thread()) {
        return nullptr;
    }
    PyObject *module = PyModule_Create(&module_definition);
    if (module == nullptr) {
        return nullptr;
    }
    if (!tessarinth::add_ufuncs(module) || !tessarinth::add_mesh_index(module) ||
        !tessarinth::add_raster_functions(module) || !tessarinth::add_delaunay(module)) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
