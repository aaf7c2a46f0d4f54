#!/usr/bin/env bash
# valgrind memcheck over the tests of every result and error path, of the
# per-call module and of the array functions: no invalid access, no use of
# uninitialised values, and no block allocated by the module (or by the
# interpreter or NumPy on its behalf) definitely or indirectly lost.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need valgrind
BUILD=${BUILD:-$CI_BUILD/valgrind}
build_module "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo

export PYTHONMALLOC=malloc HYPOTHESIS_PROFILE=dev
# The array tests on a few thousand points instead of a million: valgrind
# runs some fifty times slower, and the leaks it finds do not need size.
export TESSARINTH_MEMORY_POINTS=2000
imports_from "$BUILD"
T="$ROOT/tests"
# The tests in groups, each in a valgrind process of its own, side by side
# (one after the other on a single core): two of about equal time, and the
# mesh's.
groups=(
  "$T/fuzz/test_fuzz_corpus.py::test_replay_arrays"
  "$T/module/test_point_in_polygon_convex.py $T/module/test_half_plane_distance.py $T/module/test_interpolate_triangle.py $T/arrays/test_array_memory.py"
  "$T/mesh"
)
# What each group leaves out: polygons and buffers too large for valgrind's
# pace; of the mesh, its rational-oracle and budget tests (minutes under
# valgrind), keeping every error path, the queries that find nothing, the
# non-finite input, pickling and the shared edges.
selections=(
  "not large_polygon and not buffers_are_released"
  "not large_polygon and not buffers_are_released"
  "bad or single or without_usable or unusable or non_finite or pickles or shared_edges or own_copies or grid-1] or (delaunay_triangulation and (duplicates or whole_range))"
)
# Under valgrind, pytest's search of every installed distribution for
# plugins took some 100 s of each run: only Hypothesis's plugin is loaded.
memcheck() {  # memcheck INDEX: group INDEX under valgrind, its log in $BUILD.INDEX.*
  local index=$1
  shift
  # shellcheck disable=SC2086  # a group is a list of test paths
  PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONPATH="$BUILD" valgrind --quiet --leak-check=full \
    --show-leak-kinds=definite,indirect \
    --track-origins=yes --log-file="$BUILD.$index.valgrind.log" \
    "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" -p no:cacheprovider \
    -p _hypothesis_pytestplugin -q ${groups[$index]} -k "${selections[$index]}" "$@" \
    >"$BUILD.$index.log" 2>&1
}
status=0
if [ "$JOBS" -gt 1 ]; then
  pids=()
  for index in "${!groups[@]}"; do
    memcheck "$index" "$@" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for index in "${!groups[@]}"; do memcheck "$index" "$@" || status=1; done
fi
for index in "${!groups[@]}"; do
  echo "== ${groups[$index]//$T\//tests/}"
  tail -n 15 "$BUILD.$index.log"
done
# The interpreter's own false reports are filtered out afterwards (see
# valgrind_findings.py); what is left must be nothing.
for index in "${!groups[@]}"; do
  "$PYTHON" "$ROOT/.ci/valgrind_findings.py" "$BUILD.$index.valgrind.log" || status=1
done
exit "$status"
