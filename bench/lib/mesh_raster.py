"""The raster of bench/mesh.py: TriangleMesh.rasterize beside interpolate on
the pixel centres and the peers on the same pixels.

The mesh: SciPy's Delaunay of 20,000 uniformly random points in the unit
square.  The raster: 2000 x 2000 pixel centres over the data's extent, y
decreasing (north up).  Timed interleaved, the minimum of the repeats kept:
- tessarinth rasterize (one worker, the default, and four);
- tessarinth interpolate on the (H, W, 2) array of the centres, built
  beforehand and not timed;
- SciPy's LinearNDInterpolator on the same Delaunay object, built
  beforehand, on the same centres;
- matplotlib's LinearTriInterpolator (its TrapezoidMapTriFinder built
  beforehand) on the same centres, as two (H, W) arrays.
rasterize is checked against interpolate bit for bit before anything is
timed.  The goals: rasterize at most 0.3x interpolate, LinearNDInterpolator
at least 15x rasterize.

The lazy raster: 20,000 x 20,000 centres in 1,000 x 1,000 dask tiles,
reduced with .sum() on dask's threaded scheduler, in a fresh Python of its
own so that its peak resident memory (the kernel's VmHWM of that process,
which counts the interpreter and its libraries; getrusage's maxrss would
keep the parent's from before the exec) is the raster's alone; the goal is
under 1 GB.
"""

import json
import subprocess
import sys

import numpy as np

from .timing import best_of, same_bits

RASTER, RASTER4, CENTRES = ("tessarinth rasterize", "tessarinth rasterize (4 workers)",
                            "tessarinth interpolate on the centres")
LINEAR, MPL = "scipy LinearNDInterpolator", "matplotlib LinearTriInterpolator"
LAZY = "lazy 20,000 x 20,000 raster, .sum()"

LAZY_SCRIPT = r"""
import json, sys, time
import numpy as np
import dask, dask.array as da
from scipy.spatial import Delaunay
import tessarinth
n, side, tile = map(int, sys.argv[1:4])
rng = np.random.default_rng(20270105)
xy = rng.random((n, 2))
z = np.sin(6 * xy[:, 0]) + xy[:, 1]
mesh = tessarinth.TriangleMesh.from_triangulation(Delaunay(xy))
x = da.linspace(0.0, 1.0, side, chunks=tile)
y = da.linspace(1.0, 0.0, side, chunks=tile)
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
before = peak()
start = time.perf_counter()
total = float(mesh.rasterize(x, y, z).sum().compute(scheduler="threads"))
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "sum": total, "peak bytes": peak() * 1024,
                  "before bytes": before * 1024}))
"""


def run(repeats, slow_repeats, report, n_points=20000, side=2000, lazy_side=20000, tile=1000):
    """The raster's times and the lazy raster's figures, as a dict."""
    import matplotlib.tri as mtri
    from scipy.interpolate import LinearNDInterpolator
    from scipy.spatial import Delaunay

    import tessarinth

    rng = np.random.default_rng(20270105)
    xy = rng.random((n_points, 2))
    heights = np.sin(6 * xy[:, 0]) + xy[:, 1]
    tri = Delaunay(xy)
    mesh = tessarinth.TriangleMesh.from_triangulation(tri)
    (x0, y0), (x1, y1) = xy.min(axis=0), xy.max(axis=0)
    x = np.linspace(x0, x1, side)
    y = np.linspace(y1, y0, side)
    centres = np.stack(np.meshgrid(x, y), -1)
    gx, gy = centres[..., 0].copy(), centres[..., 1].copy()
    linear = LinearNDInterpolator(tri, heights)
    finder = mtri.Triangulation(tri.points[:, 0], tri.points[:, 1], tri.simplices)
    matplotlib_interpolator = mtri.LinearTriInterpolator(finder, heights,
                                                         trifinder=finder.get_trifinder())
    raster = mesh.rasterize(x, y, heights)
    if not same_bits(raster, mesh.interpolate(centres, heights)):
        raise SystemExit("rasterize and interpolate on the centres disagree")
    seconds, results = best_of({
        RASTER: (lambda: mesh.rasterize(x, y, heights), None),
        RASTER4: (lambda: mesh.rasterize(x, y, heights, workers=4), None),
        CENTRES: (lambda: mesh.interpolate(centres, heights), None),
        LINEAR: (lambda: linear(centres), slow_repeats),
        MPL: (lambda: matplotlib_interpolator(gx, gy), slow_repeats),
    }, repeats)
    inside = ~np.isnan(raster)
    agree = {LINEAR: float(np.nanmax(np.abs(results[LINEAR][inside] - raster[inside]))),
             MPL: float(np.ma.masked_invalid(
                 np.abs(np.ma.filled(results[MPL], np.nan)[inside] - raster[inside])).max())}
    report(f"\nRaster: {side} x {side} pixels over the Delaunay mesh of {n_points} random "
           f"points ({len(tri.simplices)} triangles), one field:")
    for label, s in seconds.items():
        report(f"  {label:<44} {s * 1e3:9.1f} ms  {s / (side * side) * 1e9:6.2f} ns per pixel"
               f"  {s / seconds[RASTER]:6.2f}x rasterize")
    report(f"  largest difference from rasterize: LinearNDInterpolator {agree[LINEAR]:.1e}, "
           f"matplotlib {agree[MPL]:.1e}")
    lazy = lazy_raster(n_points, lazy_side, tile)
    report(f"  {LAZY} in {tile} x {tile} tiles: {lazy['seconds']:.1f} s, peak resident "
           f"{lazy['peak bytes'] / 2**20:.0f} MiB ({lazy['before bytes'] / 2**20:.0f} MiB "
           f"before the raster)")
    return {"points": n_points, "triangles": int(len(tri.simplices)), "side": side,
            "seconds": seconds, "lazy": {**lazy, "side": lazy_side, "tile": tile}}


def lazy_raster(n_points, side, tile):
    """The lazy raster's time and peak memory, in a fresh Python."""
    done = subprocess.run([sys.executable, "-c", LAZY_SCRIPT, str(n_points), str(side), str(tile)],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def docs_rows(raster):
    """docs/mesh.md's lines on the raster: each method's time on the same
    pixels and its ratio to rasterize, and the lazy raster's memory."""
    side, pixels = raster["side"], raster["side"] ** 2
    seconds = raster["seconds"]
    out = [f"**Raster of {side:,} x {side:,} pixels** over the Delaunay mesh of "
           f"{raster['points']:,} random points ({raster['triangles']:,} triangles), one field, "
           "the pixel centres built beforehand for the methods that take points:", "",
           "| method | time | per pixel | ÷ rasterize |", "|---|---|---|---|"]
    for label, s in seconds.items():
        out.append(f"| {label} | {s * 1e3:.1f} ms | {s / pixels * 1e9:.2f} ns | "
                   f"{s / seconds[RASTER]:.2f}x |")
    lazy = raster["lazy"]
    out += ["", f"A lazy {lazy['side']:,} x {lazy['side']:,} raster in {lazy['tile']:,} x "
            f"{lazy['tile']:,} dask tiles, reduced with `.sum()`: {lazy['seconds']:.1f} s, peak "
            f"resident memory {lazy['peak bytes'] / 2**20:.0f} MiB "
            f"({lazy['before bytes'] / 2**20:.0f} MiB before the raster).", ""]
    return out
