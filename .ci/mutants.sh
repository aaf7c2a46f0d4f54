#!/usr/bin/env bash
# Deliberately broken builds that the tests must catch.  Each mutant is one
# edit to a copy of the sources; the named checks must then fail.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rm -rf "$CI_BUILD"/mutants-*
export HYPOTHESIS_PROFILE=mutants  # no shrinking (tests/conftest.py)
T="$ROOT/tests"
failures=0

# mutant NAME FILE PYTHON-REGEX REPLACEMENT SANITIZE CHECK...
# The mutants share one copy of the sources for each kind of build (plain,
# or with AddressSanitizer), configured once: each edits its file, ninja
# recompiles what includes that file, and the edit is undone afterwards.
mutant() {
  local name=$1 file=$2 pattern=$3 replacement=$4 sanitize=$5
  shift 5
  local tree=$CI_BUILD/mutants-$sanitize
  local flags="" preload=""
  if [ "$sanitize" = asan ]; then
    flags="-fsanitize=address -fno-omit-frame-pointer"
    preload=$(gcc -print-file-name=libasan.so)
  fi
  if [ ! -f "$tree/build/build.ninja" ]; then
    rm -rf "$tree"
    mkdir -p "$tree/source"
    cp -r "$ROOT/CMakeLists.txt" "$ROOT/kernel" "$ROOT/module" "$ROOT/array" "$ROOT/stubs" \
      "$ROOT/tests" "$tree/source"/
    mutate "$tree/source/$file" "$pattern" "$replacement"
    # At -O0: a mutant only has to be caught, and the rebuild after each
    # edit (the loops of every instruction set include the kernel's headers)
    # is what this step spends its time on: on two cores 12 s at -O0, 21 s
    # at -O1, against a few seconds more for the tests, which stop at the
    # first failure.  The results are the same bits at every level (the
    # compilers step checks the native tests by bits at -O0 to -O3).
    # The baseline loops only: every mutated line is code that each
    # instruction set's loops compile alike (the tests run the baseline's
    # first and stop at its failure), and rebuilding the AVX2 and AVX-512
    # loops after each edit took most of the rebuild.
    SOURCE="$tree/source" build_module "$tree/build" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
      -DTESSARINTH_WARNING_IS_ERROR=OFF -DTESSARINTH_WIDER_LOOPS=OFF
  else
    mutate "$tree/source/$file" "$pattern" "$replacement"
    cmake --build "$tree/build" >"$tree/build.log" 2>&1 || { cat "$tree/build.log"; return 1; }
  fi
  cp "$ROOT/$file" "$tree/source/$file"  # undone for the next mutant's build
  if LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 pytest_on "$tree/build" -q -s -x "$@" \
       >"$tree/$name.log" 2>&1; then
    echo "MISSED: mutant '$name' passed $*"
    failures=$((failures + 1))
  else
    echo "caught: mutant '$name' ($(grep -E "^FAILED [^ ]+|^ERROR [^ ]+|AddressSanitizer: [a-z-]+|[0-9]+ failed" -o "$tree/$name.log" | head -1))"
  fi
}

mutant missing-free module/tessarinth_module.cpp \
  'PyErr_SetString\(PyExc_TypeError, "polygon is not 2d"\);' \
  'PyErr_SetString(PyExc_TypeError, "polygon is not 2d"); (void)xs.release(); (void)ys.release();' \
  none "$T/module/test_point_in_polygon_convex.py" "$T/module/test_ownership.py" -k "released or references"

mutant unchecked-float-conversion module/tessarinth_module.cpp \
  'if \(y == -1\.0 && PyErr_Occurred\(\)\)' 'if (false)' \
  none "$T/module/test_point_in_polygon_convex.py" -k errors

mutant nan-inside kernel/base/formulas.h \
  'if \(!\(geom_edge_value\(xi, yi, xj, yj, px, py\) <= 0\.0\)\)' \
  'if (geom_edge_value(xi, yi, xj, yj, px, py) > 0.0)' \
  none "$T/module/test_point_in_polygon_convex.py" -k results

# The block scan's verdicts: a point whose largest edge value is 0 (on an
# edge) taken for outside, and points past the coordinate limit (NaN and
# infinities among them, whose NaN edge values the maximum skips, so a NaN
# would count as inside) decided by the maximum instead of the per-point scan.
mutant block-scan-zero-outside kernel/polygon/scan.h \
  '\(m\[v\] <= 0\.0\) & \(\(limit' '(m[v] < 0.0) & ((limit' \
  none "$T/polygon/test_block_scan.py"

mutant block-scan-past-the-limit kernel/polygon/scan.h \
  '\(\(limit & geom_scan_bounded\(x\[v\], y\[v\]\)\) \+ 2\)' '(limit + 2)' \
  none "$T/polygon/test_block_scan.py"

mutant short-buffer module/tessarinth_module.cpp \
  'CoordinateBuffer ys = allocate_coordinates\(n\);' \
  'CoordinateBuffer ys = allocate_coordinates(n - 1);' \
  asan "$T/module/test_point_in_polygon_convex.py" -k results

mutant unscaled-length kernel/base/formulas.h \
  'if \(geom_plain_length\(geom_squared_length\(nx, ny\)\)\) \{' 'if (true) {' \
  none "$T/module/test_differential.py" -k half_plane

mutant swapped-operands kernel/base/formulas.h '    l3 = \(1\.0 - l1\) - l2;' \
  '    l3 = 1.0 - (l1 + l2);' none "$T/module/test_differential.py" -k triangle

# A group of points stops early once one of its vectors is rejected, not all.
mutant block-stops-early kernel/polygon/scan.h 'out &= m\[v\] > 0\.0;' 'out |= m[v] > 0.0;' \
  none "$T/arrays/test_array_differential.py" "$T/polygon/test_block_scan.py" \
  -k "many_points or near_edges or block_scan_is_the_scan"

