#!/usr/bin/env bash
# A bounded fuzzing run of the three functions (atheris) on an ASan + UBSan
# build of the extension, compiled by clang with libFuzzer's coverage
# instrumentation.  A finding fails CI and leaves its input in
# tests/fuzz/regressions/ (replayed by the test suite from then on).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need clang libclang-rt-14-dev
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore "atheris>=2.3"
BUILD=${BUILD:-$CI_BUILD/fuzz}
SECONDS_TO_RUN=${FUZZ_SECONDS:-60}

CXX=clang++ build_module "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function,vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

ATHERIS=$("$PYTHON" -c "import atheris; print(atheris.path())")  # holds its ASan + libFuzzer runtime
corpus=$(mktemp -d)

cp "$ROOT"/tests/fuzz/corpus/* "$corpus"/
find "$ROOT/tests/fuzz/regressions" -type f ! -name "*.md" -exec cp {} "$corpus"/ \;
cd "$BUILD"
PYTHONPATH="$BUILD" LD_PRELOAD="$ATHERIS/asan_with_fuzzer.so" \
ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16 UBSAN_OPTIONS=halt_on_error=1 PYTHONMALLOC=malloc \
  "$PYTHON" "$ROOT/tests/fuzz/fuzz_bindings.py" -max_total_time="$SECONDS_TO_RUN" \
  -artifact_prefix="$ROOT/tests/fuzz/regressions/" -print_final_stats=1 -timeout=20 "$corpus" 2>&1 |
  tail -n 40
exit "${PIPESTATUS[0]}"
