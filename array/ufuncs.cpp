// The kernel's routines as NumPy generalized ufuncs, in tessarinth._core:
// registration and dispatch.  The loops themselves are in loops.h; the
// module and its test hooks are core.cpp's.
//
// NumPy does the array work: broadcasting, casting (booleans, integers and
// float16 become float32 or float64, everything else is refused), out=,
// axes=, memory overlap, zero sizes, and __array_ufunc__ dispatch.  The inner
// loops only read the numbers as doubles, call the kernel and store the
// results: they touch no Python object, so NumPy runs them with the GIL
// released.
//
// Each ufunc has a loop for float64 input, one for float32 input and, with
// two inputs, one for each mix of the two.  The loops read every float32
// value as it is and convert it to double, which is exact, so they give the
// float64 loops' bits for a float64 copy of the input without NumPy making
// that copy: float32 points beside a float64 line, triangle or polygon (a
// float64 literal, say) are read in float32, and the float64 operand is
// never rounded to float32.  Each input is read as float32 when it casts
// safely to float32 (float32, float16, booleans and integers of up to 16
// bits) and as float64 otherwise, NumPy casting what is neither float32 nor
// float64 as it does for any ufunc: either way the same doubles reach the
// kernel.  The results are float64 (bool for containment) in all.
//
// Signatures (frozen core dimensions, checked by NumPy):
//   half_plane_distance, half_plane_distance_unnormalised  (2,2),(2)->()
//   interpolate_triangle                                   (2),(3,3)->()
//   point_in_polygon_convex, point_in_polygon_convex_exact (2),(n,2)->()
//   is_convex_ccw                                          (n,2)->()
// The public functions in tessarinth/_arrays.py wrap these, choose the
// normalised or exact variant, and refuse polygons of fewer than three
// vertices for containment (the loops themselves accept any n: n <= 0
// reads nothing).
//
// The containment loops keep state across the inner-loop calls of one
// ufunc call: the polygon prepared for the points (polygon.h), whatever
// layout makes NumPy split the points into runs.  They are registered as
// NumPy 2 ArrayMethods, whose get_loop hands each call its own state
// (freed by NumPy when the call ends), with a promoter that casts what the
// other ufuncs' legacy loops accept (numbers that cast safely to float64)
// and refuses the rest.  is_convex_ccw is one too, so that it can raise
// MemoryError (as can the float32 containment loops, which convert the
// polygon to doubles).  The other loops need no state and cannot fail: legacy
// loops, the float32 one listed first so that NumPy's search by safe casts
// finds it first.
//
// A call made on the main thread runs Python's signal handlers as it works
// (core.h's signal stop): the containment and convexity loops cut their
// outer count into slices (base/stop.h), each at most the points whose
// worst case fits the kernel's work bound (every edge of the polygon, or
// a fan's search), timed, the stop polled between them when due; the
// state that times them lasts for the whole ufunc call, across NumPy's
// inner-loop calls.  A handler's exception makes the loop return -1 with
// it set (the GIL taken for the handlers, as NumPy runs these loops
// without it), and NumPy raises it; what the output holds then is
// undefined.  Each point's answer is its own, so a slice gives the
// answers the whole run would.
//
// Each loop exists three times, for the x86-64 baseline (SSE2), for AVX2 and
// for AVX-512 (both without FMA); the same code is compiled for each, and
// every operation is a correctly rounded IEEE 754 operation either way, so
// all give the same bits.  The kernel chooses the set (base/isa.h: the
// widest the CPU and the system support, unless TESSARINTH_ISA names
// another), and the mesh's queries run the same choice.  The tests run
// every path.
#include "core.h"

#include <atomic>
#include <cfenv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/isa.h"
#include "base/stop.h"
#include "loops.h"

using tessarinth::Index;
using tessarinth::LoopSet;
using tessarinth::PolygonCall;

static_assert(std::is_same<npy_intp, Index>::value, "the loops index with npy_intp");

