#!/usr/bin/env bash
# Every test: installs the module and what the tests need, then runs the
# Python suite (with the typing checks) and the native kernel tests.
# Compiler warnings are errors here.  Usage: bash tests/run_all.sh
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

echo "== install the module and the test tools"
"$PYTHON" -m pip install -q --disable-pip-version-check --root-user-action=ignore \
  -Ccmake.define.TESSARINTH_WARNING_IS_ERROR=ON ".[test]"

echo "== native kernel tests"
cmake -S . -B build/native -G Ninja -DTESSARINTH_BUILD_MODULE=OFF \
  -DTESSARINTH_BUILD_TESTS=ON -DTESSARINTH_WARNING_IS_ERROR=ON >/dev/null
cmake --build build/native
ctest --test-dir build/native --output-on-failure

echo "== Python tests"
# The module under test is the installed one: the source tree holds no build.
"$PYTHON" -m pytest -c "$PWD/pyproject.toml" --rootdir "$PWD" "$PWD/tests" "$@"
