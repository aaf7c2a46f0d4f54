#!/usr/bin/env bash
# Every test: installs the module and what the tests need, then runs the
# Python suite (with the typing checks) and the native kernel tests.
# Compiler warnings are errors here.  Usage: bash tests/run_all.sh [pytest
# arguments...]; TESSARINTH_WHEEL=path/to/wheel installs that wheel instead
# of building one (as CI does, which builds its wheel once for every step);
# TEST_JOBS sets the number of test processes (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}

need_apt=()
[ -f /usr/include/gtest/gtest.h ] || need_apt+=(libgtest-dev)
command -v nm >/dev/null || need_apt+=(binutils)
command -v ninja >/dev/null || need_apt+=(ninja-build)
if [ ${#need_apt[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_apt[@]}"
  else
    echo "missing system packages: ${need_apt[*]} (apt-get install them as root)" >&2
    exit 1
  fi
fi

# CMakeLists.txt needs CMake 3.26 (Debian 12 has 3.25): PyPI's cmake package
# into this environment when the one on PATH is older or missing.
cmake_version() { cmake --version 2>/dev/null | sed -n 's/^cmake version \([0-9.]*\).*/\1/p'; }
have=$(cmake_version)
if ! printf '%s\n' 3.26 "$have" | sort -V -C; then
  echo "== CMake ${have:-(none)} is older than 3.26: installing PyPI's cmake"
  "$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore "cmake>=3.26"
  PATH="$("$PYTHON" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
  hash -r
  echo "cmake $(cmake_version)"
fi

pip_install() {
  "$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore "$@"
}
start=$SECONDS
if [ -n "${TESSARINTH_WHEEL:-}" ]; then
  echo "== install $(basename "$TESSARINTH_WHEEL") and the test tools"
  # The wheel replaces any installed copy, even one of the same version.
  "$PYTHON" -m pip uninstall -q -y tessarinth-c 2>/dev/null || true
  pip_install "$TESSARINTH_WHEEL[test]"
else
  echo "== install the module and the test tools: pip builds the extension from"
  echo "   source and fetches the test tools; quiet for a minute or two (90 s on"
  echo "   two cores with the tools cached)"
  pip_install -Ccmake.define.TESSARINTH_WARNING_IS_ERROR=ON ".[test]"
fi
echo "   done in $((SECONDS - start)) s"

echo "== native kernel tests"
cmake -S . -B build/native -G Ninja -DTESSARINTH_BUILD_MODULE=OFF \
  -DTESSARINTH_BUILD_TESTS=ON -DTESSARINTH_WARNING_IS_ERROR=ON >/dev/null
cmake --build build/native
ctest --test-dir build/native --output-on-failure

echo "== Python tests"
# The module under test is the installed one: the source tree holds no build.
# One test process per core (pytest-xdist); the suite holds no benchmark, and
# pytest-benchmark, where installed, would warn about xdist (an error here).
"$PYTHON" -m pytest -c "$PWD/pyproject.toml" --rootdir "$PWD" -p no:benchmark \
  -n "${TEST_JOBS:-$(nproc)}" "$PWD/tests" "$@"
