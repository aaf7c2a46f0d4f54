"""What every benchmark here shares: paths, the machine, the versions of the
peers, the shapes, number formats, lists in sentences and the C helpers' builds.
"""

import ctypes
import importlib
import math
import os
import pathlib
import platform
import subprocess
import sys

BENCH = pathlib.Path(__file__).resolve().parent.parent
ROOT = BENCH.parent
NATIVE = BENCH / "native"     # the compiled helpers' sources
BUILD = BENCH / "build"       # and their builds (git ignores it)
# Every script's raw output (git ignores it); bench/compare.py sends each
# interpreter's elsewhere, so that its short runs never replace a full run's.
RESULTS = pathlib.Path(os.environ.get("TESSARINTH_BENCH_RESULTS") or BENCH / "results")
DOCS = ROOT / "docs"          # tracked: performance.md and its figures, only with --update-docs

# The fixed inputs of the per-call benchmark; the array benchmark's one line
# for all points is LINE too.
LINE = ((0.25, -1.5), (3.75, 2.0))
POINT = (1.0, 2.5)
TRIANGLE = ((0.0, 0.0, 1.0), (4.0, 0.5, 2.0), (1.0, 3.0, -1.5))
TRI_POINT = (1.5, 1.0)
SQUARE = ((0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0))
SQ_POINT = (0.5, 0.25)


def regular_polygon(n, radius=1.0):
    """Regular n-gon about the origin, counter-clockwise from (radius, 0), as an (n, 2) array."""
    import numpy as np   # here, so that importing this module does not import NumPy
    angles = np.arange(n) * (2.0 * math.pi / n)
    vertices = np.stack([radius * np.cos(angles), radius * np.sin(angles)], axis=1)
    return np.ascontiguousarray(vertices)


def as_tuples(array):
    """An (n, 2) or (n, 3) array as the tuple of tuples the per-call module takes."""
    return tuple(map(tuple, array.tolist()))


def cpu_model():
    try:
        with open("/proc/cpuinfo") as info:
            return next(line.split(":", 1)[1].strip() for line in info
                        if line.startswith("model name"))
    except (OSError, StopIteration):
        return platform.processor() or platform.machine()


def machine():
    """One line: the processor, the CPUs this process may use, the system and CPython."""
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    cpus = f"{os.cpu_count()} logical CPUs"
    if usable != os.cpu_count():
        cpus += f" ({usable} usable by the run)"
    return (f"{cpu_model()}, {cpus}, {platform.system()} {platform.release()}, "
            f"CPython {platform.python_version()}")


def load_average():
    """The 1-minute load average, or None where the system does not tell."""
    try:
        return os.getloadavg()[0]
    except (AttributeError, OSError):
        return None


def sharing(run):
    """How busy the shared machine was during `run` (its "load before" and
    "load after"), as a sentence for the page."""
    before, after = run.get("load before"), run.get("load after")
    if before is None or after is None:
        return "The machine was shared with other jobs."
    busy = " and busy" if max(before, after) >= 2 else ""
    return (f"The machine was shared with other jobs{busy}: its load average was {before:.1f} "
            f"at the start and {after:.1f} at the end, so times vary from run to run while the "
            f"ratios of methods timed side by side hold better.")


# ------------------------------------------------------------- versions

# How a page names each package a benchmark compares with.
NAMES = {"shapely": "Shapely", "scipy": "SciPy", "matplotlib": "matplotlib", "numpy": "NumPy",
         "dask": "dask", "distributed": "distributed"}


def versions(*names):
    """name -> __version__ of each importable module among `names`, taken
    from the installed package as the run measures; after Shapely, the
    version of the GEOS it runs on ("GEOS")."""
    found = {}
    for name in names:
        try:
            module = importlib.import_module(name)
        except ImportError:
            continue
        found[name] = getattr(module, "__version__", "?")
        if name == "shapely" and hasattr(module, "geos_version_string"):
            found["GEOS"] = module.geos_version_string
    return found


def peer(found, name):
    """A peer as a claim names it, with the version of the run (`found`, a
    run's `versions`): "Shapely 2.2.0 / GEOS 3.14.1", "SciPy 1.17.1"; its
    bare name where the run did not record it."""
    label = NAMES.get(name, name)
    if name not in found:
        return label
    label += f" {found[name]}"
    if name == "shapely" and "GEOS" in found:
        label += f" / GEOS {found['GEOS']}"
    return label


def peer_of(method, found):
    """The peer behind a method's label ("Shapely contains_xy, prepared" ->
    "Shapely 2.2.0 / GEOS 3.14.1"), or None for a method of this package or
    a C loop."""
    for name, label in NAMES.items():
        if method.startswith(label) and name in found:
            return peer(found, name)
    return None


# ------------------------------------------------------------- the C helpers

