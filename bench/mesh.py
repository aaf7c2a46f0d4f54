"""Sampling a triangulated surface: tessarinth.TriangleMesh beside SciPy and matplotlib.

    pip install '.[bench]' && python bench/mesh.py [--quick] [--repeats N] [--update-docs]
    python bench/mesh.py --raster-only    # the raster part alone (not written to the docs)
    python bench/mesh.py --from-results [--update-docs]   # again from bench/results/mesh.json
    python bench/mesh.py --docs-only      # the same as --from-results --update-docs
    python bench/mesh.py --shipping [--quick]  # pickle.loads against the build; dask cluster
    python bench/mesh.py ... --note TEXT  # a remark on the run (how busy the machine was), kept
                                          # with the results and printed on the page
    python bench/mesh.py --delaunay [--quick] [--update-docs]   # from scattered points instead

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
interpolate with heights of shape (V, 8) against (V,); and the raster
(lib/mesh_raster.py): rasterize on 2000 x 2000 pixels of the 20,000-point
mesh beside interpolate on the centres and the peers on the same pixels,
and a lazy 20,000 x 20,000 raster's peak memory (--raster-only runs just
that part).

With --delaunay, only the way from scattered points to a mesh:
TriangleMesh.delaunay against SciPy's Delaunay and matplotlib's
Triangulation (lib/mesh_delaunay.py), to bench/results/mesh_delaunay.json
and the page's section between its own markers.

The machine is shared and noisy: the methods of one case run interleaved,
each repeat in turn, and the minimum over the repeats is kept (lib/timing.py's
best_of); the goals (goals_for below, checked by lib/goals.py) are ratios within
one run.  The fast methods repeat more often than the slow
peers (several seconds each).  Every tessarinth result is checked against
the peers: the same triangle wherever SciPy finds one (a point on a shared
edge may legitimately be given to another), and heights equal within
rounding.  Results go to bench/results/mesh.json (mesh-quick.json with
--quick) and are printed; --update-docs, which a --quick run ignores, also
rewrites the figures of docs/mesh.md (between its benchmark markers) and
the README's line on the mesh (between its markers) from them.
"""

import argparse
import json
import os
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads spin on shared cores

import numpy as np  # noqa: E402

from lib import goals, hooks, mesh_delaunay, mesh_raster, mesh_uneven, page  # noqa: E402
from lib.common import DOCS, RESULTS, faster_than, fmt_rough, listing, peer  # noqa: E402
from lib.goals import AT_LEAST, AT_MOST, Goal, Ratio  # noqa: E402
from lib.timing import best_of  # noqa: E402

PAGE = DOCS / "mesh.md"
BEGIN, END = "<!-- benchmark: bench/mesh.py -->", "<!-- end of benchmark -->"
README_BEGIN, README_END = "<!-- mesh summary: bench/mesh.py -->", "<!-- /mesh summary -->"
DELAUNAY_BEGIN = "<!-- benchmark: bench/mesh.py --delaunay -->"
DELAUNAY_END = "<!-- end of Delaunay benchmark -->"
ORDERS = ("random", "grid")

TESS, LOCATE, FIELDS = ("tessarinth interpolate", "tessarinth locate",
                        "tessarinth interpolate (V, 8)")
LINEAR, SIMPLEX = "scipy LinearNDInterpolator", "scipy find_simplex"
MPL, ROUTE = "matplotlib LinearTriInterpolator", "scipy locate + gather + interpolate_triangle"
DELAUNAY, MESH = "scipy Delaunay", "tessarinth TriangleMesh"

LINEAR_OVER = Ratio("LinearNDInterpolator ÷ tessarinth", (LINEAR,), TESS)
MPL_OVER = Ratio("matplotlib ÷ tessarinth", (MPL,), TESS)
FIELDS_OVER = Ratio("heights (V, 8) ÷ (V,)", (FIELDS,), TESS)
BUILD_OVER = Ratio("TriangleMesh ÷ Delaunay", (MESH,), DELAUNAY)
UNEVEN_OVER = Ratio("uneven ÷ plain mesh", ("interpolate",), mesh_uneven.PLAIN)
RASTER_OVER = Ratio("rasterize ÷ interpolate on the centres", (mesh_raster.RASTER,),
                    mesh_raster.CENTRES)
LINEAR_OVER_RASTER = Ratio("LinearNDInterpolator ÷ rasterize", (mesh_raster.LINEAR,),
                           mesh_raster.RASTER)
RASTER_CASE = "raster, 2000 x 2000 pixels, 20000 points"


