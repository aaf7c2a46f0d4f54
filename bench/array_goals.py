"""The array benchmark's goals: one record per case and ratio (see goals.py)."""

from array_inputs import CASES, EXACT_CASES, OVER_THE_BOX
from array_methods import (C_LOOP, EXACT, PEERS, PY_LOOP, SHAPELY_CONTAINS, SHAPELY_INTERSECTS,
                           TESS)
from goals import AT_LEAST, AT_MOST, Goal, Ratio

# tessarinth ÷ C loop: judged from M = 10^4, where one array call's fixed
# cost (microseconds) no longer decides.
OVER_C = Ratio("tessarinth ÷ C loop, M ≥ 10^4", (TESS,), C_LOOP, from_m=10**4)
NEAREST_PEER = Ratio("nearest peer ÷ tessarinth, M ≥ 100",
                     tuple(p for p in PEERS if p != PY_LOOP), TESS, from_m=100)
# Python loop ÷ tessarinth, judged from M = 10^4 like the C loop: at M = 100
# one array call's fixed cost alone caps the ratio near 10.
PYTHON = Ratio("Python loop ÷ tessarinth, M ≥ 10^4", (PY_LOOP,), TESS, from_m=10**4)
PYTHON_AT_100 = Ratio("Python loop ÷ tessarinth, M = 100", (PY_LOOP,), TESS, from_m=100, to_m=100)
EXACT_OVER_DEFAULT = Ratio("exact ÷ default scan", (EXACT,), TESS)
DEFAULT_OVER_EXACT = Ratio("default scan ÷ exact", (TESS,), EXACT)
SHAPELY_OVER_EXACT = [Ratio(f"{peer} ÷ exact", (peer,), EXACT)
                      for peer in (SHAPELY_CONTAINS, SHAPELY_INTERSECTS)]


def c_loop_goal(kind, n):
    """At most this many times the C loop's time; None for a polygon of
    1,024 vertices, where the vectorised scan and the early exit differ in
    kind and the ratio is only reported."""
    if kind.startswith("polygon"):
        return 1.3 if n <= 64 else None
    return 1.5 if kind.startswith("line") else 1.3


def case_goals(name, kind, n):
    # At n = 1,024 an edge-by-edge scan cannot beat an indexed prepared polygon: no peer goal.
    peer_goal = None if kind.startswith("polygon") and n > 64 else 1.0
    return [Goal(name, OVER_C, c_loop_goal(kind, n), AT_MOST),
            Goal(name, NEAREST_PEER, peer_goal, AT_LEAST),
            Goal(name, PYTHON, 50.0, AT_LEAST),
            Goal(name, PYTHON_AT_100, None, AT_LEAST)]


def exact_goals(name, spread, n):
    if spread != OVER_THE_BOX:
        return []   # near the boundary: the cost is reported
    if n <= 64:
        return [Goal(name, EXACT_OVER_DEFAULT, 2.0, AT_MOST)]
    return ([Goal(name, ratio, 2.0, AT_LEAST) for ratio in SHAPELY_OVER_EXACT]
            + [Goal(name, DEFAULT_OVER_EXACT, None, AT_LEAST)])


GOALS = [goal for case in CASES for goal in case_goals(*case)]
EXACT_GOALS = [goal for case in EXACT_CASES for goal in exact_goals(*case)]
