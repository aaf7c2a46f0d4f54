"""docs/performance.md: written whole by the benchmarks, each script its own section.

The page is a title, a summary block and one section per benchmark script,
each section between markers so that a script run with --update-docs
replaces its own section and summary lines and keeps the others':

    <!-- section arrays -->
    ## ...
    <!-- /section arrays -->

The summary block, between `<!-- performance summary -->` and
`<!-- /performance summary -->`, is a line of context, one bullet per
finding that the scripts put forward (each bullet ends with a comment that
names its section) and the headline figure.  The README shows the same
block with the bullets of README_SECTIONS only: `update` rewrites the
README's copy too when the README holds the two markers, with links made
relative to the project's root.  A script calls

    page.update("arrays", body, summary=[...], figures=[...])

`body` is the section's markdown (it starts with its own `## ` heading).
Links in the body and in the summary bullets are written as on the page,
relative to docs/ (`[tables](#arrays-tessarinth)`, `![...](array_scaling.png)`);
the README's copy of the summary gets them relative to the project's root.

Also what every script's run shares: its record (`run_record`,
`finish_run`) and the page's sentence on it (`measured_by`), its last flags
(`add_flags`), a section's layout (`section`), its end (`finish`) and its
results read back (`load`); and `between`, which rewrites the text between
two markers of a page (bench/mesh.py's figures and README line use it too).
"""

import datetime
import json
import re
import shutil
import time

from . import goals
from .common import DOCS, RESULTS, ROOT, load_average, machine, sharing, shown, versions

PAGE = DOCS / "performance.md"
README = ROOT / "README.md"
# Sections in page order, one a line; a section not listed here (a new
# script's) comes after them.
ORDER = [
    "arrays",            # bench/arrays.py
    "polygon-layouts",   # bench/polygon_layouts.py
    "default-fan",       # bench/default_fan.py
    "isa-loops",         # bench/isa_loops.py
    "float32",           # bench/float32.py
    "wrapper-dask",      # bench/wrapper_dask.py
    "per-call",          # bench/per_call.py
]
# The sections whose summary bullets the README's copy shows (a front page
# keeps five lines; the page shows every section's).
README_SECTIONS = ("arrays", "default-fan", "float32", "per-call")
# The summary's one figure, written by bench/arrays.py.
HEADLINE_FIGURE = ("array_headline.png",
                   "time per point of point_in_polygon_convex against the number of points")
BEGIN, END = "<!-- performance summary -->", "<!-- /performance summary -->"
SECTION = re.compile(
    r"<!-- section (?P<name>[\w-]+) -->\n(?P<body>.*?)<!-- /section (?P=name) -->\n", re.S)
BULLET = re.compile(r"^- .* <!-- (?P<name>[\w-]+) -->$", re.M)
LINK = re.compile(r"\]\((?!https?:|/)([^)]*)\)")   # a markdown link's relative target

HEAD = """# Performance

<!-- Written by the benchmarks in bench/ run with --update-docs (each writes its own
     section and summary lines; see bench/README.md); do not edit by hand. -->

Every number on this page is measured by the benchmarks in `bench/`, which
write it here with `--update-docs`; the raw results stay in the untracked
`bench/results/`. Times belong to the machine each section names; the ratios
between methods timed side by side in one run are what carries over.
"""


def run_record(quick):
    """What a section says of its run, as a script starts measuring: the
    machine, the load, the time (pass it to `finish_run` at the end)."""
    return {"machine": machine(), "load before": load_average(), "quick": quick,
            "started": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="minutes"),
            "clock": time.perf_counter()}


def finish_run(run, *modules):
    """The run as measured: its length, the load at its end and the versions
    of `modules` (common.versions: the peers' claims name them from here)."""
    run = dict(run)
    run.update({"seconds": time.perf_counter() - run.pop("clock"), "load after": load_average(),
                "versions": versions(*modules)})
    return run


def measured_by(command, run):
    """The section's sentence on its run: the command, when, how long, the
    machine, the versions and how busy the machine was."""
    found = ", ".join(f"{name} {version}" for name, version in run.get("versions", {}).items())
    return (f"Measured by `{command}` on {run['started']} in {run['seconds']:.0f} s, on "
            f"{run['machine']}" + (f", with {found}" if found else "") + ". " + sharing(run))


def add_flags(parser, name, quick, update_docs="write this benchmark's section of "
                                             "docs/performance.md"):
    """The flags every benchmark takes, after its own: --quick (`quick` is its
    help), --update-docs and --from-results (which reads bench/results/NAME.json)."""
    parser.add_argument("--quick", action="store_true", help=quick)
    parser.add_argument("--update-docs", action="store_true", help=update_docs)
    parser.add_argument("--from-results", action="store_true",
                        help=f"measure nothing: report again from bench/results/{name}.json")
    return parser


