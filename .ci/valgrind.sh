#!/usr/bin/env bash
# valgrind memcheck over the tests of every result and error path: no invalid
# access, no use of uninitialised values, and no block allocated by the
# module (or by the interpreter on its behalf) definitely or indirectly lost.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need valgrind
BUILD=${BUILD:-$CI_BUILD/valgrind}
build_module "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo

export PYTHONMALLOC=malloc HYPOTHESIS_PROFILE=dev
# The interpreter's own false reports are filtered out afterwards (see
# valgrind_findings.py); what is left must be nothing.
PYTHONPATH="$BUILD" valgrind --quiet --leak-check=full \
  --show-leak-kinds=definite,indirect \
  --track-origins=yes --log-file="$BUILD.valgrind.log" \
  "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" -p no:cacheprovider -q \
  "$ROOT/tests/test_half_plane_distance.py" "$ROOT/tests/test_interpolate_triangle.py" \
  "$ROOT/tests/test_point_in_polygon_convex.py" -k "not large_polygon and not buffers_are_released" "$@"
"$PYTHON" "$ROOT/.ci/valgrind_findings.py" "$BUILD.valgrind.log"
