"""Goals as records, checked by one loop and shown as one kind of table.

A benchmark's results are `{case: {method: {M: time}}}` (any unit, since
only ratios are judged).  A goal says, for one case, which ratio of two
methods' times is judged (a `Ratio`), the threshold and its direction:

    Goal("polygon n=4, one for all points", TESS_OVER_C, 1.3, AT_MOST)

reads "tessarinth ÷ C loop at M >= 10^4 is at most 1.3 in that case, at its
worst M".  A ratio may name several methods on top: "nearest peer ÷
tessarinth" is judged on the peer and M nearest to the goal.  A goal
without a threshold is a measurement reported beside the goals.  `check`
turns goals and results into `Verdict`s; `measured` picks those of one
ratio; `table` renders verdicts with a row per case and a column per ratio;
`summary` counts them.  `from_json` reads results back from a script's
saved JSON, and `times_of` takes the times out of a script's entries.
"""

from dataclasses import dataclass
from typing import Optional, Tuple

from .common import fmt_m, fmt_ratio

AT_MOST = "at most"     # met when the worst value is <= threshold; the worst is the largest
AT_LEAST = "at least"   # met when the worst value is >= threshold; the worst is the smallest
SIGN = {AT_MOST: "≤", AT_LEAST: "≥"}


@dataclass(frozen=True)
class Ratio:
    """time of one of `top` ÷ time of `bottom`, at every M from `from_m` to `to_m` (inclusive)."""
    label: str                 # the column heading, e.g. "tessarinth ÷ C loop, M ≥ 10^4"
    top: Tuple[str, ...]
    bottom: str
    from_m: int = 1
    to_m: Optional[int] = None

    def values(self, times):
        """(value, top method, M) for every top method and M both were timed at."""
        below = times.get(self.bottom, {})
        found = []
        for method in self.top:
            for M, value in sorted(times.get(method, {}).items()):
                if M >= self.from_m and (self.to_m is None or M <= self.to_m) and M in below:
                    found.append((value / below[M], method, M))
        return found


@dataclass(frozen=True)
class Goal:
    case: str
    ratio: Ratio
    threshold: Optional[float]   # None: reported, no goal
    direction: str = AT_MOST     # AT_MOST or AT_LEAST; also says which value is the worst

    def text(self):
        return f"{SIGN[self.direction]} {self.threshold:g}"


@dataclass(frozen=True)
class Verdict:
    goal: Goal
    value: Optional[float]       # the worst value, None when not measured
    method: Optional[str]        # the top method of the worst value
    M: Optional[int]

    @property
    def outcome(self):
        if self.value is None:
            return "not measured"
        if self.goal.threshold is None:
            return "no goal"
        if self.goal.direction == AT_MOST:
            return "met" if self.value <= self.goal.threshold else "NOT met"
        return "met" if self.value >= self.goal.threshold else "NOT met"

    def cell(self, show_method=False):
        """The table cell: value, where it was taken, and the goal with its outcome."""
        if self.value is None:
            return "—"
        where = f"M = {fmt_m(self.M)}"
        if show_method:
            where = f"{self.method}, {where}"
        text = f"{fmt_ratio(self.value)} ({where})"
        if self.goal.threshold is not None:
            text += f"; goal {self.goal.text()}: {self.outcome}"
        return text

    def as_dict(self):
        return {"case": self.goal.case, "what": self.goal.ratio.label, "value": self.value,
                "method": self.method, "M": self.M, "goal": self.goal.threshold,
                "direction": self.goal.direction, "verdict": self.outcome}


def from_json(results):
    """`{case: {method: {M: time}}}` as read back from JSON, which holds each M as text."""
    return {case: {method: {int(M): value for M, value in times.items()}
                   for method, times in methods.items()}
            for case, methods in results.items()}


def times_of(entries):
    """{case: entry} -> {case: entry["times"]}, the results `check` takes."""
    return {case: entry["times"] for case, entry in entries.items()}


def check(goals, results):
    """One verdict per goal: the worst value of its ratio in its case."""
    verdicts = []
    for goal in goals:
        found = goal.ratio.values(results.get(goal.case, {}))
        if not found:
            verdicts.append(Verdict(goal, None, None, None))
            continue
        worst = max(found) if goal.direction == AT_MOST else min(found)
        verdicts.append(Verdict(goal, *worst))
    return verdicts


def measured(verdicts, ratio, accept=lambda case: True):
    """case -> the verdict of `ratio` in it, for the cases measured that `accept` takes."""
    return {v.goal.case: v for v in verdicts
            if v.goal.ratio == ratio and v.value is not None and accept(v.goal.case)}


def table(verdicts, corner="case"):
    """Markdown: a row per case, a column per ratio, in the order first met."""
    columns, rows = [], {}
    for v in verdicts:
        if v.goal.ratio.label not in columns:
            columns.append(v.goal.ratio.label)
        rows.setdefault(v.goal.case, {})[v.goal.ratio.label] = v
    lines = [f"| {corner} | " + " | ".join(columns) + " |", "|---" * (len(columns) + 1) + "|"]
    for case, cells in rows.items():
        lines.append(f"| {case} | " + " | ".join(
            cells[c].cell(show_method=len(cells[c].goal.ratio.top) > 1) if c in cells else ""
            for c in columns) + " |")
    return "\n".join(lines)


def summary(verdicts):
    """One sentence: how many goals were met, and which were not."""
    judged = [v for v in verdicts if v.outcome in ("met", "NOT met")]
    missed = [v for v in judged if v.outcome == "NOT met"]
    text = f"Goals met: {len(judged) - len(missed)} of {len(judged)} measured"
    if missed:
        text += "; not met: " + "; ".join(
            f"*{v.goal.case}*: {v.goal.ratio.label} = {fmt_ratio(v.value)} (goal {v.goal.text()})"
            for v in missed)
    return text + "."