namespace {

// --- the instruction set -----------------------------------------------------
// The loops of each set of base/isa.h, by its number; the kernel chooses the
// set (the CPU, TESSARINTH_ISA), and every call runs the loops of the set
// chosen when it begins.
#if defined(GEOM_WIDER_ISAS)
const LoopSet *const kLoopSets[kGeomIsaCount] = {&tessarinth::loops_baseline, &tessarinth::loops_avx2,
                                                 &tessarinth::loops_avx512};
#else
const LoopSet *const kLoopSets[kGeomIsaCount] = {&tessarinth::loops_baseline, nullptr, nullptr};
#endif

const LoopSet *active() { return kLoopSets[geom_isa_current()]; }

// NaN and infinite results are part of these functions' contract (a line
// whose points coincide, collinear triangle vertices, overflowing input),
// exactly as in the per-call module, which never warns.  NumPy would turn
// the floating-point status flags they raise into RuntimeWarnings, so each
// loop clears them when it is done.  Only those four flags are looked at
// first: nearly every operation raises "inexact", which NumPy ignores, and
// testing costs a few cycles where clearing (the x87 environment too) costs
// more than a block of points: containment in rows of 15 points spent a
// tenth of its time there.
void clear_status_flags() {
    if (std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW | FE_UNDERFLOW) != 0) {
        std::feclearexcept(FE_ALL_EXCEPT);
    }
}

// --- counters ----------------------------------------------------------------
// What the exact loops did, summed over all calls, for the tests and the
// benchmark (tessarinth._core._exact_counters()).  Each call counts in its
// own state and adds its totals once, when NumPy frees that state.
std::atomic<std::int64_t> exact_filtered{0};
std::atomic<std::int64_t> exact_fallbacks{0};
std::atomic<std::int64_t> exact_fan_points{0};
std::atomic<std::int64_t> exact_scan_points{0};
std::atomic<std::int64_t> exact_prepared{0};

// The default loops' routes: points answered by the fan search
// (rounded_fan_ops.h), points that took a scan of every edge, polygons
// prepared (tessarinth._core._default_counters()).
std::atomic<std::int64_t> default_fan_points{0};
std::atomic<std::int64_t> default_scan_points{0};
std::atomic<std::int64_t> default_prepared{0};

void add_default_totals(const GeomExactCounts &counts) {
    default_fan_points.fetch_add(counts.fan_points, std::memory_order_relaxed);
    default_scan_points.fetch_add(counts.scan_points, std::memory_order_relaxed);
    default_prepared.fetch_add(counts.prepared, std::memory_order_relaxed);
}

void add_exact_totals(const GeomExactCounts &counts) {
    exact_filtered.fetch_add(counts.filtered, std::memory_order_relaxed);
    exact_fallbacks.fetch_add(counts.fallbacks, std::memory_order_relaxed);
    exact_fan_points.fetch_add(counts.fan_points, std::memory_order_relaxed);
    exact_scan_points.fetch_add(counts.scan_points, std::memory_order_relaxed);
    exact_prepared.fetch_add(counts.prepared, std::memory_order_relaxed);
}

// --- legacy loops: no state --------------------------------------------------
using PlainLoop = void (*)(char *const *, const Index *, const Index *);

template <PlainLoop LoopSet::*Member>
void legacy_entry(char **args, const npy_intp *dimensions, const npy_intp *steps, void *) {
    (active()->*Member)(args, dimensions, steps);
    clear_status_flags();
}

// --- containment loops: one state per call -----------------------------------
struct CallState {
    NpyAuxData base;  // first: NumPy sees a pointer to it
    const LoopSet *loops;
    PolygonCall call;
    tessarinth::VertexCopy vertices;  // the float32 loops' polygon as doubles
    const GeomStop *stop;             // the signal stop, or null off the main thread
    GeomSlicer slicer{nullptr, 1, 1}; // the points' slices, over the whole call
};

void free_call_state(NpyAuxData *data) {
    CallState *state = reinterpret_cast<CallState *>(data);
    if (state->call.exact != 0) {
        add_exact_totals(state->call.counts);
    } else {
        add_default_totals(state->call.counts);
    }
    std::free(state->call.heap);
    std::free(state->vertices.xy);
    state->~CallState();
    std::free(state);
}

CallState *new_call_state(int exact, const LoopSet *loops, const GeomStop *stop);

NpyAuxData *clone_call_state(NpyAuxData *data) {
    const CallState *state = reinterpret_cast<const CallState *>(data);
    CallState *copy = new_call_state(state->call.exact, state->loops, state->stop);
    return copy != nullptr ? &copy->base : nullptr;
}

