"""The installed extension modules call no C library routine but exact ones.

The results are promised to the bit on every IEEE 754 platform, so the
compiled code may call only mathematical routines whose result IEEE 754
fixes: the correctly rounded square root, and operations that are exact
(they move the exponent, copy a sign, compare or cut to an integer).  The
C library's pow, hypot, exp and the like are approximations whose last bit
varies from one C library to another; fma would fuse what the kernel rounds
twice.  Unoptimised builds show the difference: nothing then folds
pow(v, 2.0) into v * v.  The floating-point status flags may be read and
cleared; the rounding mode and the environment are never set.
"""

import importlib.machinery
import importlib.util
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import _tessarinth_c

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF module files")

EXACT = {
    "sqrt",                                              # correctly rounded
    "fabs", "copysign",                                  # the sign bit only
    "frexp", "ldexp", "scalbn", "scalbln", "ilogb", "logb",  # the exponent only
    "fmax", "fmin", "fdim",                              # a comparison (and one rounding)
    "trunc", "floor", "ceil", "round", "rint", "nearbyint", "modf",
    "lrint", "llrint", "lround", "llround",              # integral parts
    "fmod", "remainder", "remquo", "nextafter", "nexttoward",
}
# Read or clear the exception flags; no result depends on them.
STATUS_FLAGS = {"feclearexcept", "fetestexcept", "feraiseexcept", "fegetexceptflag",
                "fesetexceptflag", "fegetround"}
APPROXIMATE = {
    "pow", "hypot", "cbrt", "exp", "exp2", "exp10", "expm1",
    "log", "log2", "log10", "log1p",
    "sin", "cos", "tan", "sincos", "asin", "acos", "atan", "atan2",
    "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
    "erf", "erfc", "lgamma", "tgamma", "j0", "j1", "jn", "y0", "y1", "yn",
    "fma",                                               # one rounding for two
}


def math_verdict(name):
    """'exact', 'flags', 'approximate' or None (not a math routine) for a symbol name.

    Covers the float and long double variants (powf, sqrtl) and glibc's
    internal aliases (__pow_finite)."""
    if name in STATUS_FLAGS:
        return "flags"
    base = re.sub(r"^__|_finite$", "", name)
    for candidate in (base, base[:-1] if base[-1:] in ("f", "l") else None):
        if candidate in EXACT:
            return "exact"
        if candidate in APPROXIMATE:
            return "approximate"
    return None


def run_tool(*command):
    tool = shutil.which(command[0])
    assert tool, f"binutils' {command[0]} is needed for this check"
    return subprocess.run([tool, *command[1:]], check=True, capture_output=True,
                          text=True).stdout


def installed_extension_modules():
    """_tessarinth_c's file, and every extension module in the package tessarinth."""
    files = [pathlib.Path(_tessarinth_c.__file__)]
    found = importlib.util.find_spec("tessarinth")
    locations = found.submodule_search_locations if found else None
    suffixes = tuple(importlib.machinery.EXTENSION_SUFFIXES)
    for location in locations or []:
        files += sorted(path for path in pathlib.Path(location).rglob("*")
                        if path.name.endswith(suffixes))
    return files


MODULES = installed_extension_modules()


def imports(path):
    """The names of the undefined dynamic symbols, without versions."""
    listing = run_tool("nm", "-D", "-u", str(path))
    return {line.split()[-1].split("@")[0] for line in listing.splitlines() if line.strip()}


def libm_imports(path):
    """The undefined dynamic symbols that the version needs bind to libm."""
    listing = run_tool("readelf", "-W", "--dyn-syms", "-V", str(path))
    library_of_version = {}
    library = None
    for line in listing.splitlines():
        if match := re.search(r"\bFile: (\S+)", line):
            library = match[1]
        elif match := re.search(r"\bName: \S+\s+Flags: \S+\s+Version: (\d+)", line):
            library_of_version[int(match[1])] = library
    # Every module needs versioned C library symbols (malloc at least): none
    # found means this listing was not understood, not that there are none.
    assert library_of_version, f"no version needs understood in:\n{listing}"
    bound = set()
    for line in listing.splitlines():
        if not re.search(r"\sUND\s+\S+@", line):
            continue  # defined, or unversioned: glibc versions all it provides
        match = re.search(r"\sUND\s+([^@\s]+)@\S+\s+\((\d+)\)", line)
        assert match, f"no version index understood in: {line}"
        if (library_of_version.get(int(match[2])) or "").startswith("libm."):
            bound.add(match[1])
    return bound


@pytest.mark.parametrize(("name", "verdict"), [
    ("sqrt", "exact"),
    ("frexp", "exact"),
    ("modf", "exact"),          # ends in f, yet not a float variant
    ("sqrtl", "exact"),
    ("feclearexcept", "flags"),
    ("fesetround", None),       # so refused when taken from libm
    ("pow", "approximate"),
    ("powf", "approximate"),
    ("__pow_finite", "approximate"),
    ("fmaf", "approximate"),
    ("malloc", None),
    ("PyFloat_AsDouble", None),
])
def test_math_verdict(name, verdict):
    assert math_verdict(name) == verdict


@pytest.mark.parametrize("module", MODULES, ids=lambda path: path.name)
def test_no_approximate_math_routine_is_imported(module):
    refused = sorted(name for name in imports(module) if math_verdict(name) == "approximate")
    assert refused == []


@pytest.mark.parametrize("module", MODULES, ids=lambda path: path.name)
def test_everything_taken_from_libm_is_exact(module):
    # Catches routines missing from the tables above: whatever libm provides
    # must be known to be exact or to touch only the status flags.
    inexact = sorted(name for name in libm_imports(module)
                     if math_verdict(name) not in ("exact", "flags"))
    assert inexact == []


@pytest.mark.parametrize("module", MODULES, ids=lambda path: path.name)
def test_only_the_initialiser_is_exported(module):
    # Hidden visibility: the kernel, NumPy's API tables and the module's own
    # functions stay inside the file, which exports PyInit_<name> alone.
    listing = run_tool("nm", "-D", "--defined-only", str(module))
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_" + module.name.split(".")[0]]
