"""Choosing the loops' instruction set: TESSARINTH_ISA at import, and what
the CPU offers (the loops of every set give the same bits: the isa fixture
runs the other tests on each)."""

import os
import subprocess
import sys

import pytest

from tessarinth import _ufuncs

KNOWN = ("baseline", "avx2", "avx512")  # narrowest first


def isa_at_import(value):
    code = "from tessarinth import _ufuncs; print(_ufuncs._current_isa())"
    env = {k: v for k, v in os.environ.items() if k != "TESSARINTH_ISA"}
    if value is not None:
        env["TESSARINTH_ISA"] = value
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, env=env)
    return result.stdout.strip()


def test_available_sets_are_known_and_ordered():
    available = _ufuncs._available_isas()
    assert available[0] == "baseline"
    assert list(available) == [name for name in KNOWN if name in available]


@pytest.mark.parametrize("name", _ufuncs._available_isas())
def test_forced_set_is_used(name):
    assert isa_at_import(name) == name


@pytest.mark.parametrize("value", [None, "", "no-such-isa"]
                         + [name for name in KNOWN if name not in _ufuncs._available_isas()])
def test_otherwise_the_widest(value):
    # Unset, empty, unknown, or a set this machine cannot run: the widest it can.
    assert isa_at_import(value) == _ufuncs._available_isas()[-1]


@pytest.mark.parametrize("name", KNOWN)
def test_set_isa_refuses_what_is_not_here(name):
    if name in _ufuncs._available_isas():
        previous = _ufuncs._set_isa(name)
        try:
            assert _ufuncs._current_isa() == name
        finally:
            _ufuncs._set_isa(previous)
    else:
        with pytest.raises(ValueError, match="not available"):
            _ufuncs._set_isa(name)
