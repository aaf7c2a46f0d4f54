"""Replay the fuzzer's corpus and every input it ever reported.

Each file is one call built by the fuzz harness from its bytes; the harness
asserts that only documented results and exceptions come back.
"""

import pathlib
import warnings

import pytest

atheris = pytest.importorskip("atheris", reason="atheris has wheels for x86-64 Linux only")

import fuzz.fuzz_bindings as harness  # noqa: E402

FUZZ = pathlib.Path(__file__).resolve().parent / "fuzz"
INPUTS = sorted(p for d in ("corpus", "regressions") for p in (FUZZ / d).iterdir()
                if p.is_file() and p.suffix != ".md")


def test_there_is_a_corpus():
    assert len(INPUTS) > 20


@pytest.mark.parametrize("path", INPUTS, ids=lambda p: f"{p.parent.name}/{p.name[:12]}")
def test_replay(path):
    with warnings.catch_warnings():
        # A __float__ returning a float subclass is deprecated, not an error.
        warnings.simplefilter("ignore", DeprecationWarning)
        harness.one_input(path.read_bytes())
