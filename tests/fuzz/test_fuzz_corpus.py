"""Replay the fuzzers' corpora and every input they ever reported.

Each file is one call built by a fuzz harness from its bytes; the harness
asserts that only documented results and exceptions come back.  Inputs of
the array harness are named arrays-* among the reported ones.
"""

import pathlib
import warnings

import pytest

atheris = pytest.importorskip("atheris", reason="atheris has wheels for x86-64 Linux only")

import fuzz.fuzz_arrays as array_harness  # noqa: E402
import fuzz.fuzz_bindings as harness  # noqa: E402

FUZZ = pathlib.Path(__file__).resolve().parent
REPORTED = sorted(p for p in (FUZZ / "regressions").iterdir()
                  if p.is_file() and p.suffix != ".md")
INPUTS = sorted(p for p in (FUZZ / "corpus").iterdir() if p.is_file()) + [
    p for p in REPORTED if not p.name.startswith(("arrays-", "mesh-"))]  # mesh-*: test_mesh.py
ARRAY_INPUTS = sorted((FUZZ / "corpus_arrays").iterdir()) + [
    p for p in REPORTED if p.name.startswith("arrays-")]


def test_there_is_a_corpus():
    assert len(INPUTS) > 20


@pytest.mark.parametrize("path", INPUTS, ids=lambda p: f"{p.parent.name}/{p.name[:12]}")
def test_replay(path):
    with warnings.catch_warnings():
        # A __float__ returning a float subclass is deprecated, not an error.
        warnings.simplefilter("ignore", DeprecationWarning)
        harness.one_input(path.read_bytes())


@pytest.mark.parametrize("path", ARRAY_INPUTS, ids=lambda p: f"{p.parent.name}/{p.name[:18]}")
def test_replay_arrays(path):
    array_harness.one_input(path.read_bytes())
