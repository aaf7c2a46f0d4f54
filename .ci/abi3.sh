#!/usr/bin/env bash
# One cp39-abi3 wheel, built once: abi3audit finds no symbol outside the
# stable ABI of 3.9 in either extension, and the wheel passes the suite,
# NumPy and dask included, on every CPython from 3.9 on that this machine
# has (pyenv's, or python3.X on PATH).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export HYPOTHESIS_PROFILE=dev  # the main run explores; this one checks the ABI
dir=$CI_BUILD/abi3
rm -rf "$dir"
mkdir -p "$dir"
"$PYTHON" -m pip wheel -q --disable-pip-version-check --no-deps "$ROOT" -w "$dir/wheel"
wheel=$(ls "$dir"/wheel/*-cp39-abi3-*.whl)
echo "wheel: $(basename "$wheel")"

"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore abi3audit
"$PYTHON" -m abi3audit --strict --summary --report -o "$dir/abi3audit.json" "$wheel"
# Both extensions must have been looked at, not only the one audit found.
"$PYTHON" -c '
import json, sys
report = json.load(open(sys.argv[1]))
results = {e["name"].split(".")[0]: e["result"] for audited in report["specs"].values()
           for e in audited["wheel"]}
for name in "_tessarinth_c", "_ufuncs":
    if name not in results or not results[name]["is_abi3"] or results[name]["non_abi3_symbols"]:
        sys.exit(f"abi3audit: {name}: {results.get(name)}")
' "$dir/abi3audit.json"

minor_version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }
# Each minor version once; the build interpreter's has run the whole suite.
seen=" $(minor_version "$PYTHON") "
found=0
failed=()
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
  venv=$dir/venv-$version
  rm -rf "$venv"
  "$exe" -m venv "$venv"
  # The wheel brings NumPy (a binary wheel: building it here would take
  # minutes); the array tests need dask and distributed besides.
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=numpy \
    "$wheel" pytest hypothesis "dask[array]>=2024.1" "distributed>=2024.1" \
    >"$venv.pip.log" 2>&1 || { cat "$venv.pip.log"; failed+=("$version"); continue; }
  (cd "$dir" && "$venv/bin/python" -c '
import os, sys, numpy, tessarinth._ufuncs, _tessarinth_c
for module in tessarinth._ufuncs, _tessarinth_c:
    assert module.__file__.startswith(sys.prefix + os.sep), module.__file__
print(f"numpy {numpy.__version__}")')
  # The typing and fuzz-replay tests need tools of the build interpreter's
  # (mypy and stubtest, atheris).
  if (cd "$dir" && "$venv/bin/python" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" \
      -p no:cacheprovider -q "$ROOT/tests" --ignore="$ROOT/tests/test_typing.py" \
      --ignore="$ROOT/tests/test_array_typing.py" \
      --ignore="$ROOT/tests/test_fuzz_corpus.py" >"$venv.pytest.log" 2>&1); then
    tail -n 1 "$venv.pytest.log"
  else
    tail -n 40 "$venv.pytest.log"
    failed+=("$version")
  fi
done
[ "$found" -gt 0 ] || echo "no other CPython >= 3.9 here"
[ ${#failed[@]} -eq 0 ] || { echo "failed on CPython ${failed[*]}"; exit 1; }
