// The floor for the benchmarks: the cheapest functions that keep the real
// module's calling convention.  Each parses the same format string, walks
// and converts the polygon the same way, and boxes a constant result of the
// same type; only the geometry (and the polygon's heap buffers) is missing.
// Built by bench/per_call.py (lib/common.py) for measuring only; never shipped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyObject *floor_half_plane_distance(PyObject *, PyObject *args) {
    double x1, y1, x2, y2, px, py;
    int normalise = 1;
    if (!PyArg_ParseTuple(args, "((dd)(dd))(dd)|p", &x1, &y1, &x2, &y2, &px, &py,
                          &normalise)) {
        return nullptr;
    }
    return PyFloat_FromDouble(0.0);
}

PyObject *floor_interpolate_triangle(PyObject *, PyObject *args) {
    double px, py, x1, y1, z1, x2, y2, z2, x3, y3, z3;
    if (!PyArg_ParseTuple(args, "(dd)((ddd)(ddd)(ddd))", &px, &py, &x1, &y1, &z1, &x2,
                          &y2, &z2, &x3, &y3, &z3)) {
        return nullptr;
    }
    return PyFloat_FromDouble(0.0);
}

PyObject *floor_point_in_polygon_convex(PyObject *, PyObject *args) {
    double px, py;
    PyObject *polygon;
    if (!PyArg_ParseTuple(args, "(dd)O", &px, &py, &polygon)) {
        return nullptr;
    }
    if (!PyTuple_Check(polygon)) {
        PyErr_SetString(PyExc_TypeError, "polygon is expected a tuple of tuples");
        return nullptr;
    }
    const Py_ssize_t n = PyTuple_Size(polygon);
    if (n < 3) {
        PyErr_SetString(PyExc_ValueError, "A valid polygon must have at least three vertices");
        return nullptr;
    }
    volatile double sink = 0.0;  // the conversions must not be optimised away
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *vertex = PyTuple_GetItem(polygon, i);
        if (!PyTuple_Check(vertex)) {
            PyErr_SetString(PyExc_TypeError, "polygon is expected a tuple of tuples");
            return nullptr;
        }
        if (PyTuple_Size(vertex) != 2) {
            PyErr_SetString(PyExc_TypeError, "polygon is not 2d");
            return nullptr;
        }
        const double x = PyFloat_AsDouble(PyTuple_GetItem(vertex, 0));
        if (x == -1.0 && PyErr_Occurred()) {
            return nullptr;
        }
        const double y = PyFloat_AsDouble(PyTuple_GetItem(vertex, 1));
        if (y == -1.0 && PyErr_Occurred()) {
            return nullptr;
        }
        sink = sink + x + y;
    }
    return PyLong_FromLong(0);
}

PyMethodDef floor_methods[] = {
    {"half_plane_distance", floor_half_plane_distance, METH_VARARGS, nullptr},
    {"interpolate_triangle", floor_interpolate_triangle, METH_VARARGS, nullptr},
    {"point_in_polygon_convex", floor_point_in_polygon_convex, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef floor_definition = {
    PyModuleDef_HEAD_INIT, "_tessarinth_floor", nullptr, -1, floor_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__tessarinth_floor(void) {
    return PyModule_Create2(&floor_definition, 1013);
}
