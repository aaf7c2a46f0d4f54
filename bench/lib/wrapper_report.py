"""bench/wrapper_dask.py's labels, goals and report: tables, findings (one
sentence each, made only when the measurements bear them out) and the
summary line.  A part never run (the per-call part or the dask part) is
None and says nothing."""

import math

from . import goals, page
from .common import fmt_m, fmt_ns, fmt_ratio, fmt_rough, fmt_span, listing, peer
from .goals import AT_LEAST, AT_MOST, Goal, Ratio

# ------------------------------------------------------------------ per call

POINTS = 10          # per call
PUBLIC, BARE = "tessarinth", "bare ufunc"
PER_CALL = ["containment, n = 4", "containment, exact=True", "containment, out=",
            "containment, exact=True, out=", "containment, polygon a list", "distance",
            "distance, normalise=False", "distance, out=", "triangle", "triangle, out=",
            "convexity, n = 4"]
# A containment call on NumPy arrays, the common case, has the goal; the
# others are reported.
CONTAINMENT_ON_ARRAYS = PER_CALL[:4]
OVER_BARE = Ratio("tessarinth ÷ bare ufunc", (PUBLIC,), BARE)
PER_CALL_GOALS = [Goal(case, OVER_BARE, 1.3 if case in CONTAINMENT_ON_ARRAYS else None, AT_MOST)
                  for case in PER_CALL]

# ------------------------------------------------------------------ dask

IN_MEMORY, DASK, GUFUNC = "in memory", "dask", "dask, apply_gufunc"
KEPT_MEMORY, KEPT_DASK, FLOOR = "kept: in memory", "kept: dask", "dask floor"
# Of the distance and the mesh on points kept: the graphs built beforehand,
# and the worker's time in the call's tasks.
KEPT_PREBUILT, FLOOR_PREBUILT = "kept: dask, graph prebuilt", "dask floor, graph prebuilt"
IN_TASKS = "kept: in the worker's tasks"
GOAL_CHUNK, GOAL_WORKERS = 10**7, 1

DASK_OVER_MEMORY = Ratio("dask ÷ in memory", (DASK,), IN_MEMORY)
SPEED_UP = Ratio("in memory ÷ dask", (IN_MEMORY,), DASK)
GUFUNC_OVER_DASK = Ratio("apply_gufunc ÷ dask", (GUFUNC,), DASK)
FLOOR_SHARE = Ratio("dask floor ÷ dask, points kept", (FLOOR,), KEPT_DASK)
# The distance and the mesh on points kept on one worker, beside one call in memory.
KEPT_OVER_MEMORY = Ratio("dask ÷ one call in memory, points kept", (KEPT_DASK,), KEPT_MEMORY)
FLOOR_OVER_MEMORY = Ratio("dask floor ÷ one call in memory", (FLOOR,), KEPT_MEMORY)
GOAL_KEPT = 1.3


def kept_goals(kept):
    found = []
    for case in kept:
        found += [Goal(case, KEPT_OVER_MEMORY, GOAL_KEPT, AT_MOST),
                  Goal(case, FLOOR_OVER_MEMORY, None, AT_MOST)]
    return found


def dask_case(chunk, workers):
    return f"chunks of {fmt_m(chunk)}, {workers} worker{'s' if workers > 1 else ''}"


def dask_goals(cases):
    """The goal on one worker with chunks of 10^7, whether measured or not;
    the other ratios reported for every case measured."""
    goal_case = dask_case(GOAL_CHUNK, GOAL_WORKERS)
    found = [Goal(goal_case, DASK_OVER_MEMORY, 1.3, AT_MOST)]
    found += [Goal(case, DASK_OVER_MEMORY, None, AT_MOST) for case in cases if case != goal_case]
    for case in [goal_case] + [c for c in cases if c != goal_case]:
        found += [Goal(case, SPEED_UP, None, AT_LEAST), Goal(case, GUFUNC_OVER_DASK, None),
                  Goal(case, FLOOR_SHARE, None)]
    return found

# ------------------------------------------------------------------ the report


HEADING = "## The Python layer: per call and on dask"
ANCHOR = "#the-python-layer-per-call-and-on-dask"