def section(heading, how, runs, findings, goal_parts, tables):
    """A section's markdown: its heading, how it measures, a paragraph on each
    run, the findings, the goals (their tables and summary, one paragraph
    each) and its tables, as (title, rows)."""
    lines = [heading, "", how, ""]
    for run in runs:
        lines += [run, ""]
    lines += ["What the numbers say:", ""] + [f"- {f}" for f in findings] + [""]
    lines += ["### Goals", ""]
    for part in goal_parts:
        lines += [part, ""]
    for title, rows in tables:
        lines += [f"### {title}", ""] + rows + [""]
    return "\n".join(lines)


def save(name, text, payload):
    """Write the report `text` to bench/results/NAME.md and `payload` to NAME.json; their paths."""
    RESULTS.mkdir(parents=True, exist_ok=True)
    paths = [RESULTS / f"{name}.md", RESULTS / f"{name}.json"]
    paths[0].write_text(text + "\n")
    paths[1].write_text(json.dumps(payload, indent=1) + "\n")
    return paths


def finish(name, key, text, summary, payload, update_docs, figures=()):
    """The end of a benchmark: save its report and results (`save`), print the
    report, with `update_docs` write section `key` of the page (`update`),
    and print what was written; the paths written."""
    written = save(name, text, payload)
    print(text)
    written += figures
    if update_docs:
        written += update(key, text, summary, figures)
    print(f"\nwrote {', '.join(shown(path) for path in written)}")
    return written


def restore_times(entries):
    """Each entry's "times" ({method: {M: time}}) with M back to int, in place; `entries`."""
    for case, times in goals.from_json({c: e["times"] for c, e in entries.items()}).items():
        entries[case]["times"] = times
    return entries


def load(name, *parts):
    """bench/results/NAME.json, the times of the entries in each of its `parts` restored."""
    saved = json.loads((RESULTS / f"{name}.json").read_text())
    for part in parts:
        restore_times(saved[part])
    return saved


def place(name):
    """Where section `name` goes: by ORDER, then the others by name."""
    return (ORDER.index(name) if name in ORDER else len(ORDER), name)


def read():
    """(summary bullets by section, section bodies by name) of the page as it is."""
    text = PAGE.read_text() if PAGE.exists() else ""
    block = text.split(BEGIN, 1)[1].split(END, 1)[0] if BEGIN in text and END in text else ""
    bullets = {}
    for match in BULLET.finditer(block):
        bullets.setdefault(match["name"], []).append(match[0])
    sections = {match["name"]: match["body"] for match in SECTION.finditer(text)}
    return bullets, sections


def from_root(markdown):
    """Links of the page (relative to docs/) made relative to the project's root."""
    def target(match):
        link = match[1]
        return f"](docs/performance.md{link})" if link.startswith("#") else f"](docs/{link})"
    return LINK.sub(target, markdown)


def summary_block(bullets, sections=None):
    """The summary as the page shows it, or with only the bullets of
    `sections` (the README's, which shows the figure at its top instead)."""
    names = sorted((name for name in bullets if sections is None or name in sections), key=place)
    lines = [BEGIN, "In short, as measured by the benchmarks in `bench/` "
                    "([all tables, findings and the machine](#performance)):", ""]
    for name in names:
        lines += bullets[name]
    figure, caption = HEADLINE_FIGURE
    if sections is None and (DOCS / figure).exists():
        lines += ["", f"![{caption}]({figure})"]
    return "\n".join(lines + [END])


def update(name, body, summary=(), figures=()):
    """Replace section `name` and its summary bullets, copy its figures
    (paths under bench/results/) into docs/, and write the page; also the
    README's copy of the summary where the README has the markers."""
    for figure in figures:
        shutil.copyfile(figure, DOCS / figure.name)
    bullets, sections = read()
    bullets[name] = [f"- {line.removeprefix('- ')} <!-- {name} -->" for line in summary]
    sections[name] = body.rstrip("\n") + "\n"
    order = sorted(sections, key=place)
    parts = [HEAD, summary_block(bullets), ""]
    for section in order:
        parts += [f"<!-- section {section} -->\n{sections[section]}<!-- /section {section} -->", ""]
    DOCS.mkdir(parents=True, exist_ok=True)
    PAGE.write_text("\n".join(parts))
    written = [PAGE, *(DOCS / figure.name for figure in figures)]
    if write_readme(from_root(summary_block(bullets, README_SECTIONS))):
        written.append(README)
    return written


def between(path, begin, end, inner):
    """Replace the text between the markers `begin` and `end` of the file at
    `path` with `inner`, keeping the markers; False (and nothing written)
    when the file lacks either."""
    text = path.read_text() if path.exists() else ""
    if begin not in text or end not in text.split(begin, 1)[1]:
        return False
    before, rest = text.split(begin, 1)
    path.write_text(before + begin + inner + end + rest.split(end, 1)[1])
    return True


def write_readme(block):
    """Put the summary `block` (which holds the markers) between the README's
    markers; False when it has none."""
    return between(README, BEGIN, END, block.removeprefix(BEGIN).removesuffix(END))


def readme_summary():
    """The block the README shows, as the page holds it now."""
    return from_root(summary_block(read()[0], README_SECTIONS))
