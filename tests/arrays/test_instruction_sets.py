"""Choosing the instruction set: TESSARINTH_ISA at import, and what the CPU
offers, for the ufuncs' loops and for the mesh's queries (every set gives
the same bits: the isa fixture runs the other tests on each set's loops,
and the mesh_isa fixture runs each test of tests/mesh/ on each set's
queries)."""

import os
import subprocess
import sys

import pytest

from tessarinth import _mesh_c, _ufuncs

KNOWN = ("baseline", "avx2", "avx512")  # narrowest first
# Each module with the sets it is built for: the mesh has no AVX-512 queries.
MODULES = {"_ufuncs": (_ufuncs, KNOWN), "_mesh_c": (_mesh_c, ("baseline", "avx2"))}


def isa_at_import(module, value):
    code = f"from tessarinth import {module}; print({module}._current_isa())"
    env = {k: v for k, v in os.environ.items() if k != "TESSARINTH_ISA"}
    if value is not None:
        env["TESSARINTH_ISA"] = value
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, env=env)
    return result.stdout.strip()


@pytest.mark.parametrize("module", MODULES)
def test_available_sets_are_known_and_ordered(module):
    extension, sets = MODULES[module]
    available = extension._available_isas()
    assert available[0] == "baseline"
    assert list(available) == [name for name in sets if name in available]


@pytest.mark.parametrize("module, name", [(m, n) for m, (e, _) in MODULES.items()
                                          for n in e._available_isas()])
def test_forced_set_is_used(module, name):
    assert isa_at_import(module, name) == name


@pytest.mark.parametrize("module, value", [
    (m, value) for m, (e, _) in MODULES.items()
    for value in [None, "", "no-such-isa"] + [n for n in KNOWN if n not in e._available_isas()]])
def test_otherwise_the_widest(module, value):
    # Unset, empty, unknown, or a set this machine cannot run (or the module
    # is not built for): the widest it can.
    assert isa_at_import(module, value) == MODULES[module][0]._available_isas()[-1]


@pytest.mark.parametrize("module, name", [(m, n) for m in MODULES for n in KNOWN])
def test_set_isa_refuses_what_is_not_here(module, name):
    extension = MODULES[module][0]
    if name in extension._available_isas():
        previous = extension._set_isa(name)
        try:
            assert extension._current_isa() == name
        finally:
            extension._set_isa(previous)
    else:
        with pytest.raises(ValueError, match="not available"):
            extension._set_isa(name)
