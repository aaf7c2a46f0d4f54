#!/usr/bin/env bash
# The release artefacts of .ci/wheel.sh, checked as a package index and a
# user meet them:
# - the sdist was made by python -m build and the wheel built from it, with
#   the build settings of [tool.cibuildwheel]; twine check --strict accepts
#   both;
# - the sdist holds every tracked file that a build and the tests need, and
#   nothing of build/ or bench/results; sdist and wheel carry the licence,
#   as a file and in the metadata;
# - auditwheel: the wheel as built needs glibc 2.17 at most; repaired by the
#   configured command, as in the manylinux2014 image, it is tagged
#   manylinux_2_17; abi3audit passes on every extension module in it, both
#   extensions among them;
# - the repaired wheel, in a fresh venv with only what [tool.cibuildwheel]
#   asks for the tests, passes the configured test command run on the
#   sdist's own files; the native tests build and pass from the sdist too;
# - the distribution's version is tessarinth.__version__;
# - cibuildwheel lists the configured builds for every platform.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
export HYPOTHESIS_PROFILE=artefact  # the main run explores; this one checks the artefacts
dir=$CI_BUILD/release
rm -rf "$dir"
mkdir -p "$dir"
fail() { echo "FAIL: $*"; exit 1; }
quiet_pip() { "$@" 2>&1 | { grep -v "^WARNING: Location" || true; }; }
release_tools
dist_files
# glibc_minor TAG: the glibc minor version a manylinux platform tag needs.
glibc_minor() {
  case $1 in
    manylinux1_*) echo 5 ;;
    manylinux2010_*) echo 12 ;;
    manylinux2014_*) echo 17 ;;
    manylinux_2_*) echo "$1" | sed -E 's/^manylinux_2_([0-9]+)_.*/\1/' ;;
    *) echo 999 ;;
  esac
}

mkdir "$dir/sdist"
tar xzf "$sdist" -C "$dir/sdist"
source_tree=$(ls -d "$dir"/sdist/*/)
source_tree=${source_tree%/}

# wheel_tests: the repaired wheel, with the extras and requirements the
# configured tests name, in a fresh venv; then the configured test command,
# as cibuildwheel runs it: from a directory holding only the test sources,
# with the project's tests.  The project here is the unpacked sdist, so the
# suite proves the sdist's own files enough for it (README, docs, tests).
# It runs in the background while the artefacts are checked.
wheel_tests() {
  "$PYTHON" -m venv "$dir/venv-wheel"
  local extras requires=()
  extras=$(cibw test-extras | paste -sd, -)
  while IFS= read -r requirement; do [ -z "$requirement" ] || requires+=("$requirement"); done \
    < <(cibw test-requires)
  quiet_pip "$dir/venv-wheel/bin/python" -m pip install -q --disable-pip-version-check \
    "$repaired${extras:+[$extras]}" "${requires[@]}" ||
    { echo "FAIL: installing the wheel in a fresh venv"; return 1; }
  mkdir "$dir/test-sources"
  while IFS= read -r part; do
    [ -z "$part" ] || cp -r "$source_tree/$part" "$dir/test-sources/"
  done < <(cibw test-sources)
  local test_command
  test_command=$(PROJECT="$source_tree" substitute "$(cibw test-command)")
  echo "\$ $test_command"
  # One test process per core (pytest-xdist, of the test extra): the
  # command itself is the configured one.
  (cd "$dir/test-sources" && PATH="$dir/venv-wheel/bin:$PATH" PYTEST_ADDOPTS="-n $JOBS" \
    bash -c "$test_command")
}
wheel_tests >"$dir/wheel-tests.log" 2>&1 &
wheel_tests_pid=$!

echo "== twine: the sdist and the wheel built from it by python -m build"
echo "sdist: $(basename "$sdist")"
echo "wheel: $(basename "$wheel")"
twine --no-color check --strict "$sdist" "$wheel"

echo "== what the sdist holds"
listing=$(tar tzf "$sdist" | sed 's|^[^/]*/||')
in_sdist() { grep -qxF "$1" <<<"$listing"; }
for file in LICENSE CHANGELOG.md README.md CMakeLists.txt pyproject.toml PKG-INFO; do
  in_sdist "$file" || fail "the sdist lacks $file"
done
parts=(kernel module stubs tests)
[ ! -d "$ROOT/array" ] || parts+=(array)
missing=0
while IFS= read -r file; do
  in_sdist "$file" || { echo "missing from the sdist: $file"; missing=$((missing + 1)); }
done < <(git -C "$ROOT" ls-files "${parts[@]}")
[ "$missing" -eq 0 ] || fail "$missing tracked files of ${parts[*]} are not in the sdist"
if grep -E "^(build|bench/results)/" <<<"$listing"; then
  fail "the sdist holds build output"
fi
echo "ok: LICENSE, CHANGELOG.md, README.md, CMakeLists.txt, pyproject.toml and every tracked file of ${parts[*]}; no build/ or bench/results/"

echo "== the licence, as a file and in the metadata"
sdist_metadata=$(tar xzf "$sdist" -O --wildcards '*/PKG-INFO')
wheel_metadata=$(unzip -p "$wheel" '*.dist-info/METADATA')
for metadata in "$sdist_metadata" "$wheel_metadata"; do
  grep -qx "License-Expression: BSD-3-Clause" <<<"$metadata" || fail "no BSD-3-Clause licence expression"
  grep -qx "License-File: LICENSE" <<<"$metadata" || fail "no licence file in the metadata"
done
unzip -p "$wheel" '*.dist-info/licenses/LICENSE' | cmp - "$ROOT/LICENSE" || fail "the wheel's LICENSE differs"
echo "ok: BSD-3-Clause in PKG-INFO and METADATA, LICENSE in the sdist and the wheel"

echo "== auditwheel show, the wheel as built"
show=$(auditwheel show "$wheel" 2>&1) || { echo "$show"; fail "auditwheel show"; }
echo "$show"
tag=$(tr '\n' ' ' <<<"$show" | grep -oE 'platform tag: *"[^"]+"' | grep -oE '"[^"]+"' | tr -d '"')
[ "$(glibc_minor "$tag")" -le 17 ] || fail "the wheel needs $tag, newer than manylinux_2_17"

echo "== the wheel as repaired by the configured command (as in the manylinux2014 image)"
case $(basename "$repaired") in
  *"manylinux_2_17_$(uname -m)"*) echo "repaired: $(basename "$repaired")" ;;
  *) fail "the repaired wheel is not tagged manylinux_2_17: $(basename "$repaired")" ;;