mutant one-line-always-normalised array/loops.h \
  '(s\.line_coord\)|args, s), Normalise \? 1 : 0' '\1, 1' \
  none "$T/arrays/test_array_differential.py" -k "half_plane_distance"

# A polygon per point, the branch-free loop: a NaN edge value taken for
# inside, and the closing edge (last vertex to first) of a packed polygon
# never tested.
mutant lanes-nan-inside kernel/base/formulas.h '    return e <= 0\.0;' \
  '    return !(e > 0.0);' none "$T/polygon/test_polygon_per_point.py"

mutant lanes-open-polygon array/layouts.h 'const int j = i \+ 1 < Packed \? i \+ 1 : 0;' \
  'const int j = i + 1 < Packed ? i + 1 : i;' none "$T/polygon/test_polygon_per_point.py"

# Mixed float32 and float64 input: without its own loops NumPy would cast
# the float32 operand to a float64 copy (the same bits, so only the loop
# that NumPy resolves and the memory used tell).
mutant mixed-loops-unregistered array/ufuncs.cpp \
  'if \(ok && entry\.get_loop_f32_f64 != nullptr\) \{' 'if (false) {' \
  none "$T/arrays/test_array_mixed.py" -k "resolves or no_copy"

mutant block-unproven-rejects kernel/polygon/exact_block.h \
  'const std::int64_t out = static_cast<std::int64_t>\(largest\[k\] > bound\[k\]\);' \
  'const std::int64_t out = static_cast<std::int64_t>(largest[k] > 0.0);' \
  none "$T/polygon/test_exact.py" -k "near_edge or differential"

mutant exact-block-stops-early kernel/polygon/exact_block.h 'if \(all_out != 0\) \{' \
  'if (all_out == 0) {' none "$T/polygon/test_exact.py"

mutant fan-block-unproven-edge kernel/polygon/exact_block.h \
  'sure\[k\] &= static_cast<std::int64_t>\(geom_exact_proven\(at, bound\[k\]\)\) \| \(wedge\[k\] \^ 1\);' \
  '' none "$T/polygon/test_exact.py" -k "takes_the_fan or fan_blocks or rings or nearly_collinear"

mutant float32-polygon-converted-once array/loops.h \
  'if \(copy\.from != args\[1\]\) \{' 'if (copy.from == nullptr) {' \
  none "$T/arrays/test_array_float32.py" -k "own_polygon or met_again"

mutant canonical-drops-spikes kernel/polygon/polygon.cpp \
  'return geom_edge_sign_filtered\(ax, ay, bx, by, cx, cy, tally\) == 0 && between\(ax, cx, bx\) &&' \
  'return geom_edge_sign_filtered(ax, ay, bx, by, cx, cy, tally) == 0 && true &&' \
  none "$T/polygon/test_exact.py" -k "convex_ccw"

mutant canonical-rounded-collinear kernel/polygon/polygon.cpp \
  'return geom_edge_sign_filtered\(ax, ay, bx, by, cx, cy, tally\) == 0 &&' \
  'return geom_edge_value(ax, ay, bx, by, cx, cy) == 0.0 &&' \
  none "$T/polygon/test_exact.py" -k "convex_ccw"

mutant canonical-joint-keeps-first kernel/polygon/polygon.cpp \
  'vx\[first \+ 1\], vy\[first \+ 1\], tally\)\) \{' \
  'vx[first + 1], vy[first + 1], tally) && false) {' \
  none "$T/polygon/test_exact.py" -k "convex_ccw or rings"

mutant prepared-polygon-reused array/loops.h \
  'if \(call\.prepared_from != polygon\) \{' 'if (call.prepared_from == nullptr) {' \
  none "$T/polygon/test_exact.py" -k "broadcast_in_part"

mutant rounded-fan-no-margin kernel/polygon/rounded_fan.cpp 'return e < -margin;' 'return e < 0.0;' \
  none "$T/polygon/test_default_fan.py" -k "rejected_by_another_edge"

mutant rounded-fan-uncovered-skips-near-edges kernel/polygon/rounded_fan.cpp \
  'in = in && edge\(j\) <= 0\.0;' '' none "$T/polygon/test_default_fan.py" -k "nearly_collinear"

mutant rounded-fan-skips-edge kernel/polygon/rounded_fan_block.h \
  'static_cast<std::int64_t>\(at <= 0\.0\) &' '' none "$T/polygon/test_default_fan.py" -k "regular"

# A split cell keeps only the triangles its rounded values prove meet it,
# dropping those within the bound that the exact signs would keep.
mutant split-cells-skip-exact kernel/mesh_build/refine.cpp \
  'if \(\(bits & 1\) == 0 && \(\(bits & 2\) == 0 \|\| !meets\(g\.ranges, cx, tally\)\)\) \{' \
  'if ((bits & 1) == 0) {' none "$T/mesh/test_locate.py" -k "rational_oracle"

# A descent through a split cell that lets a point below a child's box
# take no cell (the clamp at 0 gone): caught by the sanitizer or the tests.
mutant child-cell-unclamped kernel/mesh/index.h \
  'return t < static_cast<double>\(axis\.cells\) \? \(t > 0\.0 \? static_cast<std::int64_t>\(t\) : 0\)' \
  'return t < static_cast<double>(axis.cells) ? (static_cast<std::int64_t>(t) - 1)' \
  none "$T/mesh/test_locate.py" -k "rational_oracle or uneven"

if [ "$failures" -gt 0 ]; then
  echo "$failures mutant(s) survived"
  exit 1
fi
