#!/usr/bin/env bash
# The same bits whatever the compiler and the optimisation level:
# 1. the native kernel tests, which compare by bits, pass built by GCC and by
#    Clang, unoptimised (-O0), at -O2, and at -O3 as a wheel is built
#    (Release), Clang's -O2 build on the kernel's plain path (no vector
#    lanes, as other compilers build it); each build is checked to have used
#    the level it claims;
# 2. the import check of tests/binaries/test_build.py passes on a module built
#    unoptimised, and refuses one whose squares call pow (nothing folds
#    pow(v, 2.0) into v * v at -O0) and one that measures with hypot.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
apt_need libgtest-dev clang

# level NAME: the CMake arguments that build at that level.
level() {
  case $1 in
    O0) echo "-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0" ;;
    O2) echo "-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2" ;;
    O3) echo "-DCMAKE_BUILD_TYPE=Release" ;;  # CMake's Release: -O3 -DNDEBUG
  esac
}

# The last -O option on the kernel's compile line is the level in force.
used_level() {
  "$PYTHON" - "$1/compile_commands.json" <<'PY'
import json, re, sys
commands = [c["command"] for c in json.load(open(sys.argv[1]))
            if c["file"].endswith("kernel/base/geom.cpp")]
levels = re.findall(r"(?:^|\s)-(O\w*)", commands[0])
print(levels[-1] if levels else "O0")  # no -O at all is -O0 too
PY
}

# native_tests CXX LEVEL [plain]: build by CXX at LEVEL, check the level, run
# the tests; with "plain", the kernel's plain path only (GEOM_PLAIN_ONLY: no
# vector lanes, as compilers other than GCC and Clang build it).
native_tests() {
  local cxx=$1 opt=$2 plain=${3:-}
  local dir=$CI_BUILD/compilers-$cxx-$opt${plain:+-plain}
  local flags=()
  [ -z "$plain" ] || flags=(-DCMAKE_CXX_FLAGS=-DGEOM_PLAIN_ONLY)
  # shellcheck disable=SC2046  # level gives several arguments
  CXX=$cxx build_module "$dir" -DTESSARINTH_BUILD_MODULE=OFF -DTESSARINTH_BUILD_TESTS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${flags[@]}" $(level "$opt") ||
    { echo "FAIL: the $cxx -$opt $plain build"; return 1; }
  local used
  used=$(used_level "$dir")
  [ "$used" = "$opt" ] || { echo "FAIL: $cxx $opt build compiled the kernel at -$used"; return 1; }
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure >"$dir.ctest.log" 2>&1 ||
    { cat "$dir.ctest.log"; echo "FAIL: native tests, $cxx -$opt $plain"; return 1; }
  printf '%-8s -%s %-5s: %s\n' "$cxx" "$opt" "$plain" "$(grep "tests passed" "$dir.ctest.log")"
}

echo "== native kernel tests"
# The two compilers side by side (configuring and testing are single-threaded).
pids=()
# Clang's -O2 build takes the plain path: the vector lanes are covered by
# its -O0 and -O3 builds and by GCC's three.
for cxx in g++ clang++; do
  (for opt in O0 O2 O3; do
    plain=
    [ "$cxx-$opt" != clang++-O2 ] || plain=plain
    native_tests "$cxx" "$opt" $plain || exit 1
  done) \
    >"$CI_BUILD/compilers-$cxx.out" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
cat "$CI_BUILD/compilers-g++.out" "$CI_BUILD/compilers-clang++.out"
[ "$status" -eq 0 ] || exit 1

echo "== the module imports exact library routines only"
build_module "$CI_BUILD/compilers-module-O0" $(level O0)
pytest_on "$CI_BUILD/compilers-module-O0" -q "$ROOT/tests/binaries/test_build.py" | tail -1

# import_mutant NAME ROUTINE LEVEL PYTHON-REGEX REPLACEMENT: base/formulas.h with
# one edit, built at LEVEL; the import check must fail, naming ROUTINE.
import_mutant() {
  local name=$1 routine=$2 opt=$3 pattern=$4 replacement=$5
  local source=$CI_BUILD/compilers-mutant-$name
  rm -rf "$source"
  mkdir -p "$source"
  for part in CMakeLists.txt kernel module stubs tests array; do
    [ ! -e "$ROOT/$part" ] || cp -r "$ROOT/$part" "$source"/
  done
  mutate "$source/kernel/base/formulas.h" "$pattern" "$replacement"
  # The baseline loops only: the mutated line is scalar code that every
  # module compiles (the per-call module among them, which the check then
  # names); the AVX2 and AVX-512 loops would only add build time.
  # shellcheck disable=SC2046
  SOURCE="$source" build_module "$source-build" -DTESSARINTH_WARNING_IS_ERROR=OFF \
    -DTESSARINTH_WIDER_LOOPS=OFF $(level "$opt")
  if pytest_on "$source-build" -q "$ROOT/tests/binaries/test_build.py" >"$source.log" 2>&1; then
    echo "MISSED: the import check passed a module that calls $routine ($name, -$opt)"
    return 1
  fi
  grep -qw "$routine" "$source.log" ||
    { cat "$source.log"; echo "FAIL: the import check failed without naming $routine"; return 1; }
  echo "caught: $name at -$opt ($(grep -cw "$routine" "$source.log") lines name $routine)"
}
# (the squared length is a template that vectors of doubles use too: the
# mutant squares by pow for doubles, the per-call module's type, only)
import_mutant pow-squares pow O0 \
  'return nx \* nx \+ ny \* ny;' \
  'if constexpr (sizeof(T) == sizeof(double)) { return std::pow(nx, 2.0) + std::pow(ny, 2.0); } else { return nx * nx + ny * ny; }'
import_mutant hypot-length hypot O2 \
  'const double length = std::sqrt\(geom_squared_length\(nx, ny\)\);' \
  'const double length = std::hypot(nx, ny);'
