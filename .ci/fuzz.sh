#!/usr/bin/env bash
# Bounded fuzzing runs (atheris) on an ASan + UBSan build of the extension
# and of the array package, compiled by clang with libFuzzer's coverage
# instrumentation: the three per-call functions, the array functions and the
# triangle mesh and its Delaunay triangulation, side by side.  A finding
# fails CI and leaves its input in tests/fuzz/regressions/ (arrays-* for the
# array harness, mesh-* for the mesh's, delaunay-* for the triangulation's),
# replayed by the test suite from then on.  FUZZ_SECONDS, FUZZ_ARRAY_SECONDS,
# FUZZ_MESH_SECONDS and FUZZ_DELAUNAY_SECONDS bound each run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need clang libclang-rt-14-dev
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore "atheris>=2.3"
BUILD=${BUILD:-$CI_BUILD/fuzz}
SECONDS_TO_RUN=${FUZZ_SECONDS:-45}
ARRAY_SECONDS_TO_RUN=${FUZZ_ARRAY_SECONDS:-45}
MESH_SECONDS_TO_RUN=${FUZZ_MESH_SECONDS:-45}
DELAUNAY_SECONDS_TO_RUN=${FUZZ_DELAUNAY_SECONDS:-45}

CXX=clang++ build_module "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function,vptr -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
for module in "$BUILD"/_tessarinth_c*.so "$BUILD"/tessarinth/_core*.so; do
  # grep -c reads the whole listing: grep -q would stop at the first match,
  # and nm, cut off in mid-write, would fail the pipeline (pipefail).
  nm -u "$module" | grep -c __asan_init >/dev/null || { echo "not instrumented: $module"; exit 1; }
done

ATHERIS=$("$PYTHON" -c "import atheris; print(atheris.path())")  # holds its ASan + libFuzzer runtime
export PYTHONPATH="$BUILD" LD_PRELOAD="$ATHERIS/asan_with_fuzzer.so" PYTHONMALLOC=malloc \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16 \
  UBSAN_OPTIONS=halt_on_error=1
# The fuzzers must call these builds, not the installed modules of the same names.
imports_from "$BUILD"

corpus=$(mktemp -d)
array_corpus=$(mktemp -d)
mesh_corpus=$(mktemp -d)
delaunay_corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$array_corpus" "$mesh_corpus" "$delaunay_corpus"' EXIT
cp "$ROOT"/tests/fuzz/corpus/* "$corpus"/
cp "$ROOT"/tests/fuzz/corpus_arrays/* "$array_corpus"/
cp "$ROOT"/tests/fuzz/corpus_mesh/* "$mesh_corpus"/
cp "$ROOT"/tests/fuzz/corpus_delaunay/* "$delaunay_corpus"/
find "$ROOT/tests/fuzz/regressions" -type f ! -name "*.md" ! -name "arrays-*" ! -name "mesh-*" \
  ! -name "delaunay-*" \
  -exec cp {} "$corpus"/ \;
find "$ROOT/tests/fuzz/regressions" -type f -name "arrays-*" -exec cp {} "$array_corpus"/ \;
find "$ROOT/tests/fuzz/regressions" -type f -name "mesh-*" -exec cp {} "$mesh_corpus"/ \;
find "$ROOT/tests/fuzz/regressions" -type f -name "delaunay-*" -exec cp {} "$delaunay_corpus"/ \;
cd "$BUILD"

# fuzz NAME HARNESS SECONDS CORPUS ARTIFACT_PREFIX [libFuzzer options...]: in
# the background, its output in $BUILD/NAME.log.  The harnesses fuzz
# side by side, each in a process of its own for its whole time.
fuzz() {
  local name=$1 harness=$2 seconds=$3 dir=$4 prefix=$5
  shift 5
  "$PYTHON" "$harness" -max_total_time="$seconds" -artifact_prefix="$prefix" \
    -print_final_stats=1 -timeout=20 "$@" "$dir" >"$BUILD/$name.log" 2>&1 &
}
fuzz bindings "$ROOT/tests/fuzz/fuzz_bindings.py" "$SECONDS_TO_RUN" "$corpus" \
  "$ROOT/tests/fuzz/regressions/"
bindings=$!
# Inputs describe whole calls on arrays: longer than libFuzzer's default.
fuzz arrays "$ROOT/tests/fuzz/fuzz_arrays.py" "$ARRAY_SECONDS_TO_RUN" "$array_corpus" \
  "$ROOT/tests/fuzz/regressions/arrays-" -max_len=2048
arrays=$!
fuzz mesh "$ROOT/tests/fuzz/fuzz_mesh.py" "$MESH_SECONDS_TO_RUN" "$mesh_corpus" \
  "$ROOT/tests/fuzz/regressions/mesh-" -max_len=2048
mesh=$!
fuzz delaunay "$ROOT/tests/fuzz/fuzz_delaunay.py" "$DELAUNAY_SECONDS_TO_RUN" "$delaunay_corpus" \
  "$ROOT/tests/fuzz/regressions/delaunay-" -max_len=2048
delaunay=$!
status=0
wait "$bindings" || status=1
echo "== fuzz_bindings.py, ${SECONDS_TO_RUN}s"
tail -n 40 "$BUILD/bindings.log"
wait "$arrays" || status=1
echo "== fuzz_arrays.py, ${ARRAY_SECONDS_TO_RUN}s"
tail -n 40 "$BUILD/arrays.log"
wait "$mesh" || status=1
echo "== fuzz_mesh.py, ${MESH_SECONDS_TO_RUN}s"
tail -n 40 "$BUILD/mesh.log"
wait "$delaunay" || status=1
echo "== fuzz_delaunay.py, ${DELAUNAY_SECONDS_TO_RUN}s"
tail -n 40 "$BUILD/delaunay.log"
exit "$status"
