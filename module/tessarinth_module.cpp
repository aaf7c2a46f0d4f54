// The _tessarinth_c extension module: CPython bindings of the geometry
// kernel.
//
// Each binding only parses, checks, calls the kernel and boxes the result.
// Every function is positional-only (METH_VARARGS without METH_KEYWORDS),
// every object it reads is borrowed, and the result is its only new
// reference.  Built for the stable ABI (Py_LIMITED_API 0x03090000, set by
// the build), so one wheel serves every CPython from 3.9 on.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/geom.h"

namespace {

// The documentation texts below (the module's, and each function's text
// after its signature line) are the module's documented texts, fixed word
// for word, slips included ("vecor", and "disabled using the `normalise`
// kwarg" although normalise is positional-only): never correct, reflow or
// extend them.  The README and docs/ describe the functions precisely, and
// tests/module/test_module.py compares each text in full.
constexpr const char module_doc[] =
    "Shared algorithms which could be reused or optimised.";

// Each function's text begins with its signature, "name(...)\n--\n\n": the
// interpreter strips that line from __doc__ (which stays the text below it)
// and offers it as __text_signature__, so inspect.signature, help() and
// editors see the positional-only parameters.
constexpr const char half_plane_distance_doc[] =
    "half_plane_distance(line, point, normalise=True, /)\n"
    "--\n"
    "\n"
    "Return the signed half plane distance for this point and line.\n"
    "\n"
    "The span of the vector defined by the given line bisects the 2D\n"
    "plane. If the given point lies on the span of the vector, `0.0`\n"
    "is returned.\n"
    "A positive distance means that the point lies to the right of an\n"
    "observer looking along the vector, a negative distance is returned\n"
    "for points to their left.\n"
    "\n"
    "By default, the returned distance is normalised, i.e. it equals the\n"
    "actual Euclidean distance between the two points. This behaviour\n"
    "can be disabled using the `normalise` kwarg, which will result in\n"
    "slightly improved performance.\n"
    "You can also manually calculate the Euclidean distance by dividing\n"
    "the return value by the length of the input line.\n"
    "\n"
    "Arguments:\n"
    "    line {Line2D} -- The vector splitting the plane\n"
    "    point {Point2D} -- The point to test\n"
    "\n"
    "Keyword arguments:\n"
    "    normalise {bool} -- Whether to normalize the return distance\n"
    "        {default: {True}}\n"
    "\n"
    "Returns:\n"
    "    float -- The signed distance from the span of the vecor\n";

constexpr const char interpolate_triangle_doc[] =
    "interpolate_triangle(point, triangle, /)\n"
    "--\n"
    "\n"
    "Interpolate a point using the given triangle.\n"
    "\n"
    "Interpolate the height at a given point using Barycentric\n"
    "coordinates.\n"
    "\n"
    "Arguments:\n"
    "    point {Point2D} -- Target point as a tuple of two floats\n"
    "    triangle {Triangle3D} -- Triangle to use for interpolation, a\n"
    "        tuple of three tuples of three floats each\n"
    "\n"
    "Returns:\n"
    "    float -- The interpolated height of the point\n";

constexpr const char point_in_polygon_convex_doc[] =
    "point_in_polygon_convex(point, polygon, /)\n"
    "--\n"
    "\n"
    "Return whether the given point lies within the given polygon.\n"
    "\n"
    "Note that this algorithm does not check whether the given polygon\n"
    "is actually convex. It also does not check for self-intersections\n"
    "or whether the vertices are ordered in counter-clockwise order.\n"
    "\n"
    "Arguments:\n"
    "    point {Point2D} -- The point to check\n"
    "    polygon {Polygon2D} -- Any number of vertices forming a convex\n"
    "        polygon. At least three vertices are required.\n"
    "\n"
    "Raises:\n"
    "    ValueError: Raised if the given polygon tuple has fewer than\n"
    "        three vertices\n"
    "\n"
    "Returns:\n"
    "    bool -- Whether the point lies within the given polygon\n";

// Both the polygon and each of its vertices must pass PyTuple_Check (the
// tuple-subclass flag), and both failures share this text.
constexpr const char not_tuple_of_tuples[] =
    "polygon is expected a tuple of tuples";

// A malloc'd array of doubles, released on every path out of the binding.
// A stateless deleter (rather than a pointer to free) lets the release be
// inlined: at a few vertices the two allocations are a visible share of a
// call.
struct FreeDeleter {
    void operator()(double *memory) const noexcept { std::free(memory); }
};
using CoordinateBuffer = std::unique_ptr<double[], FreeDeleter>;

CoordinateBuffer allocate_coordinates(Py_ssize_t n) noexcept {
    void *memory = nullptr;
    if (static_cast<std::size_t>(n) <= SIZE_MAX / sizeof(double)) {
        memory = std::malloc(static_cast<std::size_t>(n) * sizeof(double));
    }
    return CoordinateBuffer(static_cast<double *>(memory));
}

// Adds the note "polygon vertex <index>, <x or y>" (PEP 678) to the
// exception that a vertex coordinate's conversion has just raised, so that
// an error in a polygon of a million vertices says which vertex failed.  The
// exception keeps its type, its message and its traceback: the note is one
// more line below them.
//
// Notes exist from CPython 3.11 on, and the 3.9 stable ABI has no call for
// them, so add_note is looked up on BaseException at run time; where it is
// absent nothing changes.  It is called as BaseException.add_note(exception,
// note), the way the interpreter adds its own notes, so that on 3.9 and 3.10
// an exception class with an add_note of its own is not called either.
// The note is a courtesy: if any step of it fails (no memory, a __notes__
// that is not a list), that error is dropped and the conversion's exception
// is restored as it was.
void note_vertex(Py_ssize_t index, const char *coordinate) noexcept {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Before 3.12 a pending exception may still be a type and a value that
    // is not its instance; add_note needs the instance.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject *add_note =
        PyObject_GetAttrString(PyExc_BaseException, "add_note");
    if (add_note == nullptr) {
        PyErr_Clear();  // before 3.11: no notes
    } else if (value != nullptr) {
        PyObject *note = PyUnicode_FromFormat("polygon vertex %zd, %s", index,
                                              coordinate);
        PyObject *added =
            note == nullptr ? nullptr
                            : PyObject_CallFunctionObjArgs(add_note, value,
                                                           note, nullptr);
        if (added == nullptr) {
            PyErr_Clear();
        }
        Py_XDECREF(added);
        Py_XDECREF(note);
    }
    Py_XDECREF(add_note);
    PyErr_Restore(type, value, traceback);
}

// half_plane_distance(line, point[, normalise]) -> float
PyObject *bind_half_plane_distance(PyObject *, PyObject *args) {
    double x1, y1, x2, y2, px, py;
    int normalise = 1;  // left out: normalise
    if (!PyArg_ParseTuple(args, "((dd)(dd))(dd)|p", &x1, &y1, &x2, &y2, &px,
                          &py, &normalise)) {
        return nullptr;
    }
    return PyFloat_FromDouble(
        geom_half_plane_distance(x1, y1, x2, y2, px, py, normalise));
}

// interpolate_triangle(point, triangle) -> float
PyObject *bind_interpolate_triangle(PyObject *, PyObject *args) {
    double px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3;
    if (!PyArg_ParseTuple(args, "(dd)((ddd)(ddd)(ddd))", &px, &py, &x1, &y1,
                          &z1, &x2, &y2, &z2, &x3, &y3, &z3)) {
        return nullptr;
    }
    return PyFloat_FromDouble(geom_interpolate_triangle(
        px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3));
}

// point_in_polygon_convex(point, polygon) -> int 1 or 0
//
// Every vertex is checked and converted before the first edge is tested, so
// the first faulty vertex decides the error even where an earlier edge
// would already reject the point.  Lengths and items are read from the
// tuple's own storage (PyTuple_Size, PyTuple_GetItem): a tuple subclass's
// __len__ and __getitem__ are not consulted (the point, read by the parser,
// goes through the sequence protocol and so through them).  A coordinate
// that does not convert raises its own exception, with a note naming the
// vertex where the interpreter has notes.  The polygon cannot change
// while a coordinate's __float__ runs Python code, since tuples are
// immutable.
PyObject *bind_point_in_polygon_convex(PyObject *, PyObject *args) {
    double px, py;
    PyObject *polygon;
    if (!PyArg_ParseTuple(args, "(dd)O", &px, &py, &polygon)) {
        return nullptr;
    }
    if (!PyTuple_Check(polygon)) {
        PyErr_SetString(PyExc_TypeError, not_tuple_of_tuples);
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_Size(polygon);
    if (n < 3) {
        PyErr_SetString(PyExc_ValueError,
                        "A valid polygon must have at least three vertices");
        return nullptr;
    }
    CoordinateBuffer xs = allocate_coordinates(n);
    if (!xs) {
        return PyErr_NoMemory();
    }
    CoordinateBuffer ys = allocate_coordinates(n);
    if (!ys) {
        return PyErr_NoMemory();
    }
    double *const x_values = xs.get();
    double *const y_values = ys.get();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *vertex = PyTuple_GetItem(polygon, i);
        if (!PyTuple_Check(vertex)) {
            PyErr_SetString(PyExc_TypeError, not_tuple_of_tuples);
            return nullptr;
        }
        if (PyTuple_Size(vertex) != 2) {
            PyErr_SetString(PyExc_TypeError, "polygon is not 2d");
            return nullptr;
        }
        // -1.0 is also a valid coordinate: only the exception tells.
        const double x = PyFloat_AsDouble(PyTuple_GetItem(vertex, 0));
        if (x == -1.0 && PyErr_Occurred()) {
            note_vertex(i, "x");
            return nullptr;
        }
        x_values[i] = x;
        const double y = PyFloat_AsDouble(PyTuple_GetItem(vertex, 1));
        if (y == -1.0 && PyErr_Occurred()) {
            note_vertex(i, "y");
            return nullptr;
        }
        y_values[i] = y;
    }
    const int inside = geom_point_in_polygon_convex(
        px, py, x_values, y_values, static_cast<std::int64_t>(n));
    return PyLong_FromLong(inside);
}

PyMethodDef module_methods[] = {
    {"half_plane_distance", bind_half_plane_distance, METH_VARARGS,
     half_plane_distance_doc},
    {"interpolate_triangle", bind_interpolate_triangle, METH_VARARGS,
     interpolate_triangle_doc},
    {"point_in_polygon_convex", bind_point_in_polygon_convex, METH_VARARGS,
     point_in_polygon_convex_doc},
    {nullptr, nullptr, 0, nullptr},
};

// Single-phase initialisation, no per-module state (size -1).  Writable: the
// interpreter fills in its head at import.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "_tessarinth_c",
    module_doc,
    -1,
    module_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The module file's only exported symbol.  1013 is PYTHON_API_VERSION, so
// this is PyModule_Create as the full API spells it (the limited API's
// macro would pass the ABI version, 3, instead).
PyMODINIT_FUNC PyInit__tessarinth_c(void) {
    return PyModule_Create2(&module_definition, 1013);
}
