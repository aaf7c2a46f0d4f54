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
# The selected tests, as pytest names them, dealt in turn to one valgrind
# process per core, side by side: each process then takes about as long.
cd "$ROOT"
selection=(tests/test_half_plane_distance.py tests/test_interpolate_triangle.py
           tests/test_point_in_polygon_convex.py tests/test_array_memory.py
           tests/test_fuzz_corpus.py::test_replay_arrays
           -k "not large_polygon and not buffers_are_released" "$@")
mapfile -t tests < <(PYTHONPATH="$BUILD" "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" \
  --rootdir "$ROOT" -p no:cacheprovider -p no:benchmark -q --collect-only "${selection[@]}" |
  grep '::')
[ "${#tests[@]}" -gt 0 ] || { echo "FAIL: no test selected"; exit 1; }
groups=$JOBS
echo "${#tests[@]} tests in $groups valgrind processes"
# Under valgrind, pytest's search of every installed distribution for
# plugins took some 100 s of each run: only Hypothesis's plugin is loaded.
memcheck() {  # memcheck INDEX: every groups-th test from INDEX on, its logs in $BUILD.INDEX.*
  local index=$1 part=()
  for ((i = index; i < ${#tests[@]}; i += groups)); do part+=("${tests[$i]}"); done
  PYTEST_DISABLE_PLUGIN_AUTOLOAD=1 PYTHONPATH="$BUILD" valgrind --quiet --leak-check=full \
    --show-leak-kinds=definite,indirect \
    --track-origins=yes --log-file="$BUILD.$index.valgrind.log" \
    "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" -p no:cacheprovider \
    -p _hypothesis_pytestplugin -q "${part[@]}" >"$BUILD.$index.log" 2>&1
}
status=0
pids=()
for ((index = 0; index < groups; index++)); do
  memcheck "$index" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for ((index = 0; index < groups; index++)); do
  echo "== valgrind process $((index + 1)) of $groups"
  tail -n 5 "$BUILD.$index.log"
done
# The interpreter's own false reports are filtered out afterwards (see
# valgrind_findings.py); what is left must be nothing.
for ((index = 0; index < groups; index++)); do
  "$PYTHON" "$ROOT/.ci/valgrind_findings.py" "$BUILD.$index.valgrind.log" || status=1
done
exit "$status"
