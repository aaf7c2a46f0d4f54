#!/usr/bin/env bash
# One cp39-abi3 wheel, built once, must pass the suite on every CPython from
# 3.9 on that this machine has (pyenv's, or python3.X on PATH).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export HYPOTHESIS_PROFILE=dev  # the main run explores; this one checks the ABI
dir=$CI_BUILD/abi3
rm -rf "$dir"
mkdir -p "$dir"
"$PYTHON" -m pip wheel -q --disable-pip-version-check --no-deps "$ROOT" -w "$dir/wheel"
wheel=$(ls "$dir"/wheel/*-cp39-abi3-*.whl)
echo "wheel: $(basename "$wheel")"

minor_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }
# Each minor version once; the build interpreter's has run the whole suite.
seen=" $(minor_version "$PYTHON") "
found=0
for candidate in "$(pyenv root 2>/dev/null || echo /nonexistent)"/versions/3.*/bin/python3 \
                 $(compgen -c python3. | sort -u); do
  exe=$(command -v "$candidate" 2>/dev/null || true)
  [ -n "$exe" ] || continue
  version=$(minor_version "$exe") || continue
  case "$seen" in *" $version "*) continue ;; esac
  "$exe" -c 'import sys, venv, ensurepip; sys.exit(sys.version_info < (3, 9))' 2>/dev/null || continue
  seen+="$version "
  found=$((found + 1))
  echo "== CPython $version ($exe)"
  rm -rf "$dir/venv-$version"
  "$exe" -m venv "$dir/venv-$version"
  "$dir/venv-$version/bin/python" -m pip install -q --disable-pip-version-check "$wheel" pytest hypothesis \
    2>&1 | grep -v "^WARNING: Location" || true
  # The typing, dask and fuzz-replay tests need tools of the build interpreter's.
  (cd "$dir" && "$dir/venv-$version/bin/python" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" \
    -p no:cacheprovider -q "$ROOT/tests" --ignore="$ROOT/tests/test_typing.py" \
    --ignore="$ROOT/tests/test_array_typing.py" --ignore="$ROOT/tests/test_dask.py" \
    --ignore="$ROOT/tests/test_fuzz_corpus.py" | tail -1)
done
[ "$found" -gt 0 ] || echo "no other CPython >= 3.9 here"