esac
auditwheel show "$repaired"

echo "== abi3audit, on every extension module in the wheel"
modules=$(unzip -Z1 "$repaired" | grep -E '\.(so|pyd|dylib)$' || true)
[ -n "$modules" ] || fail "no extension module in the wheel"
! grep -v '\.abi3\.so$' <<<"$modules" || fail "extension modules above are not built for the stable ABI"
bash -c "$(substitute "$(cibw audit-command)")" >"$dir/abi3audit.json" ||
  { cat "$dir/abi3audit.json"; fail "abi3audit"; }
"$TOOLS/bin/python" - "$dir/abi3audit.json" "$(wc -l <<<"$modules")" <<'PY'
import json, sys
report, count = json.load(open(sys.argv[1])), int(sys.argv[2])
results = [so for audited in report["specs"].values() for so in audited["wheel"]]
for so in results:
    result = so["result"]
    print(f"{so['name']}: abi3 {result['computed']} (baseline {result['baseline']}), "
          f"{len(result['non_abi3_symbols'])} symbols outside the stable ABI")
    if not result["is_abi3"] or not result["is_abi3_baseline_compatible"] or result["non_abi3_symbols"]:
        sys.exit(f"{so['name']} is not within the 3.9 stable ABI")
if len(results) != count:
    sys.exit(f"abi3audit scanned {len(results)} of the {count} extension modules")
# Both extensions must have been looked at, not only the one audit found.
scanned = {so["name"].split(".")[0] for so in results}
for name in "_tessarinth_c", "_core":
    if name not in scanned:
        sys.exit(f"abi3audit did not scan {name}: only {sorted(scanned)}")
PY

echo "== the native tests, built from the sdist's own files"
apt_need libgtest-dev
# Unoptimised: this proves the sdist's files build and pass the tests; the
# compilers step checks every optimisation level (and -O0 builds fastest).
SOURCE="$source_tree" build_module "$dir/sdist-native" -DTESSARINTH_BUILD_MODULE=OFF -DTESSARINTH_BUILD_TESTS=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0
ctest --test-dir "$dir/sdist-native" --output-on-failure >"$dir/sdist-native.log" 2>&1 ||
  { cat "$dir/sdist-native.log"; fail "the native tests from the sdist"; }
echo "native tests: $(grep "tests passed" "$dir/sdist-native.log")"

echo "== cibuildwheel's builds for each platform"
declare -A expected=(
  [linux]="cp39-manylinux_aarch64 cp39-manylinux_x86_64"
  [macos]="cp39-macosx_arm64 cp39-macosx_x86_64"
  [windows]="cp39-win_amd64"
)
for platform in linux macos windows; do
  builds=$(cd "$ROOT" && env -u CIBW_BUILD -u CIBW_SKIP -u CIBW_ARCHS \
    cibuildwheel --print-build-identifiers --platform "$platform" | sort | paste -sd' ' -)
  echo "$platform: $builds"
  [ "$builds" = "${expected[$platform]}" ] || fail "$platform builds $builds, not ${expected[$platform]}"
done

echo "== the repaired wheel in a fresh venv, by the configured test command, on the sdist's files"
wait "$wheel_tests_pid" ||
  { tail -60 "$dir/wheel-tests.log"; fail "the configured test command on the repaired wheel"; }
grep '^\$ ' "$dir/wheel-tests.log"
summary() { tail -1 "$1" | tr -d '=' | sed -E 's/^ +| +$//g'; }
echo "Python suite: $(summary "$dir/wheel-tests.log")"

echo "== one version"
sdist_version=$(sed -n 's/^Version: //p' <<<"$sdist_metadata")
wheel_version=$(sed -n 's/^Version: //p' <<<"$wheel_metadata")
[ "$sdist_version" = "$wheel_version" ] || fail "the sdist is $sdist_version, the wheel $wheel_version"
if [ -f "$ROOT/array/tessarinth/__init__.py" ]; then
  package_version=$(cd "$dir" && "$dir/venv-wheel/bin/python" -c "import tessarinth; print(tessarinth.__version__)")
  [ "$package_version" = "$wheel_version" ] ||
    fail "tessarinth.__version__ is $package_version, the distribution $wheel_version"
  echo "ok: the sdist, the wheel and tessarinth.__version__ are all $wheel_version"
else
  echo "SKIPPED: no package tessarinth yet, so no tessarinth.__version__ to compare (the distribution is $wheel_version)"
fi
