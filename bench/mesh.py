"""Sampling a triangulated surface: tessarinth.TriangleMesh beside SciPy and matplotlib.

    pip install '.[bench]' && python bench/mesh.py [--quick] [--repeats N] [--update-docs]
    python bench/mesh.py --docs-only      # docs/mesh.md's figures from bench/results/mesh.json
    python bench/mesh.py ... --note TEXT  # a remark on the run (how busy the machine was), kept
                                          # with the results and printed on the page

Meshes: the Delaunay triangulations of 20,000 and of 10^6 uniformly random
points in the unit square.  Queries: 10^6 points, in random order and in
grid order (a 1000 x 1000 lattice, row by row).  For each mesh and order,
the height of a random field at every query point by
- tessarinth: TriangleMesh.interpolate (locate and interpolate), and
  TriangleMesh.locate alone;
- SciPy: LinearNDInterpolator on the same Delaunay object, and
  Delaunay.find_simplex alone;
- matplotlib: LinearTriInterpolator with a TrapezoidMapTriFinder (built
  beforehand, its build timed apart);
- the route of SciPy's locate, a gather of each point's triangle into an
  (M, 3, 3) array and tessarinth.interpolate_triangle.
Also: building the index against SciPy's Delaunay on the same points, and
interpolate with heights of shape (V, 8) against (V,).

The machine is shared and noisy: the methods of one case run interleaved,
each repeat in turn, and the minimum over the repeats is kept; the goals are
ratios within one run.  The fast methods repeat more often than the slow
peers (several seconds each).  Every tessarinth result is checked against
the peers: the same triangle wherever SciPy finds one (a point on a shared
edge may legitimately be given to another), and heights equal within
rounding.  Results go to bench/results/mesh.json and are printed;
--update-docs also rewrites the figures of docs/mesh.md (between its
benchmark markers) from them.
"""

import argparse
import json
import os
import pathlib
import platform
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads spin on shared cores

import numpy as np  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
RESULTS = ROOT / "bench" / "results"
PAGE = ROOT / "docs" / "mesh.md"
BEGIN, END = "<!-- benchmark: bench/mesh.py -->", "<!-- end of benchmark -->"
README_BEGIN, README_END = "<!-- mesh summary: bench/mesh.py -->", "<!-- /mesh summary -->"

GOALS = {
    # name: (numerator, denominator, bound, "at least"/"at most")
    "random: LinearNDInterpolator / tessarinth":
        ("scipy LinearNDInterpolator", "tessarinth interpolate", 100, "at least"),
    "random: matplotlib / tessarinth":
        ("matplotlib LinearTriInterpolator", "tessarinth interpolate", 40, "at least"),
    "grid: LinearNDInterpolator / tessarinth":
        ("scipy LinearNDInterpolator", "tessarinth interpolate", 3, "at least"),
}


def mesh_queries():
    """The instruction set of the mesh's queries in this run."""
    from tessarinth import _core
    isa = _core._current_isa()
    return "avx2" if isa == "avx512" else isa  # the mesh has no AVX-512 queries of its own


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def best_of(methods, repeats):
    """Each method's minimum time, running them interleaved: repeat r of every
    method before repeat r + 1 of any.  methods: name -> (function, repeats
    or None for the default)."""
    times = {name: [] for name in methods}
    results = {}
    for r in range(max(repeats, *(n or 0 for _, n in methods.values()))):
        for name, (function, own) in methods.items():
            if r < (own or repeats):
                seconds, results[name] = timed(function)
                times[name].append(seconds)
    return {name: min(t) for name, t in times.items()}, results


def queries(order, count, rng):
    side = int(round(np.sqrt(count)))
    if order == "grid":
        xs = (np.arange(side) + 0.5) / side
        return np.stack(np.meshgrid(xs, xs), axis=-1).reshape(-1, 2)
    return rng.random((side * side, 2))