CallState *new_call_state(int exact, const LoopSet *loops, const GeomStop *stop) {
    void *memory = std::malloc(sizeof(CallState));
    if (memory == nullptr) {
        return nullptr;
    }
    // Every member set but the polygon's own storage (call.local, 8 KiB),
    // which each preparation writes before anything reads it: zeroing it
    // cost a tenth of a one-point call.
    CallState *state = new (memory) CallState;
    state->base = NpyAuxData{};
    state->base.free = free_call_state;
    state->base.clone = clone_call_state;
    state->loops = loops;
    PolygonCall &call = state->call;
    call.exact = exact;
    call.prepared_from = nullptr;
    call.seen = nullptr;
    call.polygon = GeomPreparedPolygon{};
    call.counts = GeomExactCounts{};
    call.heap = nullptr;
    call.heap_doubles = 0;
    state->vertices = tessarinth::VertexCopy{};
    state->stop = stop;
    state->slicer = GeomSlicer(stop, 1, kGeomPolygonSlicePoints);
    return state;
}

// A loop that found no memory raises MemoryError, taking the GIL, which
// NumPy released around it.
int no_memory() {
    PyGILState_STATE gil = PyGILState_Ensure();
    PyErr_NoMemory();
    PyGILState_Release(gil);
    return -1;
}

// Runs `run(args, dimensions)` (false: no memory) over the outer count in
// the slicer's slices, each slice's operands advanced by the outer
// strides; `cost(dimensions)` is the most work of one item as the call
// now stands, and no slice is shorter than `least` items (unless its run
// is).  0, or -1 with MemoryError or a signal handler's exception set.
template <int Operands, std::int64_t Least, typename Run, typename Cost>
int in_slices(GeomSlicer &slicer, char *const *data, const npy_intp *dimensions,
              const npy_intp *strides, Run run, Cost cost) {
    if (!slicer.active()) {
        return run(data, dimensions) ? 0 : no_memory();
    }
    char *args[Operands];
    for (int i = 0; i < Operands; ++i) {
        args[i] = data[i];
    }
    npy_intp dims[3] = {0, dimensions[1], Operands == 3 ? dimensions[2] : 0};
    for (npy_intp left = dimensions[0]; left > 0;) {
        const std::int64_t most = geom_slice_most(cost(dimensions));
        slicer.bound(most > Least ? most : Least);
        dims[0] = slicer.next(left);
        if (!run(args, dims)) {
            return no_memory();
        }
        for (int i = 0; i < Operands; ++i) {
            args[i] += dims[0] * strides[i];
        }
        left -= dims[0];
        if (!slicer.done(dims[0])) {
            return -1;  // a signal handler's exception is set
        }
    }
    return 0;
}

// One point's most work: every edge of its polygon when each point has its
// own (answered point by point); for a polygon that the points share, its
// prepared route's, once it is prepared, and before that every edge, but
// for no fewer points than a preparation is made for (LoopSet), so that
// the first slice takes the route that the whole run would.
std::int64_t point_cost(const CallState &state, const npy_intp *dimensions,
                        const npy_intp *strides) {
    const std::int64_t edges = static_cast<std::int64_t>(dimensions[2]);
    if (strides[1] != 0) {
        return edges;
    }
    if (state.call.prepared_from != nullptr) {
        return geom_prepared_point_cost(state.call.polygon);
    }
    const std::int64_t points = state.loops->prepare_points;
    return edges * points <= kGeomSliceWork ? edges : kGeomSliceWork / points;
}

int polygon_entry(PyArrayMethod_Context *, char *const *data, const npy_intp *dimensions,
                  const npy_intp *strides, NpyAuxData *auxdata) {
    CallState *state = reinterpret_cast<CallState *>(auxdata);
    const int result = in_slices<3, kGeomPolygonSlicePoints>(
        state->slicer, data, dimensions, strides,
        [&](char *const *args, const npy_intp *dims) {
            state->loops->polygon(args, dims, strides, state->call);
            return true;
        },
        [&](const npy_intp *dims) { return point_cost(*state, dims, strides); });
    clear_status_flags();
    return result;
}