HOW = """\
`python bench/wrapper_dask.py` times each public function of `tessarinth`
beside its bare ufunc on the same NumPy arrays of 10 points (the convexity
test on one square), with and without `out=`, with `dask.array` imported as
in a session that uses it: the difference is the wrapper's own work; of five
interleaved passes per case, the one with the median ratio is shown. Then
containment of points in a square on dask: the points made on the workers of
a `distributed.LocalCluster` (worker processes, one thread each), the number
inside computed three ways, timed from the call to the answer: in memory
(the same chunks made and tested in this process one by one), tessarinth on
the dask array (one task per chunk, the square bound into it) and
`dask.array.apply_gufunc` with `allow_rechunk`, which joins each chunk into
a copy. Then, with the points made and kept on the workers (`persist`), the
call alone beside the same work on points in memory, and the same graph with
tasks that do nothing (handed their chunks as they are, the graph built per
call as the call's is): dask's own cost. Every way must give the same count.
Then, on one worker of one thread, 5 × 10^7 points kept in chunks of
5 × 10^6: the distance from one line and `TriangleMesh.interpolate`, each
summed, beside one call in memory on the same points and dask's floor for
the same graph, each also with its graph built beforehand, and the time the
worker spent in the call's tasks; the first chunk's results are checked to
have the in-memory call's bits. Each figure is the best of interleaved repeats. The
defaults are 10^8 points in chunks of 10^7 and 10^6 on 1, 2 and 4 workers;
`--quick` is a smoke run."""


