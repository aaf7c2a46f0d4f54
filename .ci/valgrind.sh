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
# The interpreter's own false reports are filtered out afterwards (see
# valgrind_findings.py); what is left must be nothing.
PYTHONPATH="$BUILD" valgrind --quiet --leak-check=full \
  --show-leak-kinds=definite,indirect \
  --track-origins=yes --log-file="$BUILD.valgrind.log" \
  "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" -p no:cacheprovider -q \
  "$ROOT/tests/test_half_plane_distance.py" "$ROOT/tests/test_interpolate_triangle.py" \
  "$ROOT/tests/test_point_in_polygon_convex.py" "$ROOT/tests/test_array_memory.py" \
  "$ROOT/tests/test_fuzz_corpus.py::test_replay_arrays" \
  -k "not large_polygon and not buffers_are_released" "$@"
"$PYTHON" "$ROOT/.ci/valgrind_findings.py" "$BUILD.valgrind.log"
