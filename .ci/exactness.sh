#!/usr/bin/env bash
# Bit-exactness where compilers break it:
# 1. an x86-64 build with FMA instructions available (-march=haswell): the
#    native and Python exactness tests pass, because contraction is off;
#    the same build with -ffp-contract=fast must fail them (so they can tell);
# 2. AArch64, where fused multiply-add is base ISA: the native tests,
#    cross-compiled and run under qemu-user, pass bit for bit (and fail with
#    -ffp-contract=fast);
# 3. excess precision (x87 arithmetic) is refused at compile time.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need libgtest-dev g++-aarch64-linux-gnu qemu-user
EXACT_TESTS=("$ROOT/tests/module/test_differential.py"
             "$ROOT/tests/module/test_half_plane_distance.py"
             "$ROOT/tests/module/test_interpolate_triangle.py"
             "$ROOT/tests/module/test_point_in_polygon_convex.py"
             "$ROOT/tests/arrays/test_array_differential.py"
             "$ROOT/tests/mesh/test_delaunay.py")
export HYPOTHESIS_PROFILE=dev

expect_failure() {  # expect_failure DESCRIPTION COMMAND...: the command must fail
  local what=$1
  shift
  if "$@" >$CI_BUILD/expected-failure.log 2>&1; then
    echo "FAIL: $what passed, so the tests cannot detect it"
    return 1
  fi
  echo "ok: $what is detected ($(grep -cE 'FAILED|failed|error' $CI_BUILD/expected-failure.log) failure lines)"
}

fma_cpu=no
grep -qw fma /proc/cpuinfo && fma_cpu=yes

# The aarch64 cross build (GoogleTest from source) runs in the background
# meanwhile: the x86-64 part is mostly single-threaded tests.
aarch64=$CI_BUILD/aarch64
build_module "$aarch64" -DCMAKE_TOOLCHAIN_FILE="$ROOT/.ci/aarch64-toolchain.cmake" \
  -DTESSARINTH_BUILD_MODULE=OFF -DTESSARINTH_BUILD_TESTS=ON \
  -DTESSARINTH_GTEST_SOURCE_DIR=/usr/src/googletest >"$aarch64.log" 2>&1 &
aarch64_build=$!

echo "== x86-64 with FMA available (-march=haswell), contraction off"
build_module $CI_BUILD/haswell -DTESSARINTH_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="-march=haswell"
if [ "$fma_cpu" = yes ]; then
  $CI_BUILD/haswell/kernel_tests --gtest_brief=1
  $CI_BUILD/haswell/delaunay_tests --gtest_brief=1
  pytest_on $CI_BUILD/haswell -q -p no:benchmark -n "$JOBS" "${EXACT_TESTS[@]}"
else
  echo "this CPU has no FMA: running the haswell build under qemu-x86_64"
  qemu-x86_64 -cpu Haswell $CI_BUILD/haswell/kernel_tests --gtest_brief=1
  qemu-x86_64 -cpu Haswell $CI_BUILD/haswell/delaunay_tests --gtest_brief=1
fi

echo "== the same with -ffp-contract=fast must fail"
# With the baseline loops only (compiled for haswell, so contracted too):
# the tests only have to fail on it, and the AVX2 and AVX-512 loops are the
# longest files to build.  The contraction-off build above has them all.
build_module $CI_BUILD/haswell-fast -DTESSARINTH_BUILD_TESTS=ON \
  -DCMAKE_CXX_FLAGS="-march=haswell" -DTESSARINTH_FP_CONTRACT=fast -DTESSARINTH_WIDER_LOOPS=OFF
fma_count() { objdump -d "$1" | grep -c vfmadd || true; }
fma_fast=$(fma_count $CI_BUILD/haswell-fast/_tessarinth_c*.so)
fma_off=$(fma_count $CI_BUILD/haswell/_tessarinth_c*.so)
echo "FMA instructions in the module: $fma_fast with contraction, $fma_off without"
[ "$fma_fast" -gt 0 ] || { echo "no FMA instructions were generated"; exit 1; }
[ "$fma_off" -eq 0 ] || { echo "FAIL: the contraction-off build contains FMA instructions"; exit 1; }
# The array package's module too: the array loops, the AVX-512 set
# included (AVX-512F has fused multiply-adds of its own, which -mno-fma
# leaves enabled; contraction off must keep every one of them out), and the
# mesh's queries, whose AVX2 copy is built with -mno-fma.
fma_array=$(objdump -d $CI_BUILD/haswell/tessarinth/_core*.so | grep -cE 'vf(n?)m(add|sub)' || true)
echo "FMA instructions in the array loops and the mesh without contraction: $fma_array"
[ "$fma_array" -eq 0 ] || { echo "FAIL: tessarinth._core contains FMA instructions"; exit 1; }
if [ "$fma_cpu" = yes ]; then
  expect_failure "native tests, FMA contraction" $CI_BUILD/haswell-fast/kernel_tests
  expect_failure "Python tests, FMA contraction" pytest_on $CI_BUILD/haswell-fast -q -x "${EXACT_TESTS[@]}"
else
  expect_failure "native tests, FMA contraction" qemu-x86_64 -cpu Haswell $CI_BUILD/haswell-fast/kernel_tests
fi

echo "== aarch64 under qemu-user"
dir=$aarch64
wait "$aarch64_build" || { cat "$aarch64.log"; exit 1; }
case "$(file "$dir/kernel_tests")" in *aarch64*) ;; *) echo "not an aarch64 binary"; exit 1 ;; esac
qemu-aarch64 "$dir/kernel_tests" --gtest_brief=1
# The in-circle predicate's exact paths and the triangulation's pinned rows.
qemu-aarch64 "$dir/delaunay_tests" --gtest_brief=1
# The contracted variant reuses the GoogleTest just built.
aarch64-linux-gnu-g++ -std=c++17 -O2 -static -ffp-contract=fast -I"$ROOT/kernel" -I"$ROOT/array" \
  -I/usr/src/googletest/googletest/include "$ROOT/kernel/base/geom.cpp" \
  "$ROOT/tests/native/kernel_test.cpp" -L"$dir/lib" -lgtest_main -lgtest -lpthread \
  -o "$dir/kernel_tests_contracted" 2>"$dir/contracted.log" || { cat "$dir/contracted.log"; exit 1; }
expect_failure "aarch64 native tests, FMA contraction" qemu-aarch64 "$dir/kernel_tests_contracted"

echo "== no excess precision"
expect_failure "x87 arithmetic (FLT_EVAL_METHOD 2)" \
  g++ -std=c++17 -O2 -mfpmath=387 -fsyntax-only -I"$ROOT/kernel" "$ROOT/kernel/base/geom.cpp"
grep -q "excess precision" "$CI_BUILD/expected-failure.log" ||
  { echo "FAIL: refused, but not for excess precision"; exit 1; }
g++ -std=c++17 -O2 -fsyntax-only -I"$ROOT/kernel" "$ROOT/kernel/base/geom.cpp"