def case(n, part):
    """A case of the goals: the mesh of n points and a query order, or "build"."""
    return f"{n} points, {part}"


def goals_for(sizes, raster=True):
    found = [Goal(RASTER_CASE, RASTER_OVER, 0.3, AT_MOST),
             Goal(RASTER_CASE, LINEAR_OVER_RASTER, 15, AT_LEAST)] if raster else []
    for n in sizes:
        found += [Goal(case(n, "random"), LINEAR_OVER, 100, AT_LEAST),
                  Goal(case(n, "random"), MPL_OVER, 40, AT_LEAST),
                  Goal(case(n, "grid"), LINEAR_OVER, 3, AT_LEAST),
                  Goal(case(n, "build"), BUILD_OVER, 0.2, AT_MOST)]
        found += [Goal(case(n, order), FIELDS_OVER, 2, AT_MOST) for order in ORDERS]
        found += [Goal(case(n, f"{name}, {order}"), UNEVEN_OVER, 2, AT_MOST)
                  for name in mesh_uneven.CASES for order in ORDERS]
    return found


def results_of(meshes, raster=None):
    """The meshes' times as goals.check takes them: {case: {method: {M: seconds}}}."""
    found = {}
    if raster:
        pixels = raster["side"] ** 2
        found[RASTER_CASE] = {label: {pixels: s} for label, s in raster["seconds"].items()}
    for n, mesh in meshes.items():
        found[case(n, "build")] = {label: {int(n): s} for label, s in mesh["build seconds"].items()}
        for order, o in mesh["orders"].items():
            found[case(n, order)] = {label: {o["queries"]: s} for label, s in o["seconds"].items()}
        for name, e in mesh.get("uneven", {}).items():
            for order, o in e["orders"].items():
                found[case(n, f"{name}, {order}")] = {label: {o["queries"]: s}
                                                      for label, s in o["seconds"].items()}
    return found


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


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
        DELAUNAY: (lambda: Delaunay(xy), slow_repeats),
        MESH: (lambda: tessarinth.TriangleMesh(tri_once.points, tri_once.simplices), None),
    }, repeats)
    tri, mesh = tri_once, built[MESH]
    heights = rng.random(len(tri.points))
    fields = rng.random((len(tri.points), 8))
    linear = LinearNDInterpolator(tri, heights)
    triangulation = mtri.Triangulation(tri.points[:, 0], tri.points[:, 1], tri.simplices)
    finder_seconds, finder = timed(lambda: mtri.TrapezoidMapTriFinder(triangulation))
    matplotlib = mtri.LinearTriInterpolator(triangulation, heights, trifinder=finder)
    stats = hooks.index_stats(mesh)
    entry = {
        "points": n_points, "triangles": int(len(tri.simplices)),
        "build seconds": build, "trapezoid map build seconds": finder_seconds,
        "index": stats,
        "build ratio tessarinth / Delaunay": build[MESH] / build[DELAUNAY],
        "orders": {},
    }
    report(f"\nDelaunay mesh of {n_points} points ({len(tri.simplices)} triangles), "
           f"index {stats['bytes'] / 2**20:.1f} MiB ({stats['bytes'] / len(tri.simplices):.0f} B "
           f"per triangle)")
    report(f"  build: Delaunay {build[DELAUNAY] * 1e3:.1f} ms, TriangleMesh "
           f"{build[MESH] * 1e3:.1f} ms "
           f"({entry['build ratio tessarinth / Delaunay']:.3f}x); trapezoid map "
           f"{finder_seconds * 1e3:.0f} ms")

    def route(q):
        simplex = tri.find_simplex(q)
        corners = tri.simplices[simplex]
        stacked = np.concatenate([tri.points[corners], heights[corners][..., None]], axis=-1)
        z = tessarinth.interpolate_triangle(q, stacked)
        z[simplex < 0] = np.nan
        return z

    unit = {}
    for order in ORDERS:
        q = unit[order] = queries(order, n_queries, rng)
        methods = {
            TESS: (lambda: mesh.interpolate(q, heights), None),
            LOCATE: (lambda: mesh.locate(q), None),
            FIELDS: (lambda: mesh.interpolate(q, fields), None),
            LINEAR: (lambda: linear(q), slow_repeats),
            SIMPLEX: (lambda: tri.find_simplex(q), slow_repeats),
            MPL: (lambda: matplotlib(q[:, 0], q[:, 1]), slow_repeats),
            ROUTE: (lambda: route(q), slow_repeats),
        }
        seconds, results = best_of(methods, repeats)
        # The answers agree: the same triangle wherever SciPy's is the only
        # one holding the point (a point on a shared edge may go to either),
        # heights within rounding.  Reported, never a failure of the run.
        agree = float(np.mean(results[LOCATE] == results[SIMPLEX]))
        close = bool(np.allclose(results[TESS], results[LINEAR], rtol=1e-9, atol=1e-12,
                                 equal_nan=True))
        if agree <= 0.999 or not close:
            report(f"  {order} order: the answers do NOT agree with SciPy's (same triangle for "
                   f"{agree:.2%} of the points, heights within rounding: {close})")
        base = seconds[TESS]
        entry["orders"][order] = {
            "queries": len(q), "seconds": seconds,
            "ratio to tessarinth interpolate": {k: v / base for k, v in seconds.items()},
            "same triangle as find_simplex": agree, "heights as LinearNDInterpolator's": close,
            "fields (V, 8) / (V,)": seconds[FIELDS] / base,
        }
        report(f"  {order} order, {len(q)} points:")
        for name, s in seconds.items():
            report(f"    {name:46s} {s * 1e3:9.1f} ms  {s / base:8.2f}x  "
                   f"{s / len(q) * 1e9:8.1f} ns/point")
    entry["uneven"] = mesh_uneven.run_uneven(xy, mesh, heights, unit, repeats, report, hooks)
    return entry