def run_mesh(n_points, n_queries, repeats, slow_repeats, rng, report):
    import matplotlib.tri as mtri
    from scipy.interpolate import LinearNDInterpolator
    from scipy.spatial import Delaunay

    import tessarinth

    xy = rng.random((n_points, 2))
    # The Delaunay object is needed first; then both builds interleaved.
    tri_once = Delaunay(xy)
    build, built = best_of({
        "scipy Delaunay": (lambda: Delaunay(xy), slow_repeats),
        "tessarinth TriangleMesh": (
            lambda: tessarinth.TriangleMesh(tri_once.points, tri_once.simplices), None),
    }, repeats)
    tri, mesh = tri_once, built["tessarinth TriangleMesh"]
    heights = rng.random(len(tri.points))
    fields = rng.random((len(tri.points), 8))
    linear = LinearNDInterpolator(tri, heights)
    triangulation = mtri.Triangulation(tri.points[:, 0], tri.points[:, 1], tri.simplices)
    finder_seconds, finder = timed(lambda: mtri.TrapezoidMapTriFinder(triangulation))
    matplotlib = mtri.LinearTriInterpolator(triangulation, heights, trifinder=finder)
    stats = mesh._index.stats()
    entry = {
        "points": n_points, "triangles": int(len(tri.simplices)),
        "build seconds": build, "trapezoid map build seconds": finder_seconds,
        "index": stats,
        "build ratio tessarinth / Delaunay":
            build["tessarinth TriangleMesh"] / build["scipy Delaunay"],
        "orders": {},
    }
    report(f"\nDelaunay mesh of {n_points} points ({len(tri.simplices)} triangles), "
           f"index {stats['bytes'] / 2**20:.1f} MiB ({stats['bytes'] / len(tri.simplices):.0f} B "
           f"per triangle)")
    report(f"  build: Delaunay {build['scipy Delaunay'] * 1e3:.1f} ms, TriangleMesh "
           f"{build['tessarinth TriangleMesh'] * 1e3:.1f} ms "
           f"({entry['build ratio tessarinth / Delaunay']:.3f}x); trapezoid map "
           f"{finder_seconds * 1e3:.0f} ms")

    def route(q):
        simplex = tri.find_simplex(q)
        corners = tri.simplices[simplex]
        stacked = np.concatenate([tri.points[corners], heights[corners][..., None]], axis=-1)
        z = tessarinth.interpolate_triangle(q, stacked)
        z[simplex < 0] = np.nan
        return z

    for order in ("random", "grid"):
        q = queries(order, n_queries, rng)
        methods = {
            "tessarinth interpolate": (lambda: mesh.interpolate(q, heights), None),
            "tessarinth locate": (lambda: mesh.locate(q), None),
            "tessarinth interpolate (V, 8)": (lambda: mesh.interpolate(q, fields), None),
            "scipy LinearNDInterpolator": (lambda: linear(q), slow_repeats),
            "scipy find_simplex": (lambda: tri.find_simplex(q), slow_repeats),
            "matplotlib LinearTriInterpolator":
                (lambda: matplotlib(q[:, 0], q[:, 1]), slow_repeats),
            "scipy locate + gather + interpolate_triangle": (lambda: route(q), slow_repeats),
        }
        seconds, results = best_of(methods, repeats)
        # The answers agree: the same triangle wherever SciPy's is the only
        # one holding the point, heights within rounding.
        found, simplex = results["tessarinth locate"], results["scipy find_simplex"]
        agree = float(np.mean(found == simplex))
        z, reference = results["tessarinth interpolate"], results["scipy LinearNDInterpolator"]
        close = np.allclose(z, reference, rtol=1e-9, atol=1e-12, equal_nan=True)
        assert agree > 0.999 and close, (agree, close)
        base = seconds["tessarinth interpolate"]
        entry["orders"][order] = {
            "queries": len(q), "seconds": seconds,
            "ratio to tessarinth interpolate": {k: v / base for k, v in seconds.items()},
            "same triangle as find_simplex": agree,
            "fields (V, 8) / (V,)": seconds["tessarinth interpolate (V, 8)"] / base,
        }
        report(f"  {order} order, {len(q)} points:")
        for name, s in seconds.items():
            report(f"    {name:46s} {s * 1e3:9.1f} ms  {s / base:8.2f}x  "
                   f"{s / len(q) * 1e9:8.1f} ns/point")
    return entry