class Report:
    def __init__(self, per_call, dask_part):
        self.per_call, self.dask = per_call, dask_part
        per_call_cases = per_call["cases"] if per_call else {}
        dask_cases = dask_part["cases"] if dask_part else {}
        self.per_call_verdicts = goals.check(PER_CALL_GOALS, goals.times_of(per_call_cases))
        self.dask_verdicts = goals.check(dask_goals(dask_cases), goals.times_of(dask_cases))
        self.kept = (dask_part or {}).get("kept functions") or {}
        self.dask_verdicts += goals.check(kept_goals(self.kept), goals.times_of(self.kept))

    def measured(self, verdicts, ratio, accept=lambda case: True):
        return goals.measured(verdicts, ratio, accept)

    def dask_named(self):
        """dask and distributed with the dask run's versions: "dask 2026.11.0 (distributed ...)"."""
        found = self.dask["run"].get("versions", {})
        text = peer(found, "dask")
        return text + (f" (with {peer(found, 'distributed')})" if "distributed" in found else "")

    # ------------------------------------------------------------ findings

    def per_call_findings(self):
        if not self.per_call:
            return []
        cases = self.per_call["cases"]
        ratios = self.measured(self.per_call_verdicts, OVER_BARE)
        own = {case: wrapper_us(e) for case, e in cases.items()}
        found = []
        arrays = [c for c in CONTAINMENT_ON_ARRAYS if c in ratios]
        if arrays:
            bare = [cases[c]["times"][BARE][POINTS] / 1e3 for c in arrays]
            found.append(
                f"A containment call on NumPy arrays of {POINTS} points costs "
                f"{fmt_span([ratios[c].value for c in arrays])} the bare ufunc's call "
                f"({fmt_span(bare, fmt_ns, ' µs')}); the wrapper's own work is "
                f"{fmt_span([own[c] for c in arrays], fmt_ns, ' µs')} per call.")
        others = [c for c in ratios if c not in CONTAINMENT_ON_ARRAYS]
        if others:
            found.append(
                f"For {listing(f'*{c}*' for c in others)} it costs "
                f"{fmt_span([ratios[c].value for c in others])} the bare call "
                f"({fmt_span([own[c] for c in others], fmt_ns, ' µs')} of the wrapper's own).")
        passes = {c: cases[c].get("ratios of the passes", []) for c in arrays}
        if all(len(r) > 1 for r in passes.values()):
            found.append(f"Over its {len(passes[arrays[0]])} passes each ratio moved on the "
                         f"shared machine: " + "; ".join(
                             f"*{c}* {fmt_span(r)}" for c, r in passes.items()) + ".")
        wrong = [c for c, e in cases.items() if not e["same"]]
        found.append(f"These did NOT give the bare ufunc's bits: {listing(wrong)}." if wrong else
                     "Every public call gave the bare ufunc's bits.")
        return found

    def dask_findings(self):
        if not self.dask:
            return []
        cases, found = self.dask["cases"], []
        goal = self.measured(self.dask_verdicts, DASK_OVER_MEMORY)
        one = {c: v for c, v in goal.items() if cases[c]["workers"] == 1}
        if one:
            found.append(f"On one worker the call on {self.dask_named()} costs " + listing(
                f"{fmt_ratio(v.value)}x the in-memory call with {c.split(',')[0]}"
                for c, v in one.items()) + " (points made where they are used in both).")
        speed = self.measured(self.dask_verdicts, SPEED_UP)
        if len({cases[c]["workers"] for c in speed}) > 1:
            by_chunk = {}
            for c, v in speed.items():
                by_chunk.setdefault(cases[c]["chunk"], []).append((cases[c]["workers"], v.value))
            found.append("Against the in-memory call, by workers: " + "; ".join(
                f"with chunks of {fmt_m(chunk)}, " + listing(
                    (f"{fmt_ratio(r)}x faster" if r >= 1 else f"{fmt_ratio(1 / r)}x slower")
                    + f" on {w}" for w, r in sorted(pairs))
                for chunk, pairs in by_chunk.items()) + ".")
        gufunc = self.measured(self.dask_verdicts, GUFUNC_OVER_DASK)
        if gufunc:
            found.append(f"`apply_gufunc` with `allow_rechunk`, which copies every chunk, costs "
                         f"{fmt_span([v.value for v in gufunc.values()])} the copy-free graph.")
        found.append(self.per_task())
        wrong = [c for c, e in cases.items() if not all(e["answers agree"].values())]
        found.append(f"The three ways did NOT give the same count in {listing(wrong)}." if wrong
                     else "Every way gave the same count of points inside.")
        return [f for f in found if f]

    def per_task(self):
        """dask's own cost: per call, per chunk, and where it dominates the call on kept points."""
        cases = self.dask["cases"]
        share = self.measured(self.dask_verdicts, FLOOR_SHARE)
        if not share:
            return None
        floor = {c: cases[c]["times"][FLOOR][v.M] for c, v in share.items()}
        per_chunk = {c: floor[c] / cases[c]["tasks"][v.M] * 1e3 for c, v in share.items()}
        text = (f"dask's own cost, the same graph over the kept points with tasks that do "
                f"nothing, is {fmt_span(list(floor.values()), lambda x: f'{x:.3g}', ' s')} a call "
                f"({fmt_span(list(per_chunk.values()), fmt_ns, ' ms')} per chunk), "
                f"{fmt_span([100 * v.value for v in share.values()], lambda x: f'{x:.0f}', ' %')}"
                f" of the dask call on those points")
        dominant = [c for c, v in share.items() if v.value >= 0.5]
        if dominant and len(dominant) == len(share):
            text += ": it dominates (half or more) in every case measured"
        elif dominant:
            text += (f": it dominates (half or more) in {listing(f'*{c}*' for c in dominant)}"
                     f" but not in {listing(f'*{c}*' for c in share if c not in dominant)}")
        one = {cases[c]["chunk"]: per_chunk[c] for c in share if cases[c]["workers"] == 1}
        if len(one) > 1 and one[max(one)] > 2 * one[min(one)]:
            text += (f"; per chunk it grows with the chunk's size ({fmt_ns(one[max(one)])} ms "
                     f"with chunks of {fmt_m(max(one))} against {fmt_ns(one[min(one)])} ms with "
                     f"{fmt_m(min(one))}, one worker), so it is more than a fixed cost per task")
        return text + "."

    def kept_findings(self):
        measured = self.measured(self.dask_verdicts, KEPT_OVER_MEMORY)
        if not measured:
            return []
        floor = self.measured(self.dask_verdicts, FLOOR_OVER_MEMORY)
        config = self.dask["run"]["configuration"]["kept functions"]
        parts = [f"*{case}* {fmt_ratio(v.value)}x" + (
                     f" (dask's floor alone {fmt_ratio(floor[case].value)}x)" if case in floor
                     else "") for case, v in measured.items()]
        missed = [case for case, v in measured.items() if v.outcome == "NOT met"]
        wrong = [case for case, e in self.kept.items() if not e["same bits"]]
        text = (f"With {fmt_m(config['points'])} points kept on one worker in chunks of "
                f"{fmt_m(config['chunk'])}, one task per chunk, the call on dask takes "
                f"{listing(parts)} the time of one call in memory on the same points")
        text += (f"; the goal of at most {GOAL_KEPT:g} is not met for {listing(missed)}"
                 if missed else f", within the goal of at most {GOAL_KEPT:g}")
        text += "." + (f" The first chunk's results on dask did NOT match the in-memory "
                       f"call's bits for {listing(wrong)}." if wrong else
                       " Before timing, the first chunk's results on dask had the in-memory "
                       "call's bits.")
        return [text]

    def findings(self):
        return self.per_call_findings() + self.dask_findings() + self.kept_findings()

    # ------------------------------------------------------------ summary

    def summary(self):
        parts = []
        contain = self.measured(self.per_call_verdicts, OVER_BARE,
                                lambda c: c in CONTAINMENT_ON_ARRAYS)
        if contain:
            parts.append(f"a containment call on {POINTS} points costs "
                         f"{fmt_span([v.value for v in contain.values()], fmt_rough)} the bare "
                         f"ufunc's")
        goal_case = dask_case(GOAL_CHUNK, GOAL_WORKERS)
        dask = self.measured(self.dask_verdicts, DASK_OVER_MEMORY, lambda c: c == goal_case)
        if dask:
            v = dask[goal_case]
            parts.append(f"{self.dask_named()} on one worker {fmt_rough(v.value)}x the in-memory "
                         f"call (10^{round(math.log10(v.M))} points in chunks of 10^7)")
        if not parts:
            return []
        return [f"**Wrapper and dask**: {'; '.join(parts)} ([tables]({ANCHOR}))."]

    # ------------------------------------------------------------ tables

    def per_call_table(self):
        rows = [f"| {POINTS} points | tessarinth, µs | bare ufunc, µs | wrapper's own, µs |",
                "|---|---:|---:|---:|"]
        for case, e in self.per_call["cases"].items():
            t = e["times"]
            rows.append(f"| {case} | {fmt_ns(t[PUBLIC][POINTS] / 1e3)} | "
                        f"{fmt_ns(t[BARE][POINTS] / 1e3)} | {fmt_ns(wrapper_us(e))} |")
        return rows

    def dask_table(self):
        labels = [IN_MEMORY, DASK, GUFUNC, KEPT_MEMORY, KEPT_DASK, FLOOR]
        rows = ["| points, chunks, workers | tasks | " + " | ".join(f"{l}, s" for l in labels)
                + " |", "|---|---:" + "|---:" * len(labels) + "|"]
        for case, e in self.dask["cases"].items():
            for total in sorted(e["times"][IN_MEMORY]):
                cells = [f"{e['times'][label][total]:.3g}" if total in e["times"][label] else "—"
                         for label in labels]
                rows.append(f"| {fmt_m(total)}, {case} | {e['tasks'][total]:,} | "
                            + " | ".join(cells) + " |")
        return rows

    def kept_table(self):
        labels = (KEPT_MEMORY, KEPT_DASK, KEPT_PREBUILT, IN_TASKS, FLOOR, FLOOR_PREBUILT)
        rows = ["| summed over the points | points, tasks | one call in memory, s | dask, s | "
                "dask, graph prebuilt, s | of which in the worker's tasks, s | dask floor, s | "
                "dask floor, graph prebuilt, s | dask ÷ in memory |",
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
        for case, e in self.kept.items():
            total = e["points"]
            t = {label: e["times"].get(label, {}).get(total) for label in labels}
            cells = ["—" if t[label] is None else f"{t[label]:.3g}" for label in labels]
            rows.append(f"| {case} | {fmt_m(total)}, {e['tasks']} | " + " | ".join(cells)
                        + f" | {fmt_ratio(t[KEPT_DASK] / t[KEPT_MEMORY])} |")
        return rows

    def docs_section(self):
        runs, goal_parts, tables = [], [], []
        if self.per_call:
            command = "python bench/wrapper_dask.py --wrapper" + (
                " --quick" if self.per_call["run"]["quick"] else "") + " --update-docs"
            runs.append("Per call: " + lower_first(page.measured_by(command, self.per_call["run"])))
            goal_parts.append(goals.table(self.per_call_verdicts, corner="per call"))
            tables.append(("Per call", self.per_call_table()))
        if self.dask:
            run, config = self.dask["run"], self.dask["run"]["configuration"]
            command = ("python bench/wrapper_dask.py --dask" + (" --quick" if run["quick"] else "")
                       + f" --points {','.join(map(exponent, config['points']))}"
                       + f" --chunks {','.join(map(exponent, config['chunks']))}"
                       + f" --workers {','.join(map(str, config['workers']))} --update-docs")
            runs.append("On dask: " + lower_first(page.measured_by(command, run))
                        + f" For the shared machine the run was kept to "
                          f"{listing(fmt_m(p) for p in config['points'])} points and "
                          f"{listing(map(str, config['workers']))} worker processes.")
            goal_parts.append(goals.table(self.dask_verdicts, corner="dask"))
            tables.append(("On dask", self.dask_table() + [
                "", "*kept*: the points made first and kept on the workers (persist), or in "
                    "memory here (timed on at most four chunks and scaled); *dask floor*: the "
                    "same graph over the kept points with tasks that do nothing (each handed "
                    "its chunk as it is), built per call as the call's graph is."]))
            if self.kept:
                tables.append(("Points kept on one worker", self.kept_table()))
        goal_parts.append(goals.summary(self.per_call_verdicts + self.dask_verdicts))
        return page.section(HEADING, HOW, runs, self.findings(), goal_parts, tables)


def lower_first(sentence):
    return sentence[:1].lower() + sentence[1:]


def exponent(power_of_ten):
    """10^k as the command line takes it: 1e8."""
    return f"1e{round(math.log10(power_of_ten))}"


def wrapper_us(entry):
    times = entry["times"]
    return (times[PUBLIC][POINTS] - times[BARE][POINTS]) / 1e3