def figure(seconds):
    if seconds < 0.1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds * 1e3:.0f} ms" if seconds < 10 else f"{seconds:.0f} s"


def docs_section(data):
    """The page's figures: one table per mesh, times and ratios to tessarinth."""
    rows = [
        ("tessarinth: `interpolate` (locate and heights)", TESS),
        ("tessarinth: `locate` alone", LOCATE),
        ("tessarinth: `interpolate`, heights (V, 8)", FIELDS),
        ("SciPy `LinearNDInterpolator`", LINEAR),
        ("SciPy `Delaunay.find_simplex` alone", SIMPLEX),
        ("matplotlib `TrapezoidMapTriFinder` + `LinearTriInterpolator`", MPL),
        ("SciPy's locate + gather + `interpolate_triangle`", ROUTE),
    ]
    run = data["run"]
    queries = next(iter(data["meshes"].values()))["orders"]["random"]["queries"]
    side = int(round(queries ** 0.5))
    command = "python bench/mesh.py" + (" --quick" if run["quick"] else "") + " --update-docs"
    out = [BEGIN, "",
           page.measured_by(command, run) + f" The mesh ran its {run['queries']} queries; each "
           "method's best of several runs, the methods interleaved; "
           f"{queries:,} query points in random order and in grid order (a {side} x {side} "
           "lattice, row by row). Times are per call, the ratio is to tessarinth's "
           "`interpolate`." + (f" {run['note']}" if run.get("note") else ""), ""]
    for n, mesh in data["meshes"].items():
        build = mesh["build seconds"]
        out += [f"**Delaunay mesh of {int(n):,} random points** ({mesh['triangles']:,} triangles; "
                f"index {mesh['index']['bytes'] / 2**20:.1f} MiB, "
                f"{mesh['index']['bytes'] / mesh['triangles']:.0f} bytes per triangle). "
                f"Building the index: {figure(build[MESH])}, "
                f"{mesh['build ratio tessarinth / Delaunay']:.2f}x the time of SciPy's "
                f"`Delaunay` on the same points ({figure(build[DELAUNAY])}); "
                f"matplotlib's trapezoid map: {figure(mesh['trapezoid map build seconds'])}.", "",
                "| method | random order | grid order |", "|---|---|---|"]
        for label, key in rows:
            cells = []
            for order in ORDERS:
                o = mesh["orders"][order]
                ratio = o["ratio to tessarinth interpolate"][key]
                cells.append(f"{figure(o['seconds'][key])} ({ratio:.3g}x)")
            out.append(f"| {label} | {cells[0]} | {cells[1]} |")
        out.append("")
        if "uneven" in mesh:
            out += [f"The index's worst cases, from the same {int(n):,} points "
                    "(bench/lib/mesh_uneven.py describes them): `interpolate` per point, "
                    "and its ratio to the plain mesh's, timed in turn with it.", ""]
            out += mesh_uneven.docs_rows(mesh["uneven"]) + [""]
    if data.get("raster"):
        out += mesh_raster.docs_rows(data["raster"])
    out += [agreement(data["meshes"]), "", goals.summary(data["verdicts"]), "", END]
    return "\n".join(out)


