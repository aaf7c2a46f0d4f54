"""The README and every page: their examples run, their links lead somewhere.

The pages are every Markdown file at the top of the project (README.md,
CONTRIBUTING.md, CHANGELOG.md) and in docs/: a new page joins by being
there.  Each page's interpreter examples (the ``>>>`` lines) run as
doctests, every one of them, here and nowhere else; so do the examples in
the package's docstrings.  Every
relative link and image of a page must name a file or directory of the
project, and every anchor (``#part``) a heading of the Markdown page it
points to, slugged as GitHub slugs headings, or a line of any other file
(``#L12``, ``#L12-L20``).  Links inside code are not links.  The README links
every other page, so a newcomer finds each one from the front page.
"""

import ast
import doctest
import importlib
import pathlib
import re
import unicodedata
import urllib.parse

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"
PAGES = [README, *sorted(p for p in ROOT.glob("*.md") if p != README),
         *sorted((ROOT / "docs").glob("*.md"))]
# The pages the project cannot do without.
REQUIRED = [README, ROOT / "CONTRIBUTING.md", ROOT / "CHANGELOG.md",
            ROOT / "docs" / "operations.md"]
# Pages whose examples call the functions that the page's own ```python
# blocks define: those blocks run first, and the examples see what they made.
PUBLISHING = {ROOT / "docs" / "operations.md"}


def read(path):
    return path.read_text(encoding="utf-8")


def name(path):
    return path.relative_to(ROOT).as_posix()


# ---------------------------------------------------------------------------
# Reading Markdown, as far as links and headings need

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)", re.S)
# [text](target "title") and ![alt](target); the text may hold one level of
# brackets ([`f(x)[, y]`](target)).
INLINE_LINK = re.compile(
    r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^\s()<>]*)>?(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?([^\s>]+)>?", re.M)
HTML_TARGET = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)=\"([^\"]*)\"", re.I)
HTML_ID = re.compile(r"<[a-z]+\b[^>]*?\b(?:id|name)=\"([^\"]*)\"", re.I)
ATX_HEADING = re.compile(r"^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")


def prose_lines(text):
    """The page's lines outside fenced code blocks (code lines become blank,
    so that a fence cannot join the lines around it into one paragraph)."""
    lines, fence = [], None
    for line in text.splitlines():
        match = FENCE.match(line)
        if fence is None and match:
            fence = match[1]
            lines.append("")
        elif fence is not None:
            if line.strip().startswith(fence) and not line.strip().strip(fence[0]):
                fence = None
            lines.append("")
        else:
            lines.append(line)
    return lines


def without_code_spans(text):
    return CODE_SPAN.sub(lambda span: "x", text)


def slug(heading):
    """The anchor GitHub gives a heading: its rendered text in lower case,
    without punctuation or symbols, spaces turned into hyphens."""
    text = re.sub(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\([^)]*\)", r"\1", heading)  # link text
    text = re.sub(r"<[^>]+>", "", text.replace("`", ""))                       # markup
    kept = (c for c in text.lower()
            if c in " -_" or unicodedata.category(c)[0] in "LNM")
    return "".join(kept).replace(" ", "-")


def anchors(text):
    """Every anchor of a page: its headings' slugs (a repeated slug gets -1,
    -2...) and the ids of its HTML elements."""
    found, seen = set(), {}
    lines = prose_lines(text)
    headings = []
    for i, line in enumerate(lines):
        if match := ATX_HEADING.match(line):
            headings.append(match[1])
        elif (i > 0 and SETEXT_UNDERLINE.match(line) and lines[i - 1].strip()
              and not lines[i - 1].lstrip().startswith(("|", "-", "*", ">"))):
            headings.append(lines[i - 1].strip())
    for heading in headings:
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    found.update(HTML_ID.findall("\n".join(lines)))
    return found