def figure(seconds):
    if seconds < 0.1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e3:.0f} ms" if seconds < 10 else f"{seconds:.0f} s"


def docs_section(data):
    """The page's figures: one table per mesh, times and ratios to tessarinth."""
    rows = [
        ("tessarinth: `interpolate` (locate and heights)", "tessarinth interpolate"),
        ("tessarinth: `locate` alone", "tessarinth locate"),
        ("tessarinth: `interpolate`, heights (V, 8)", "tessarinth interpolate (V, 8)"),
        ("SciPy `LinearNDInterpolator`", "scipy LinearNDInterpolator"),
        ("SciPy `Delaunay.find_simplex` alone", "scipy find_simplex"),
        ("matplotlib `TrapezoidMapTriFinder` + `LinearTriInterpolator`",
         "matplotlib LinearTriInterpolator"),
        ("SciPy's locate + gather + `interpolate_triangle`",
         "scipy locate + gather + interpolate_triangle"),
    ]
    machine = data["machine"]
    queries = next(iter(data["meshes"].values()))["orders"]["random"]["queries"]
    side = int(round(queries ** 0.5))
    out = [BEGIN, "",
           f"Measured by `bench/mesh.py` on {machine['cpus']} logical CPUs "
           f"({machine['platform']}; the mesh's {machine.get('queries', 'baseline')} queries), "
           "a shared machine: each method's best of several runs, "
           f"the methods interleaved; {queries:,} query points in random order and in grid "
           f"order (a {side} x {side} lattice, row by row). Times are per call, the ratio is to "
           "tessarinth's `interpolate`." + (f" {data['note']}" if data.get("note") else ""), ""]
    for n, mesh in data["meshes"].items():
        build = mesh["build seconds"]
        out += [f"**Delaunay mesh of {int(n):,} random points** ({mesh['triangles']:,} triangles; "
                f"index {mesh['index']['bytes'] / 2**20:.1f} MiB, "
                f"{mesh['index']['bytes'] / mesh['triangles']:.0f} bytes per triangle). "
                f"Building the index: {figure(build['tessarinth TriangleMesh'])}, "
                f"{mesh['build ratio tessarinth / Delaunay']:.2f}x the time of SciPy's "
                f"`Delaunay` on the same points ({figure(build['scipy Delaunay'])}); "
                f"matplotlib's trapezoid map: {figure(mesh['trapezoid map build seconds'])}.", "",
                "| method | random order | grid order |", "|---|---|---|"]
        for label, key in rows:
            cells = []
            for order in ("random", "grid"):
                o = mesh["orders"][order]
                ratio = o["ratio to tessarinth interpolate"][key]
                cells.append(f"{figure(o['seconds'][key])} ({ratio:.3g}x)")
            out.append(f"| {label} | {cells[0]} | {cells[1]} |")
        out.append("")
    met = [name for name, g in data["goals"].items() if g["met"]]
    missed = [f"{name} ({g['ratio']:.3g}, {g['goal']})" for name, g in data["goals"].items()
              if not g["met"]]
    if missed:
        out += [f"Of the benchmark's goals, {len(met)} of {len(data['goals'])} were met in this "
                "run; not met: " + "; ".join(missed) + ".", ""]
    else:
        out += [f"All {len(met)} of the benchmark's goals were met in this run.", ""]
    out.append(END)
    return "\n".join(out)


def readme_line(data):
    """The README's one line on the mesh: the 20,000-point mesh's ratios."""
    mesh = data["meshes"]["20000"]
    ratio = {order: mesh["orders"][order]["ratio to tessarinth interpolate"]
             for order in ("random", "grid")}
    per_point = mesh["orders"]["random"]["seconds"]["tessarinth interpolate"] / \
        mesh["orders"]["random"]["queries"]
    return (f"- **Triangle mesh** (`TriangleMesh`): on a Delaunay mesh of 20,000 random points, "
            f"a point in random order is located and interpolated in {per_point * 1e9:.0f} ns, "
            f"{ratio['random']['scipy LinearNDInterpolator']:.0f}x faster than SciPy's "
            f"`LinearNDInterpolator` and {ratio['random']['matplotlib LinearTriInterpolator']:.0f}x "
            "faster than matplotlib's trapezoid map; in grid order "
            f"{ratio['grid']['scipy LinearNDInterpolator']:.1f}x faster than `LinearNDInterpolator`; "
            f"building the index takes {mesh['build ratio tessarinth / Delaunay']:.2f}x the time of "
            "SciPy's `Delaunay` ([tables](docs/mesh.md#how-fast)).")


