# Helpers shared by the CI scripts (sourced, not run).
PYTHON=${PYTHON:-python3}
# The interpreter itself, not a launcher script (valgrind must see it).
PYTHON=$("$PYTHON" -c "import sys; print(sys.executable)")
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Build trees of the CI scripts, inside the (git-ignored) build/ of this clone.
CI_BUILD="$ROOT/build/ci"
mkdir -p "$CI_BUILD"

# build_module DIR [cmake arguments...]: configure and build the extension
# (and anything else the arguments ask for) into DIR, from $SOURCE if set.
build_module() {
  local dir=$1
  shift
  rm -rf "$dir"  # never reuse a tree configured from other sources
  cmake -S "${SOURCE:-$ROOT}" -B "$dir" -G Ninja -DPython_EXECUTABLE="$PYTHON" \
    -DTESSARINTH_WARNING_IS_ERROR=ON "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
}

# apt_need PACKAGE...: install Debian packages that are missing.
apt_need() {
  local missing=()
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# pytest_on DIR [pytest arguments...]: run the Python tests against the
# module built in DIR instead of the installed one.
pytest_on() {
  local dir=$1
  shift
  PYTHONPATH="$dir" "$PYTHON" -m pytest -c "$ROOT/pyproject.toml" --rootdir "$ROOT" \
    -p no:cacheprovider "$@"
}

# imports_from DIR: both extension modules must be imported from DIR (the
# build under test), not from an installed copy of the same names.
imports_from() {
  PYTHONPATH="$1${PYTHONPATH:+:$PYTHONPATH}" "$PYTHON" -c '
import os, sys, _tessarinth_c, tessarinth._ufuncs
build = os.path.realpath(sys.argv[1])
for module in _tessarinth_c, tessarinth._ufuncs:
    if not os.path.realpath(module.__file__).startswith(build + os.sep):
        sys.exit(f"{module.__name__} is imported from {module.__file__}, not from {build}")
' "$1"
}

# mutate FILE PYTHON-REGEX REPLACEMENT: one deliberate fault in a copy of the
# sources; fails when the pattern is not found (the mutant would test nothing).
mutate() {
  "$PYTHON" - "$1" "$2" "$3" <<'PY'
import re, sys
path, pattern, replacement = sys.argv[1:]
text = open(path).read()
mutated, count = re.subn(pattern, replacement, text)
if count == 0:
    sys.exit(f"mutant pattern not found in {path}: {pattern}")
open(path, "w").write(mutated)
PY
}
