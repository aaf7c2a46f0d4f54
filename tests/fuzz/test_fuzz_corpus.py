"""Replay the fuzzers' corpora and every input they ever reported.

Each file is one call (or, for the mesh, one mesh and its queries) built by
a fuzz harness from its bytes; the harness asserts that only documented
results and exceptions come back.  Each harness replays its own corpus and
the reported inputs named for it (regressions/arrays-*, regressions/mesh-*,
regressions/pickle-*; the per-call module's are the others).  The mesh's inputs run on every
instruction set of its queries.
"""

import pathlib
import warnings

import pytest

atheris = pytest.importorskip("atheris", reason="atheris has wheels for x86-64 Linux only")

import fuzz.fuzz_arrays as array_harness  # noqa: E402
import fuzz.fuzz_bindings as harness  # noqa: E402
import fuzz.fuzz_delaunay as delaunay_harness  # noqa: E402
import fuzz.fuzz_mesh as mesh_harness  # noqa: E402
import fuzz.fuzz_pickle as pickle_harness  # noqa: E402

FUZZ = pathlib.Path(__file__).resolve().parent
REPORTED = sorted(p for p in (FUZZ / "regressions").iterdir()
                  if p.is_file() and p.suffix != ".md")
# Each harness's corpus and the prefix of the reported inputs it replays
# (None: those of no other harness).
HARNESSES = {"bindings": ("corpus", None), "arrays": ("corpus_arrays", "arrays-"),
             "mesh": ("corpus_mesh", "mesh-"), "pickle": ("corpus_pickle", "pickle-"),
             "delaunay": ("corpus_delaunay", "delaunay-")}
PREFIXES = tuple(prefix for _, prefix in HARNESSES.values() if prefix)


def inputs(name):
    corpus, prefix = HARNESSES[name]
    saved = sorted(p for p in (FUZZ / corpus).iterdir() if p.is_file())
    return saved + [p for p in REPORTED
                    if (p.name.startswith(prefix) if prefix else not p.name.startswith(PREFIXES))]


INPUTS = inputs("bindings")


def test_there_is_a_corpus():
    assert len(INPUTS) > 20


@pytest.mark.parametrize("path", INPUTS, ids=lambda p: f"{p.parent.name}/{p.name[:12]}")
def test_replay(path):
    with warnings.catch_warnings():
        # A __float__ returning a float subclass is deprecated, not an error.
        warnings.simplefilter("ignore", DeprecationWarning)
        harness.one_input(path.read_bytes())


@pytest.mark.parametrize("path", inputs("arrays"), ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_arrays(path):
    array_harness.one_input(path.read_bytes())


@pytest.mark.parametrize("path", inputs("mesh"), ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_mesh(mesh_isa, path):
    mesh_harness.one_input(path.read_bytes())


@pytest.mark.parametrize("path", inputs("pickle"), ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_pickle(path):
    pickle_harness.one_input(path.read_bytes())


@pytest.mark.parametrize("path", inputs("delaunay"),
                         ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_delaunay(path):
    delaunay_harness.one_input(path.read_bytes())
