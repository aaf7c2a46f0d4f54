"""What every benchmark here shares: paths, the machine, the shapes, number formats, C builds.

A benchmark script in bench/ imports this as `common` (running
`python bench/NAME.py` puts bench/ first on sys.path).
"""

import math
import os
import pathlib
import platform
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BENCH = ROOT / "bench"
BUILD = BENCH / "build"       # compiled helpers (git ignores it)
RESULTS = BENCH / "results"   # every script's raw output (git ignores it)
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


def versions(*names):
    """name -> __version__ of each importable module among `names`."""
    found = {}
    for name in names:
        try:
            found[name] = getattr(__import__(name), "__version__", "?")
        except ImportError:
            pass
    return found


def compile_if_stale(command, source, target, also=()):
    """Run the compiler `command` (which writes `target`) unless `target` is
    newer than `source` and every file in `also` (the script that holds the
    flags, say).  Raises subprocess.CalledProcessError or OSError on failure."""
    newest = max(pathlib.Path(path).stat().st_mtime for path in (source, *also))
    if not target.exists() or target.stat().st_mtime < newest:
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(command, check=True, capture_output=True, text=True)
    return target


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
    """A count of points: 100, 10^3, 10^4, ..."""
    return f"10^{round(math.log10(M))}" if M >= 1000 else str(M)


def fmt_span(values, fmt=fmt_ratio, unit="x"):
    """'a-bx' over the values, or 'ax' when they round alike."""
    low, high = fmt(min(values)), fmt(max(values))
    return f"{low}{unit}" if low == high else f"{low}-{high}{unit}"


def fmt_percent(fraction):
    percent = 100 * fraction
    return f"{percent:.2g} %" if percent < 10 else f"{percent:.0f} %"