int polygon_entry_f32(PyArrayMethod_Context *, char *const *data, const npy_intp *dimensions,
                      const npy_intp *strides, NpyAuxData *auxdata) {
    CallState *state = reinterpret_cast<CallState *>(auxdata);
    const int result = in_slices<3, kGeomPolygonSlicePoints>(
        state->slicer, data, dimensions, strides,
        [&](char *const *args, const npy_intp *dims) {
            return state->loops->polygon_f32(args, dims, strides, state->call, state->vertices);
        },
        [&](const npy_intp *dims) { return point_cost(*state, dims, strides); });
    clear_status_flags();
    return result;
}

// The mixed loops (float32 points, float64 polygon and the converse), one
// entry for both, of polygon_entry_f32's form.
using MixedPolygonLoop = bool (*)(char *const *, const Index *, const Index *, PolygonCall &,
                                  tessarinth::VertexCopy &);

template <MixedPolygonLoop LoopSet::*Member>
int polygon_entry_mixed(PyArrayMethod_Context *, char *const *data, const npy_intp *dimensions,
                        const npy_intp *strides, NpyAuxData *auxdata) {
    CallState *state = reinterpret_cast<CallState *>(auxdata);
    const int result = in_slices<3, kGeomPolygonSlicePoints>(
        state->slicer, data, dimensions, strides,
        [&](char *const *args, const npy_intp *dims) {
            return (state->loops->*Member)(args, dims, strides, state->call, state->vertices);
        },
        [&](const npy_intp *dims) { return point_cost(*state, dims, strides); });
    clear_status_flags();
    return result;
}

