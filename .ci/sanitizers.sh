#!/usr/bin/env bash
# The whole Python suite on an AddressSanitizer + UndefinedBehaviorSanitizer
# build of the extension and of the array package, in the ordinary
# interpreter.  Any report fails.  NumPy itself is not instrumented: the
# preloaded runtime still sees every access our loops make to its arrays.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
BUILD=${BUILD:-$CI_BUILD/asan}

build_module "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
for module in "$BUILD"/_tessarinth_c*.so "$BUILD"/tessarinth/_core*.so; do
  # grep -c reads the whole listing: grep -q would stop at the first match,
  # and nm, cut off in mid-write, would fail the pipeline (pipefail).
  nm -u "$module" | grep -c __asan_init >/dev/null || { echo "not instrumented: $module"; exit 1; }
done

# Leaks are valgrind's job (the interpreter keeps much alive at exit); a
# small quarantine keeps the resident-memory checks meaningful.
# Each process writes its reports to a file of its own ($BUILD.report.PID),
# so none is lost with the output of a test process (pytest-xdist's workers).
rm -f "$BUILD".report.*
export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=4:abort_on_error=1:log_path=$BUILD.report
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$BUILD.report
export PYTHONMALLOC=malloc
export HYPOTHESIS_PROFILE=instrumented  # instrumented calls are slow; CI explores elsewhere
# The memory tests on 10^5 points instead of 10^6 (as valgrind's on fewer):
# a leak per call shows at either size, and the instrumented loops are slow.
export TESSARINTH_MEMORY_POINTS=100000
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# The suite must import these builds, not the installed modules of the same names.
imports_from "$BUILD"
# One test process per core: the suite's processes are independent.  The
# typing tests are left out: they run mypy and stubtest over the stubs, and
# under the preloaded sanitizers mypy alone took a third of this step; the
# tests step runs them.
pytest_on "$BUILD" -p no:benchmark -n "$JOBS" -s -q "$ROOT/tests" \
  --ignore-glob="*/test_*typing.py" -k "not mypy" "$@" 2>&1 | tee "$BUILD.log"
status=${PIPESTATUS[0]}
if grep -E "ERROR: AddressSanitizer|runtime error:" "$BUILD.log" "$BUILD".report.* 2>/dev/null; then
  echo "sanitizer reports found"; exit 1
fi
exit "$status"