def link_targets(text):
    """The targets of every link, image and reference of a page, outside code."""
    prose = without_code_spans("\n".join(prose_lines(text)))
    return (INLINE_LINK.findall(prose) + REFERENCE.findall(prose)
            + HTML_TARGET.findall(prose))


def sdist_excluded():
    """The paths that pyproject.toml leaves out of the sdist (sdist.exclude)."""
    match = re.search(r"^sdist\.exclude\s*=\s*(\[.*?\])", read(ROOT / "pyproject.toml"),
                      re.M | re.S)
    return ast.literal_eval(match[1]) if match else []


def broken_links(page, root=ROOT, skipped=()):
    """What is wrong with each relative link of a page, as readable lines.

    Links into the paths of ``skipped`` that are missing are left alone."""
    problems = []
    for target in link_targets(read(page)):
        if re.match(r"[a-zA-Z][a-zA-Z0-9+.-]*:|//", target):
            continue  # a URL: not part of this tree
        path, _, fragment = target.partition("#")
        path = urllib.parse.unquote(path)
        if path.startswith("/"):
            problems.append(f"{target}: an absolute path (GitHub reads it from the host's root)")
            continue
        resolved = (page.parent / path).resolve() if path else page.resolve()
        try:
            inside = resolved.relative_to(root.resolve()).as_posix()
        except ValueError:
            problems.append(f"{target}: outside the project")
            continue
        if not resolved.exists():
            if not any(inside == p or inside.startswith(p.rstrip("/") + "/") for p in skipped):
                problems.append(f"{target}: no such file or directory")
            continue
        if not fragment:
            continue
        if resolved.suffix == ".md":
            if fragment not in anchors(read(resolved)):
                problems.append(f"{target}: no heading or id #{fragment} in {inside}")
        elif match := re.fullmatch(r"L(\d+)(?:-L(\d+))?", fragment):
            count = len(read(resolved).splitlines()) if resolved.is_file() else 0
            if not 1 <= int(match[1]) <= int(match[2] or match[1]) <= count:
                problems.append(f"{target}: {inside} has no lines {fragment} ({count} lines)")
        else:
            problems.append(f"{target}: an anchor into {inside}, which has no headings")
    return problems


# ---------------------------------------------------------------------------
# The project's pages

def test_the_pages_exist():
    missing = [name(page) for page in REQUIRED if not page.is_file() or page not in PAGES]
    assert missing == []


def example_pages():
    return [page for page in PAGES if page.is_file() and ">>> " in read(page)]


def examples(text):
    """How many examples doctest finds in a text: one per line that opens
    with >>> (after spaces)."""
    return sum(1 for line in text.expandtabs().splitlines() if line.lstrip(" ").startswith(">>>"))


@pytest.mark.parametrize("page", example_pages(), ids=name)
def test_examples(page):
    globs = {}
    if page in PUBLISHING:
        blocks = re.findall(r"^```python\n(.*?)^```", read(page), re.S | re.M)
        exec(compile("\n".join(blocks), str(page), "exec"), globs)
    result = doctest.testfile(str(page), module_relative=False, globs=globs,
                              optionflags=doctest.ELLIPSIS, encoding="utf-8")
    # Every example of the page ran (none skipped) and gave what it shows.
    assert result.attempted == examples(read(page)) > 0
    assert result.failed == 0


# The modules whose docstrings hold examples: each with its doctest options
# and the fewest examples it holds.
DOCSTRINGS = {"tessarinth": (doctest.NORMALIZE_WHITESPACE, 4), "tessarinth._mesh": (0, 6)}


@pytest.mark.parametrize("module", DOCSTRINGS)
def test_docstring_examples(module):
    optionflags, at_least = DOCSTRINGS[module]
    result = doctest.testmod(importlib.import_module(module), optionflags=optionflags)
    assert result.attempted >= at_least
    assert result.failed == 0


