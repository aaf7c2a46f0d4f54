#!/usr/bin/env bash
# The release artefacts, built once for every step that installs or checks
# them: python -m build makes the sdist and, from it, the one cp39-abi3
# wheel, with the build settings of [tool.cibuildwheel] (compiler warnings
# are errors besides, which changes no generated code); the configured
# repair command then tags it as in the manylinux2014 image.  The suite
# (tests/run_all.sh), the other CPythons (abi3.sh) and the release checks
# (release.sh) all install that one repaired wheel.  Run this again after a
# change to the sources; the steps that need the wheel do when it is stale.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
fail() { echo "FAIL: $*"; exit 1; }

grep -q "pypa/cibuildwheel@v$CIBUILDWHEEL_VERSION" "$ROOT/.github/workflows/wheels.yml" ||
  fail "the workflow does not run cibuildwheel $CIBUILDWHEEL_VERSION"
release_tools
# The options applied here and in release.sh; any other that shapes the
# build or the test must be applied too before it is set.
for option in before-all before-build before-test test-groups test-environment; do
  [ -z "$(cibw "$option")" ] || fail "[tool.cibuildwheel] sets $option, which CI does not apply yet"
done

rm -rf "$DIST"
mkdir -p "$DIST"
state=$(source_state)
echo "== python -m build: the sdist, then the wheel from it"
settings=()
while IFS= read -r setting; do [ -z "$setting" ] || settings+=("-C$setting"); done < <(cibw config-settings)
while IFS= read -r variable; do [ -z "$variable" ] || export "${variable?}"; done < <(cibw environment)
"$TOOLS/bin/python" -m build -o "$DIST" "${settings[@]}" \
  -Ccmake.define.TESSARINTH_WARNING_IS_ERROR=ON "$ROOT" >"$DIST/build.log" 2>&1 ||
  { tail -40 "$DIST/build.log"; fail "python -m build"; }
sdist=$(ls "$DIST"/*.tar.gz)
wheel=$(ls "$DIST"/*.whl)
echo "sdist: $(basename "$sdist")"
echo "wheel: $(basename "$wheel")"
case $(basename "$wheel") in *-cp39-abi3-*) ;; *) fail "the wheel is not tagged cp39-abi3" ;; esac

echo "== auditwheel repair, by the configured command (as in the manylinux2014 image)"
# The image sets AUDITWHEEL_PLAT, the policy that auditwheel repair tags with.
AUDITWHEEL_PLAT=manylinux2014_$(uname -m) bash -c "$(substitute "$(cibw repair-wheel-command)")" \
  >"$DIST/repair.log" 2>&1 || { cat "$DIST/repair.log"; fail "auditwheel repair"; }
repaired=$(ls "$DIST"/wheelhouse/*.whl)
echo "repaired: $(basename "$repaired")"
echo "$state" >"$DIST/source-state"