def agreement(meshes):
    """The sentence on whether tessarinth's answers were SciPy's."""
    apart = [f"the mesh of {int(n):,} points in {order} order" for n, mesh in meshes.items()
             for order, o in mesh["orders"].items()
             if o["same triangle as find_simplex"] <= 0.999
             or not o.get("heights as LinearNDInterpolator's", True)]
    if apart:
        return f"The answers did NOT agree with SciPy's for {listing(apart)}."
    return ("Every answer agreed with SciPy's: the same triangle as `find_simplex` (but for "
            "points on an edge the two triangles share) and heights within rounding.")


def readme_line(data):
    """The README's one line on the mesh: the 20,000-point mesh's ratios, the
    peers named with the run's versions."""
    mesh, found = data["meshes"]["20000"], data["run"]["versions"]
    ratio = {order: mesh["orders"][order]["ratio to tessarinth interpolate"] for order in ORDERS}
    per_point = mesh["orders"]["random"]["seconds"][TESS] / mesh["orders"]["random"]["queries"]
    scipy, matplotlib = peer(found, "scipy"), peer(found, "matplotlib")
    return (f"- **Triangle mesh** (`TriangleMesh`): on a Delaunay mesh of 20,000 random points, "
            f"a point in random order is located and interpolated in {per_point * 1e9:.0f} ns, "
            + faster_than([ratio["random"][LINEAR]], f"the `LinearNDInterpolator` of {scipy}",
                          fmt_rough) + " and "
            + faster_than([ratio["random"][MPL]], f"the trapezoid map of {matplotlib}", fmt_rough)
            + "; in grid order "
            + faster_than([ratio["grid"][LINEAR]], "`LinearNDInterpolator`", fmt_rough)
            + f"; building the index takes {mesh['build ratio tessarinth / Delaunay']:.2f}x the "
              "time of SciPy's `Delaunay` ([tables](docs/mesh.md#how-fast)).")


def update_docs(data):
    """docs/mesh.md's figures and the README's line on the mesh (after the
    performance summary, which lib/page.py writes), each between its markers."""
    section = docs_section(data)
    for path, begin, end, inner in (
            (PAGE, BEGIN, END, section.removeprefix(BEGIN).removesuffix(END)),
            (page.README, README_BEGIN, README_END, "\n" + readme_line(data) + "\n")):
        if not page.between(path, begin, end, inner):
            raise SystemExit(f"{path} has no {begin} ... {end} markers")
        print(f"updated {path}")


def check_goals(data):
    """The run's verdicts, from its measurements (saved ones included)."""
    raster = data.get("raster")
    data["verdicts"] = goals.check(goals_for(data["meshes"], raster is not None),
                                   results_of(data["meshes"], raster))
    return data


def lazy_memory_line(raster):
    """The lazy raster's peak memory against its goal (under 1 GB)."""
    lazy = raster["lazy"]
    verdict = "met" if lazy["peak bytes"] < 1e9 else "NOT met"
    return (f"lazy {lazy['side']} x {lazy['side']} raster in {lazy['tile']} x {lazy['tile']} "
            f"tiles, .sum(): peak resident {lazy['peak bytes'] / 1e6:.0f} MB, goal < 1000 MB: "
            f"{verdict}")