template <int Exact, PyArrayMethod_StridedLoop *Entry>
int polygon_get_loop(PyArrayMethod_Context *, int, int, const npy_intp *,
                     PyArrayMethod_StridedLoop **out_loop, NpyAuxData **out_data,
                     NPY_ARRAYMETHOD_FLAGS *flags) {
    CallState *state = new_call_state(Exact, active(), tessarinth::signal_stop());
    if (state == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    *out_loop = Entry;
    *out_data = &state->base;
    *flags = NPY_METH_NO_FLOATINGPOINT_ERRORS;
    return 0;
}

// is_convex_ccw: the canonical form needs memory, and without it there is
// no answer: the loop raises MemoryError.  Its state is the slicer alone
// (a polygon's work is its vertices).
using ConvexLoop = bool (*)(char *const *, const Index *, const Index *);

struct ConvexState {
    NpyAuxData base;  // first: NumPy sees a pointer to it
    const GeomStop *stop;
    GeomSlicer slicer{nullptr, 1, 1};
};

// The state of the last call that ended, kept for the next: most calls
// are of a few polygons, where a malloc and a free would cost a tenth.
std::atomic<ConvexState *> spare_convex_state{nullptr};

void free_convex_state(NpyAuxData *data) {
    ConvexState *state = spare_convex_state.exchange(reinterpret_cast<ConvexState *>(data));
    if (state != nullptr) {
        state->~ConvexState();
        std::free(state);
    }
}

ConvexState *new_convex_state(const GeomStop *stop);

NpyAuxData *clone_convex_state(NpyAuxData *data) {
    ConvexState *copy = new_convex_state(reinterpret_cast<ConvexState *>(data)->stop);
    return copy != nullptr ? &copy->base : nullptr;
}

ConvexState *new_convex_state(const GeomStop *stop) {
    ConvexState *state = spare_convex_state.exchange(nullptr);
    if (state == nullptr) {
        void *memory = std::malloc(sizeof(ConvexState));
        if (memory == nullptr) {
            return nullptr;
        }
        state = new (memory) ConvexState{};
    }
    state->base.free = free_convex_state;
    state->base.clone = clone_convex_state;
    state->stop = stop;
    state->slicer = GeomSlicer(stop, 1, 1);
    return state;
}

template <ConvexLoop LoopSet::*Member>
int convex_entry(PyArrayMethod_Context *, char *const *data, const npy_intp *dimensions,
                 const npy_intp *strides, NpyAuxData *auxdata) {
    const LoopSet *loops = active();
    const int result = in_slices<2, 1>(
        reinterpret_cast<ConvexState *>(auxdata)->slicer, data, dimensions, strides,
        [&](char *const *args, const npy_intp *dims) {
            return (loops->*Member)(args, dims, strides);
        },
        [](const npy_intp *dims) { return static_cast<std::int64_t>(dims[1]); });
    clear_status_flags();
    return result;
}

template <ConvexLoop LoopSet::*Member>
int convex_get_loop(PyArrayMethod_Context *, int, int, const npy_intp *,
                    PyArrayMethod_StridedLoop **out_loop, NpyAuxData **out_data,
                    NPY_ARRAYMETHOD_FLAGS *flags) {
    ConvexState *state = new_convex_state(tessarinth::signal_stop());
    if (state == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    *out_loop = convex_entry<Member>;
    *out_data = &state->base;
    *flags = NPY_METH_NO_FLOATINGPOINT_ERRORS;
    return 0;
}

// The loop that the legacy loops' type resolution (the first loop, all
// float32, the two mixes, then all float64, that every input casts to
// safely) would choose: each input float32 when it is one of `single`, else
// float64, when every input is one of `accepted` (bool, the integers,
// float16, float32, float64, and Python's int and float).  Anything else gets
// the same TypeError as from the other ufuncs.  (NumPy asks only where no
// loop matches the inputs exactly: float32 points and a float64 polygon find
// their loop without it.)
int promote(PyObject *ufunc, PyArray_DTypeMeta *const op_dtypes[], PyArray_DTypeMeta *const[],
            PyArray_DTypeMeta *new_op_dtypes[]) {
    PyArray_DTypeMeta *const single[] = {
        &PyArray_BoolDType,  &PyArray_ByteDType,   &PyArray_UByteDType, &PyArray_ShortDType,
        &PyArray_UShortDType, &PyArray_HalfDType, &PyArray_FloatDType,
    };
    PyArray_DTypeMeta *const accepted[] = {
        &PyArray_BoolDType,     &PyArray_ByteDType,      &PyArray_UByteDType,
        &PyArray_ShortDType,    &PyArray_UShortDType,    &PyArray_IntDType,
        &PyArray_UIntDType,     &PyArray_LongDType,      &PyArray_ULongDType,
        &PyArray_LongLongDType, &PyArray_ULongLongDType, &PyArray_HalfDType,
        &PyArray_FloatDType,    &PyArray_DoubleDType,    &PyArray_PyLongDType,
        &PyArray_PyFloatDType,
    };
    PyObject *nin = PyObject_GetAttrString(ufunc, "nin");
    if (nin == nullptr) {
        return -1;
    }
    const long inputs = PyLong_AsLong(nin);
    Py_DECREF(nin);
    if (inputs == -1 && PyErr_Occurred()) {
        return -1;
    }
    if (inputs < 1 || inputs > 2) {  // every ufunc here takes one or two
        PyErr_SetString(PyExc_TypeError, "unexpected number of ufunc inputs");
        return -1;
    }
    bool is_single[2] = {false, false};
    for (long i = 0; i < inputs; ++i) {
        bool found = false, found_single = false;
        for (PyArray_DTypeMeta *dtype : accepted) {
            found = found || op_dtypes[i] == dtype;
        }
        for (PyArray_DTypeMeta *dtype : single) {
            found_single = found_single || op_dtypes[i] == dtype;
        }
        is_single[i] = found_single;
        if (!found) {
            PyObject *name = PyObject_GetAttrString(ufunc, "__name__");
            if (name != nullptr) {
                PyErr_Format(PyExc_TypeError,
                             "ufunc '%U' not supported for the input types, and the inputs "
                             "could not be safely coerced to any supported types according "
                             "to the casting rule ''safe''",
                             name);
                Py_DECREF(name);
            }
            return -1;
        }
    }
    for (long i = 0; i <= inputs; ++i) {  // the inputs, then the one output
        PyArray_DTypeMeta *dtype = i == inputs ? &PyArray_BoolDType
                                   : is_single[i] ? &PyArray_FloatDType
                                                  : &PyArray_DoubleDType;
        Py_INCREF(reinterpret_cast<PyObject *>(dtype));
        new_op_dtypes[i] = dtype;
    }
    return 0;
}

// --- the table of ufuncs -----------------------------------------------------
// Legacy loops: float32 inputs, the two mixes, then float64, each with a
// float64 result.  NumPy takes the first loop that every input casts to
// safely, so all-float32 input finds the first, float32 beside float64 (or
// beside int32, which casts safely to float64 only) the mix that reads the
// float32 operand as it is.
constexpr int kLegacyLoops = 4;
PyUFuncGenericFunction distance_functions[] = {
    legacy_entry<&LoopSet::distance_f32>, legacy_entry<&LoopSet::distance_f32_f64>,
    legacy_entry<&LoopSet::distance_f64_f32>, legacy_entry<&LoopSet::distance>};
PyUFuncGenericFunction distance_unnormalised_functions[] = {
    legacy_entry<&LoopSet::distance_unnormalised_f32>,
    legacy_entry<&LoopSet::distance_unnormalised_f32_f64>,
    legacy_entry<&LoopSet::distance_unnormalised_f64_f32>,
    legacy_entry<&LoopSet::distance_unnormalised>};
PyUFuncGenericFunction triangle_functions[] = {
    legacy_entry<&LoopSet::triangle_f32>, legacy_entry<&LoopSet::triangle_f32_f64>,
    legacy_entry<&LoopSet::triangle_f64_f32>, legacy_entry<&LoopSet::triangle>};
void *const no_data[] = {nullptr, nullptr, nullptr, nullptr};
const char float_types[] = {NPY_FLOAT,  NPY_FLOAT,  NPY_DOUBLE,   // float32, float32
                            NPY_FLOAT,  NPY_DOUBLE, NPY_DOUBLE,   // float32, float64
                            NPY_DOUBLE, NPY_FLOAT,  NPY_DOUBLE,   // float64, float32
                            NPY_DOUBLE, NPY_DOUBLE, NPY_DOUBLE};  // float64, float64

struct UfuncEntry {
    const char *name;
    const char *signature;
    int inputs;
    // Either legacy loops and their types, or the get_loops of the
    // ArrayMethods with a bool result: of float64 inputs, of float32 ones
    // and (two inputs) of float32 then float64 and of float64 then float32.
    PyUFuncGenericFunction *functions;
    const char *types;
    PyArrayMethod_GetLoop *get_loop;
    PyArrayMethod_GetLoop *get_loop_f32;
    const char *doc;
    PyArrayMethod_GetLoop *get_loop_f32_f64;
    PyArrayMethod_GetLoop *get_loop_f64_f32;
};

const UfuncEntry ufunc_table[] = {
    {"half_plane_distance", "(2,2),(2)->()", 2, distance_functions, float_types, nullptr,
     nullptr, "Signed distance of each point from each line, normalised.", nullptr, nullptr},
    {"half_plane_distance_unnormalised", "(2,2),(2)->()", 2, distance_unnormalised_functions,
     float_types, nullptr, nullptr,
     "Signed distance of each point from each line, times the line's length.", nullptr, nullptr},
    {"interpolate_triangle", "(2),(3,3)->()", 2, triangle_functions, float_types, nullptr,
     nullptr, "Height of each point on the plane through each triangle.", nullptr, nullptr},
    {"point_in_polygon_convex", "(2),(n,2)->()", 2, nullptr, nullptr,
     polygon_get_loop<0, polygon_entry>, polygon_get_loop<0, polygon_entry_f32>,
     "Whether each point lies in each convex counter-clockwise polygon (any n;\n"
     "the public function refuses n < 3).",
     polygon_get_loop<0, polygon_entry_mixed<&LoopSet::polygon_f32_f64>>,
     polygon_get_loop<0, polygon_entry_mixed<&LoopSet::polygon_f64_f32>>},
    {"point_in_polygon_convex_exact", "(2),(n,2)->()", 2, nullptr, nullptr,
     polygon_get_loop<1, polygon_entry>, polygon_get_loop<1, polygon_entry_f32>,
     "Exact containment: every edge value, computed exactly, is <= 0 (any n;\n"
     "the public function refuses n < 3).",
     polygon_get_loop<1, polygon_entry_mixed<&LoopSet::polygon_f32_f64>>,
     polygon_get_loop<1, polygon_entry_mixed<&LoopSet::polygon_f64_f32>>},
    {"is_convex_ccw", "(n,2)->()", 1, nullptr, nullptr, convex_get_loop<&LoopSet::convex>,
     convex_get_loop<&LoopSet::convex_f32>,
     "Whether each polygon, ignoring repeated vertices and vertices on the\n"
     "segment between their neighbours, is strictly convex and counter-clockwise\n"
     "(decided exactly; False for n < 3).", nullptr, nullptr},
};

// Adds the ArrayMethod of these inputs (`first` for the first, `rest` for
// any other) and a bool result to the ufunc.
bool add_method(PyObject *ufunc, const UfuncEntry &entry, PyArray_DTypeMeta *first,
                PyArray_DTypeMeta *rest, PyArrayMethod_GetLoop *get_loop) {
    PyArray_DTypeMeta *dtypes[3];
    for (int i = 0; i <= entry.inputs; ++i) {
        dtypes[i] = i == entry.inputs ? &PyArray_BoolDType : i == 0 ? first : rest;
    }
    PyType_Slot slots[] = {{NPY_METH_get_loop, reinterpret_cast<void *>(get_loop)},
                           {0, nullptr}};
    PyArrayMethod_Spec method = {entry.name, entry.inputs, 1, NPY_NO_CASTING,
                               NPY_METH_NO_FLOATINGPOINT_ERRORS, dtypes, slots};
    return PyUFunc_AddLoopFromSpec(ufunc, &method) == 0;
}

// A ufunc of ArrayMethods, for float64 and for float32 inputs and their
// mixes, and a promoter for the rest.  Returns a new reference, or null
// with an exception set.
PyObject *method_ufunc(const UfuncEntry &entry) {
    PyObject *ufunc = PyUFunc_FromFuncAndDataAndSignature(
        nullptr, nullptr, nullptr, 0, entry.inputs, 1, PyUFunc_None, entry.name, entry.doc, 0,
        entry.signature);
    if (ufunc == nullptr) {
        return nullptr;
    }
    PyObject *any = nullptr, *promoter = nullptr;
    PyArray_DTypeMeta *const f64 = &PyArray_DoubleDType, *const f32 = &PyArray_FloatDType;
    bool ok = add_method(ufunc, entry, f64, f64, entry.get_loop) &&
              add_method(ufunc, entry, f32, f32, entry.get_loop_f32);
    if (ok && entry.get_loop_f32_f64 != nullptr) {
        ok = add_method(ufunc, entry, f32, f64, entry.get_loop_f32_f64) &&
             add_method(ufunc, entry, f64, f32, entry.get_loop_f64_f32);
    }
    if (ok) {
        any = entry.inputs == 2 ? Py_BuildValue("(OOO)", Py_None, Py_None, Py_None)
                                : Py_BuildValue("(OO)", Py_None, Py_None);
        promoter = PyCapsule_New(reinterpret_cast<void *>(promote),
                                 "numpy._ufunc_promoter", nullptr);
        ok = any != nullptr && promoter != nullptr &&
             PyUFunc_AddPromoter(ufunc, any, promoter) == 0;
    }
    Py_XDECREF(any);
    Py_XDECREF(promoter);
    if (!ok) {
        Py_DECREF(ufunc);
        return nullptr;
    }
    return ufunc;
}

PyObject *make_ufunc(const UfuncEntry &entry) {
    if (entry.get_loop != nullptr) {
        return method_ufunc(entry);
    }
    return PyUFunc_FromFuncAndDataAndSignature(entry.functions, no_data, entry.types,
                                               kLegacyLoops, entry.inputs, 1, PyUFunc_None, entry.name,
                                               entry.doc, 0, entry.signature);
}

}  // namespace

namespace tessarinth {

bool add_ufuncs(PyObject *module) {
    for (const UfuncEntry &entry : ufunc_table) {
        PyObject *ufunc = make_ufunc(entry);
        if (ufunc == nullptr || PyModule_AddObject(module, entry.name, ufunc) < 0) {
            Py_XDECREF(ufunc);  // AddObject steals the reference only when it succeeds
            return false;
        }
    }
    return true;
}

ContainmentTotals exact_containment_totals() {
    return {exact_filtered.load(), exact_fallbacks.load(), exact_fan_points.load(),
            exact_scan_points.load(), exact_prepared.load()};
}

ContainmentTotals default_containment_totals() {
    return {0, 0, default_fan_points.load(), default_scan_points.load(), default_prepared.load()};
}

std::int64_t default_fan_vertices() { return active()->default_fan_vertices; }

std::int64_t stream_points() { return active()->stream_points; }

std::int64_t exact_fan_vertices() { return static_cast<std::int64_t>(kGeomFanVertices); }

}  // namespace tessarinth