def update_docs(data):
    text = PAGE.read_text()
    start, end = text.index(BEGIN), text.index(END) + len(END)
    PAGE.write_text(text[:start] + docs_section(data) + text[end:])
    print(f"updated {PAGE}")
    # The README's line, between its markers (after the performance summary,
    # which bench/page.py writes).
    readme = ROOT / "README.md"
    text = readme.read_text()
    start = text.index(README_BEGIN) + len(README_BEGIN)
    end = text.index(README_END)
    readme.write_text(text[:start] + "\n" + readme_line(data) + "\n" + text[end:])
    print(f"updated {readme}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="smaller meshes and queries")
    parser.add_argument("--repeats", type=int, default=5, help="of the fast methods")
    parser.add_argument("--slow-repeats", type=int, default=2, help="of the slow peers")
    parser.add_argument("--update-docs", action="store_true", help="rewrite docs/mesh.md's figures")
    parser.add_argument("--docs-only", action="store_true",
                        help="only rewrite docs/mesh.md's figures from bench/results/mesh.json")
    parser.add_argument("--note", help="a remark on the run, such as how busy the machine was")
    args = parser.parse_args()
    if args.docs_only:
        data = json.loads((RESULTS / "mesh.json").read_text())
        if args.note:
            data["note"] = args.note
            (RESULTS / "mesh.json").write_text(json.dumps(data, indent=1, default=float))
        update_docs(data)
        return
    sizes, n_queries = ((2000, 20000), 40000) if args.quick else ((20000, 1000000), 1000000)
    rng = np.random.default_rng(20261221)
    lines = []

    def report(text):
        print(text, flush=True)
        lines.append(text)

    started = time.perf_counter()
    meshes = {str(n): run_mesh(n, n_queries, args.repeats, args.slow_repeats, rng, report)
              for n in sizes}
    goals = {}
    for n, entry in meshes.items():
        for goal, (num, den, bound, how) in GOALS.items():
            order = goal.split(":")[0]
            s = entry["orders"][order]["seconds"]
            ratio = s[num] / s[den]
            met = ratio >= bound if how == "at least" else ratio <= bound
            goals[f"{n} points, {goal}"] = {"ratio": ratio, "goal": f"{how} {bound}", "met": met}
        ratio = entry["build ratio tessarinth / Delaunay"]
        goals[f"{n} points, build: tessarinth / Delaunay"] = {
            "ratio": ratio, "goal": "at most 0.2", "met": ratio <= 0.2}
        for order in ("random", "grid"):
            ratio = entry["orders"][order]["fields (V, 8) / (V,)"]
            goals[f"{n} points, {order}: heights (V, 8) / (V,)"] = {
                "ratio": ratio, "goal": "at most 2", "met": ratio <= 2}
    report("\nGoals (ratios within this run):")
    for name, g in goals.items():
        report(f"  {name:62s} {g['ratio']:9.3f}  ({g['goal']}: {'met' if g['met'] else 'NOT met'})")
    elapsed = time.perf_counter() - started
    report(f"\n{elapsed:.0f} s in all")
    RESULTS.mkdir(parents=True, exist_ok=True)
    out = RESULTS / ("mesh-quick.json" if args.quick else "mesh.json")
    data = {
        "machine": {"python": sys.version, "platform": platform.platform(),
                    "processor": platform.processor(), "cpus": os.cpu_count(),
                    "queries": mesh_queries()},
        "meshes": meshes, "goals": goals, "seconds": elapsed, "report": lines,
    }
    if args.note:
        data["note"] = args.note
    out.write_text(json.dumps(data, indent=1, default=float))
    print(f"written to {out}")
    if args.update_docs and not args.quick:
        update_docs(data)


if __name__ == "__main__":
    main()