def measure_all(args, report):
    sizes, n_queries = ((2000, 20000), 40000) if args.quick else ((20000, 1000000), 1000000)
    rng = np.random.default_rng(20261221)
    run = page.run_record(args.quick)
    run["queries"] = hooks.mesh_isa()
    meshes = {} if args.raster_only else {
        str(n): run_mesh(n, n_queries, args.repeats, args.slow_repeats, rng, report)
        for n in sizes}
    raster = mesh_raster.run(args.repeats, args.slow_repeats, report,
                             **(dict(n_points=2000, side=400, lazy_side=2000, tile=500)
                                if args.quick else {}))
    return page.finish_run(run, "numpy", "tessarinth", "scipy", "matplotlib", "dask"), meshes, raster


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5, help="of the fast methods")
    parser.add_argument("--slow-repeats", type=int, default=2, help="of the slow peers")
    parser.add_argument("--docs-only", action="store_true",
                        help="--from-results --update-docs: only rewrite docs/mesh.md's figures")
    parser.add_argument("--note", help="a remark on the run, such as how busy the machine was")
    parser.add_argument("--shipping", action="store_true",
                        help="only a mesh sent elsewhere: pickle.loads against the build, and "
                             "interpolate on a 2-worker dask cluster against one call in memory "
                             "(lib/mesh_shipping.py; written to bench/results/mesh-shipping.json)")
    parser.add_argument("--raster-only", action="store_true",
                        help="only the raster (lib/mesh_raster.py); never written to the docs")
    page.add_flags(parser, "mesh", quick="smaller meshes and queries (never written to the docs)",
                   update_docs="rewrite docs/mesh.md's figures and the README's line on the mesh")
    parser.add_argument("--delaunay", action="store_true",
                        help="from scattered points: TriangleMesh.delaunay beside Qhull")
    args = parser.parse_args()
    if args.delaunay:
        return delaunay_main(args)
    if args.shipping:
        from lib import mesh_shipping

        shipped = mesh_shipping.measure(args.quick, args.repeats, print)
        RESULTS.mkdir(parents=True, exist_ok=True)
        (RESULTS / "mesh-shipping.json").write_text(json.dumps(shipped, indent=1, default=float))
        return
    out = RESULTS / ("mesh-quick.json" if args.quick else
                     "mesh-raster.json" if args.raster_only else "mesh.json")
    lines = []

    def report(text):
        print(text, flush=True)
        lines.append(text)

    if args.from_results or args.docs_only:
        data = json.loads(out.read_text())
        for line in data["report"]:
            print(line)
    else:
        run, meshes, raster = measure_all(args, report)
        data = {"run": run, "meshes": meshes, "raster": raster, "report": lines}
    if args.note:
        data["run"]["note"] = args.note
    check_goals(data)
    print("\nGoals (ratios within this run):\n" + goals.table(data["verdicts"]) + "\n"
          + goals.summary(data["verdicts"]))
    if data.get("raster"):
        print(lazy_memory_line(data["raster"]))
    if not (args.from_results or args.docs_only):
        print(f"\n{data['run']['seconds']:.0f} s in all")
    RESULTS.mkdir(parents=True, exist_ok=True)
    saved = {key: value for key, value in data.items() if key != "verdicts"}
    out.write_text(json.dumps({**saved, "goals": [v.as_dict() for v in data["verdicts"]]},
                              indent=1, default=float))
    print(f"written to {out}")
    if (args.update_docs or args.docs_only) and not (args.quick or args.raster_only):
        update_docs(data)


def delaunay_section(data):
    """The page's Delaunay figures, between their markers."""
    run = data["run"]
    command = "python bench/mesh.py --delaunay" + (" --quick" if run["quick"] else "")
    return "\n".join([
        "", page.measured_by(command + " --update-docs", run) + " Each method's best of "
        "several runs (one at 10^7), the methods interleaved. tessarinth's time is the "
        "triangulation and the index together; SciPy's and matplotlib's are their "
        "triangulations alone." + (f" {run['note']}" if run.get("note") else ""), "",
        *mesh_delaunay.docs_rows(data["delaunay"]), "",
        "On the random sets SciPy's triangles are tessarinth's (no four random points are "
        "cocircular); on the grid each cell's diagonal is a tie, which Qhull settles its own "
        "way.", "", goals.summary(data["verdicts"]), ""])


def delaunay_main(args):
    out = RESULTS / ("mesh_delaunay-quick.json" if args.quick else "mesh_delaunay.json")
    if args.from_results or args.docs_only:
        data = json.loads(out.read_text())
    else:
        run = page.run_record(args.quick)
        found = mesh_delaunay.run(args.repeats, args.slow_repeats, print, args.quick)
        data = {"run": page.finish_run(run, "numpy", "tessarinth", "scipy", "matplotlib"),
                "delaunay": found}
    if args.note:
        data["run"]["note"] = args.note
    cases = mesh_delaunay.QUICK if args.quick else mesh_delaunay.CASES
    data["verdicts"] = goals.check(mesh_delaunay.goals_for(cases),
                                   mesh_delaunay.results_of(data["delaunay"]))
    print("\nGoals (ratios within this run):\n" + goals.table(data["verdicts"]) + "\n"
          + goals.summary(data["verdicts"]))
    RESULTS.mkdir(parents=True, exist_ok=True)
    saved = {key: value for key, value in data.items() if key != "verdicts"}
    out.write_text(json.dumps({**saved, "goals": [v.as_dict() for v in data["verdicts"]]},
                              indent=1, default=float))
    print(f"written to {out}")
    if (args.update_docs or args.docs_only) and not args.quick:
        if not page.between(PAGE, DELAUNAY_BEGIN, DELAUNAY_END, delaunay_section(data)):
            raise SystemExit(f"{PAGE} has no {DELAUNAY_BEGIN} ... {DELAUNAY_END} markers")
        print(f"updated {PAGE}")


if __name__ == "__main__":
    main()