def compile_if_stale(command, source, target):
    """Run the compiler `command` (which writes `target`) unless `target` is
    newer than `source` and was built by the same command (kept beside it in
    TARGET.cmd).  Raises subprocess.CalledProcessError or OSError on failure."""
    stamp = target.with_name(target.name + ".cmd")
    wanted = "\n".join(map(str, command))
    fresh = (target.exists() and stamp.exists() and stamp.read_text() == wanted
             and target.stat().st_mtime >= pathlib.Path(source).stat().st_mtime)
    if not fresh:
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(command, check=True, capture_output=True, text=True)
        stamp.write_text(wanted)
    return target


def c_loops(name, flags):
    """bench/native/c_loops.c built with -O3 -ffp-contract=off and `flags`
    into bench/build/NAME.so, loaded by ctypes (its functions' argtypes are
    the caller's to set).  Raises OSError or subprocess.CalledProcessError."""
    source, target = NATIVE / "c_loops.c", BUILD / f"{name}.so"
    command = [os.environ.get("CC", "cc"), "-O3", "-ffp-contract=off", *flags, "-shared", "-fPIC",
               str(source), "-o", str(target), "-lm"]
    return ctypes.CDLL(str(compile_if_stale(command, source, target)))


def floor_module():
    """Build bench/native/floor_module.cpp, the per-call benchmark's no-op
    extension, with the shipped module's flags, and put its folder on sys.path."""
    import sysconfig
    source, target = NATIVE / "floor_module.cpp", BUILD / "_tessarinth_floor.abi3.so"
    compile_if_stale(
        [os.environ.get("CXX", "c++"), "-O3", "-std=c++17", "-shared", "-fPIC",
         "-ffp-contract=off", "-fvisibility=hidden", "-DPy_LIMITED_API=0x03090000",
         "-I", sysconfig.get_paths()["include"], str(source), "-o", str(target)],
        source, target)
    sys.path.insert(0, str(BUILD))


def compiler():
    """The C compiler's first line of `--version`, or its name when it does not say."""
    name = os.environ.get("CC", "cc")
    try:
        found = subprocess.run([name, "--version"], capture_output=True, text=True, check=True)
        return found.stdout.splitlines()[0].strip()
    except (OSError, subprocess.CalledProcessError, IndexError):
        return name


def shown(path):
    """A path written, as the scripts print it: from the project's root where it lies inside."""
    path = pathlib.Path(path)
    return str(path.relative_to(ROOT)) if path.is_relative_to(ROOT) else str(path)


def log(text):
    """Progress, to stderr, so that stdout holds only the report."""
    print(text, file=sys.stderr, flush=True)


# ------------------------------------------------------------- numbers in text

def fmt_ns(value):
    """A time in ns: three significant digits below 100, whole numbers above."""
    if value is None:
        return "—"
    return f"{value:.3g}" if value < 100 else f"{value:,.0f}"


def fmt_ratio(value):
    if value is None:
        return "—"
    return f"{value:.0f}" if value >= 100 else f"{value:.3g}"


def fmt_rough(value):
    """A ratio to two significant digits, whole numbers from 10 on: for summaries."""
    return f"{value:.0f}" if value >= 10 else f"{value:.2g}"


def fmt_m(M):
    """A count of points: 100, 10^3, 10^4, ...; other counts as they are (40,000)."""
    if M >= 1000 and 10 ** round(math.log10(M)) == M:
        return f"10^{round(math.log10(M))}"
    return f"{M:,}"


def fmt_span(values, fmt=fmt_ratio, unit="x"):
    """'a-bx' over the values, or 'ax' when they round alike."""
    low, high = fmt(min(values)), fmt(max(values))
    return f"{low}{unit}" if low == high else f"{low}-{high}{unit}"


def faster_than(ratios, who, fmt=fmt_ratio):
    """From ratios of `who`'s time to ours: "a-bx faster than WHO" when every
    one is 1 or more, "a-bx slower than WHO" when every one is below 1, and
    "a-bx as fast as WHO" when they lie on both sides of 1."""
    ratios = list(ratios)
    if min(ratios) >= 1:
        return f"{fmt_span(ratios, fmt)} faster than {who}"
    if max(ratios) < 1:
        return f"{fmt_span([1 / r for r in ratios], fmt)} slower than {who}"
    return f"{fmt_span(ratios, fmt)} as fast as {who}"


def fmt_percent(fraction):
    percent = 100 * fraction
    return f"{percent:.2g} %" if percent < 10 else f"{percent:.0f} %"


# ------------------------------------------------------------- lists in sentences

def listing(names):
    """'a', 'a and b', 'a, b and c'."""
    names = list(names)
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]


def italics(names):
    """Case names, which hold commas themselves, set apart."""
    return listing(f"*{name}*" for name in names)