@pytest.mark.parametrize("page", [page for page in PAGES if page.is_file()], ids=name)
def test_links_resolve(page):
    # An unpacked sdist lacks what pyproject.toml excludes from it (CI
    # scripts, the workflow): links there cannot be followed, only there.
    skipped = sdist_excluded() if (ROOT / "PKG-INFO").is_file() else ()
    assert broken_links(page, skipped=skipped) == []


def test_the_readme_links_every_page():
    linked = {(README.parent / urllib.parse.unquote(target.partition("#")[0])).resolve()
              for target in link_targets(read(README))}
    unlinked = [name(page) for page in PAGES if page != README and page.resolve() not in linked]
    assert unlinked == []


# ---------------------------------------------------------------------------
# The checks themselves

@pytest.mark.parametrize(("heading", "expect"), [
    ("Install", "install"),
    ("Whole arrays: `tessarinth`", "whole-arrays-tessarinth"),
    ("`half_plane_distance(line, point[, normalise])` → `float`",
     "half_plane_distanceline-point-normalise--float"),     # no hyphens merged
    ("`point_in_polygon_convex(point, polygon)` → `int` (1 or 0)",
     "point_in_polygon_convexpoint-polygon--int-1-or-0"),
    ("Very large or very small values", "very-large-or-very-small-values"),
    ("What CI proves, step by step", "what-ci-proves-step-by-step"),
    ("See [the page](docs/x.md) too", "see-the-page-too"),     # a link's text only
    ("Grüße, Ω-3", "grüße-ω-3"),                                # letters of any script
    ("NaN / infinite input", "nan--infinite-input"),
])
def test_slug(heading, expect):
    assert slug(heading) == expect


def test_anchors_of_repeated_and_setext_headings():
    text = ("# Example\n\n## Example\n\nA title\n=======\n\n```sh\n# not a heading\n```\n\n"
            "text\n\n- item\n---\n\n<a id=\"kept\"></a>\n")
    assert anchors(text) == {"example", "example-1", "a-title", "kept"}


def test_broken_links_are_found(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "page.md").write_text("# Top part\n\ntext\n", encoding="utf-8")
    (tmp_path / "code.py").write_text("a = 1\nb = 2\n", encoding="utf-8")
    (tmp_path / "README.md").write_text("\n".join([
        "# Front",
        "[fine](docs/page.md#top-part) [fine](#front) ![fine](code.py) [fine](code.py#L1-L2)",
        "[fine](https://example.org/none.md) [fine](docs/) [fine](.ci/run.sh)",
        "`[in code](nowhere.md)`",
        "```md",
        "[in a block](nowhere.md)",
        "```",
        "[gone](docs/gone.md)",
        "[bad anchor](docs/page.md#top)",
        "[bad here](#back)",
        "[bad lines](code.py#L3)",
        "[no headings](code.py#a)",
        "[outside](../elsewhere.md)",
        "[absolute](/docs/page.md)",
        "[ref]: docs/missing.md",
    ]) + "\n", encoding="utf-8")
    problems = broken_links(tmp_path / "README.md", root=tmp_path, skipped=[".ci"])
    assert [problem.split(":")[0] for problem in problems] == [
        "docs/gone.md", "docs/page.md#top", "#back", "code.py#L3", "code.py#a",
        "../elsewhere.md", "/docs/page.md", "docs/missing.md"]
    assert broken_links(tmp_path / "README.md", root=tmp_path)[0] == (
        ".ci/run.sh: no such file or directory")     # skipped only when told


def test_readme_shows_the_benchmarks_summary():
    """The README's performance summary is the one the benchmarks wrote into
    docs/performance.md (python bench/page.py --write-readme), not a copy by
    hand that drifts from the measured figures."""
    import subprocess
    import sys

    script = ROOT / "bench" / "page.py"
    if not script.exists():
        pytest.skip("bench/ is not in this tree")
    block = subprocess.run([sys.executable, str(script)], check=True, capture_output=True,
                           text=True, cwd=ROOT).stdout.strip()
    assert block, "bench/page.py printed no summary"
    assert block in read(README)
