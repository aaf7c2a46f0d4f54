#!/usr/bin/env bash
# The one cp39-abi3 wheel of .ci/wheel.sh, as repaired for manylinux,
# passes the tests of what meets the interpreter, NumPy and dask included, on
# every CPython from 3.9 on that this machine has (pyenv's, or python3.X on
# PATH) besides the build interpreter, which runs the whole suite in
# tests/run_all.sh.  (abi3audit
# checks its modules against the stable ABI of 3.9 in release.sh.)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export HYPOTHESIS_PROFILE=artefact  # the main run explores; this one checks the ABI
dir=$CI_BUILD/abi3
rm -rf "$dir"
mkdir -p "$dir"
dist_files
wheel=$repaired
echo "wheel: $(basename "$wheel")"

minor_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }

# suite VERSION PYTEST-ARGUMENTS...: tests on that version's venv, from
# its own working directory (and so its own Hypothesis database).
suite() {
  local version=$1
  shift
  (cd "$dir/run-$version" && "$dir/venv-$version/bin/python" -m pytest -c "$ROOT/pyproject.toml" \
    --rootdir "$ROOT" -p no:cacheprovider -q "$@")
}

# check_version EXE VERSION: a fresh venv with the wheel, NumPy, dask and the
# test tools, then the suite and its dask tests; everything it prints goes to
# $dir/VERSION.log.
check_version() {
  local exe=$1 version=$2
  local venv=$dir/venv-$version run=$dir/run-$version
  rm -rf "$venv" "$run"
  mkdir -p "$run"
  "$exe" -m venv "$venv"
  # The wheel brings NumPy (a binary wheel: building it here would take
  # minutes); the array tests need dask and distributed besides, the pages'
  # examples and the mesh tests xarray, SciPy and Shapely (binary wheels).  Python
  # compiles what the tests import, not all of dask at install time.
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-compile --only-binary=numpy \
    "$wheel" pytest hypothesis "dask[array]>=2024.1" "distributed>=2024.1" \
    xarray scipy shapely || return 1
  (cd "$run" && "$venv/bin/python" -c '
import os, sys, numpy, tessarinth._core, _tessarinth_c
for module in tessarinth._core, _tessarinth_c:
    assert module.__file__.startswith(sys.prefix + os.sep), module.__file__
print(f"numpy {numpy.__version__}")') || return 1
  # What meets the interpreter: the per-call module whole (conversions,
  # errors, references, its differential tests), the array package's
  # interface (arguments, errors, layouts, NaN bits, instruction sets,
  # xarray), the mesh, the pages and the built files.  The arithmetic of
  # the array loops (differential, float32, exact, default-fan, block-scan
  # and memory tests) runs in the main step on this same binary, where the
  # interpreter's version plays no part.  The typing and fuzz-replay tests
  # need tools of the build interpreter's (mypy and stubtest, atheris).
  local T=$ROOT/tests
  suite "$version" "$T/module" "$T/arrays/test_array.py" "$T/arrays/test_nan_bits.py" \
    "$T/arrays/test_instruction_sets.py" "$T/arrays/test_xarray.py" "$T/mesh" \
    "$T/docs" "$T/binaries" --ignore="$T/module/test_typing.py" \
    --ignore="$T/mesh/test_mesh_typing.py" || return 1
  # Then its dask tests, under a lock: one version's at a time (two clusters
  # of worker processes started at once on one machine have failed on a
  # socket left open), beside the other versions' suites.
  (
    flock 9
    suite "$version" "$T/arrays/test_dask.py"
  ) 9>"$dir/dask.lock"
}

# Each minor version once; the build interpreter's has run the whole suite.
# The versions run side by side: each is a separate venv and process, and
# run one after another they made this the longest step of CI.  Only their
# dask tests take turns (above).
seen=" $(minor_version "$PYTHON") "
versions=()
pids=()
for candidate in "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.*/bin/python3 \
                 $(compgen -c python3. | sort -u); do
  exe=$(command -v "$candidate" 2>/dev/null || true)
  [ -n "$exe" ] || continue
  version=$(minor_version "$exe") || continue
  case "$seen" in *" $version "*) continue ;; esac
  "$exe" -c 'import sys, venv, ensurepip; sys.exit(sys.version_info < (3, 9))' 2>/dev/null || continue
  seen+="$version "
  versions+=("$version ($exe)")
  check_version "$exe" "$version" >"$dir/$version.log" 2>&1 &
  pids+=($!)
done
failed=()
for i in "${!pids[@]}"; do
  version=${versions[$i]%% *}
  echo "== CPython ${versions[$i]}"
  if wait "${pids[$i]}"; then
    grep -E '^numpy ' "$dir/$version.log" || true
    grep -E '^[0-9]+ (passed|failed)' "$dir/$version.log"  # the suite, then its dask tests
  else
    tail -n 40 "$dir/$version.log"
    failed+=("$version")
  fi
done
[ ${#versions[@]} -gt 0 ] || echo "no other CPython >= 3.9 here"
[ ${#failed[@]} -eq 0 ] || { echo "failed on CPython ${failed[*]}"; exit 1; }
