"""The same benchmark cases on two builds: each case's time on the candidate ÷ on the baseline.

    python bench/compare.py BASELINE CANDIDATE [--scripts NAME ...] [--repeats N] [--full]
        [--all] [--threshold 1.05]
    python bench/compare.py .venv-main/bin/python "PYTHONPATH=build/dev python3"

BASELINE and CANDIDATE are the commands that start each interpreter, with
any VAR=value words first (PYTHONPATH=... for a build tree; PYTHONPATH is
otherwise cleared, so that each side imports its own package).  Each
entry script named (all by default) runs --quick (--full: its full run) in
the two interpreters by turns, the order swapped every round, `--repeats`
rounds; each side writes its results to a folder of its own (never
bench/results/, whose full runs stay as they were).  Every time in the
results is then paired with its counterpart: a case's ratio is the
candidate's least time over the rounds ÷ the baseline's least time.  The
table shows this package's cases (--all: the peers' and C loops' too, which
show the noise), the slowest first, with those past --threshold marked.
A measurement and a report, never a verdict on its own: rerun what it marks.
"""

import argparse
import json
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
# script -> (its arguments for a short run, its results file, the parts of
# that file whose times are compared)
SCRIPTS = {
    "arrays": (["--quick"], "arrays.json", ["cases", "exact"]),
    "polygon_layouts": (["--quick"], "polygon_layouts.json", ["layouts", "rings"]),
    "default_fan": (["--quick"], "default_fan.json", ["cases"]),
    "float32": (["--quick"], "float32.json", ["results"]),
    "isa_loops": (["--quick"], "isa_loops.json", ["cases"]),
    "wrapper_dask": (["--quick", "--wrapper"], "wrapper_dask.json", ["per call"]),
    "mesh": (["--quick"], "mesh-quick.json", ["meshes"]),
    "per_call": (["--quick"], "per_call.json", ["fixed", "scaling"]),
}
FULL = {"wrapper_dask": ["--wrapper"], "mesh": []}   # a full run's arguments, where not none
FULL_FILES = {"mesh": "mesh.json"}
# Where a path through the results holds times: the key before the method's label.
TIMES = {"times", "seconds", "build seconds"}
# The methods that are not this package's: their ratios are noise, shown with --all.
PEERS = re.compile(r"^(C loop|Shapely|shapely|matplotlib|NumPy|scipy|floor$|plain Python$)")


def side(command):
    """(argv prefix, environment) of an interpreter given as 'VAR=value ... python'."""
    words, env = shlex.split(command), {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    while words and re.match(r"^[A-Za-z_]\w*=", words[0]):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    if not words:
        raise SystemExit(f"no interpreter in {command!r}")
    return words, env


def times(saved, parts):
    """(case, method, M) -> time, for every time in the `parts` of a results file."""
    found = {}

    def walk(node, path):
        if isinstance(node, dict):
            for key, value in node.items():
                walk(value, path + [str(key)])
        elif isinstance(node, (int, float)) and not isinstance(node, bool):
            at = next((i for i, key in enumerate(path[:-1]) if key in TIMES), None)
            if at is not None:
                found[(" / ".join(path[:at]), path[at + 1], " ".join(path[at + 2:]))] = node
            elif path[0] in ("fixed", "scaling") and len(path) == 3:   # the per-call results
                found[(" / ".join(path[:2]), path[2], "")] = node

    for part in parts:
        walk(saved.get(part, {}), [part])
    return found


def run(script, label, command, folder, full):
    """One run of `script` by one interpreter: its times, or {} (with the error) if it failed."""
    argv, env = command
    args, results, parts = SCRIPTS[script]
    if full:
        args, results = FULL.get(script, []), FULL_FILES.get(script, results)
    env = dict(env, TESSARINTH_BENCH_RESULTS=str(folder))
    started = time.perf_counter()
    done = subprocess.run([*argv, str(BENCH / f"{script}.py"), *args], env=env,
                          capture_output=True, text=True)
    print(f"  {script} on the {label}: {time.perf_counter() - started:.0f} s", file=sys.stderr)
    if done.returncode != 0:
        print(f"  {script} failed on the {label}:\n{done.stderr[-2000:]}", file=sys.stderr)
        return {}
    return times(json.loads((folder / results).read_text()), parts)


def least(samples):
    """The least time of each key over the rounds."""
    best = {}
    for sample in samples:
        for key, value in sample.items():
            best[key] = min(value, best.get(key, value))
    return best


def report(script, base, cand, everything):
    """The rows of one script, the slowest first; (rows, ratios of this package's cases)."""
    rows, ours = [], []
    for key in sorted(set(base) & set(cand)):
        if base[key] <= 0 or cand[key] <= 0:
            continue
        ratio = cand[key] / base[key]
        peer = bool(PEERS.match(key[1]))
        if not peer:
            ours.append(ratio)
        if everything or not peer:
            rows.append((ratio, script, *key, peer))
    return sorted(rows, reverse=True), ours


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("baseline", help="the baseline's interpreter, e.g. '/path/venv/bin/python'")
    parser.add_argument("candidate", help="the candidate's, e.g. 'PYTHONPATH=build/dev python3'")
    parser.add_argument("--scripts", nargs="+", choices=list(SCRIPTS), default=list(SCRIPTS))
    parser.add_argument("--repeats", type=int, default=3, help="rounds of each script (3)")
    parser.add_argument("--full", action="store_true", help="full runs instead of --quick")
    parser.add_argument("--all", action="store_true", help="the peers' and C loops' rows too")
    parser.add_argument("--threshold", type=float, default=1.05,
                        help="mark a ratio above this (1.05)")
    options = parser.parse_args()
    sides = {"baseline": side(options.baseline), "candidate": side(options.candidate)}
    rows, ours = [], []
    with tempfile.TemporaryDirectory(prefix="bench-compare-") as temporary:
        folders = {label: Path(temporary) / label for label in sides}
        for script in options.scripts:
            samples = {label: [] for label in sides}
            for round_ in range(options.repeats):
                order = list(sides) if round_ % 2 == 0 else list(sides)[::-1]
                for label in order:
                    found = run(script, label, sides[label], folders[label], options.full)
                    if found:
                        samples[label].append(found)
            found, ratios = report(script, least(samples["baseline"]),
                                   least(samples["candidate"]), options.all)
            rows += found
            ours += ratios
    print("| ratio | script | case | method | M |\n|---:|---|---|---|---|")
    for ratio, script, case, method, M, peer in sorted(rows, reverse=True):
        mark = " **slower**" if ratio > options.threshold and not peer else ""
        print(f"| {ratio:.3f}{mark} | {script} | {case} | {method}{' (peer)' if peer else ''} "
              f"| {M} |")
    if ours:
        mean = math.exp(sum(map(math.log, ours)) / len(ours))
        over = sum(r > options.threshold for r in ours)
        print(f"\nThis package's cases: {len(ours)}; geometric mean of candidate ÷ baseline "
              f"{mean:.3f}; worst {max(ours):.3f}, best {min(ours):.3f}; {over} above "
              f"{options.threshold:g} (least of {options.repeats} rounds each side).")


if __name__ == "__main__":
    main()
