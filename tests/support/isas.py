"""Every instruction set's loops on the same inputs, within one test.

The ``isa`` fixture of tests/conftest.py runs a whole test once per set.
Where drawing the inputs or running the oracle costs far more than the
calls (the Hypothesis properties, the large polygons), a test instead runs
its calls under each set in turn, on inputs drawn once and against an
oracle run once: every set still meets every input.

The mesh's counters of exact fallbacks are read here too: with
tests/conftest.py, this is where the tests reach the extensions' private
hooks.
"""

from support.bits import same_bits
from tessarinth import _core

ISAS = tuple(_core._available_isas())  # narrowest first
# The sets with mesh queries of their own: under avx512 the mesh runs AVX2's
# (tests/arrays/test_instruction_sets.py checks that choice once), so the
# mesh's tests need not run again there.
MESH_ISAS = tuple(name for name in ISAS if name != "avx512")


def on_every_isa(check):
    """Run check() with each set's loops in use, narrowest first, then
    restore the set in use before.  A failed assertion names the set."""
    previous = _core._set_isa(ISAS[0])
    try:
        for name in ISAS:
            _core._set_isa(name)
            try:
                check()
            except AssertionError as error:
                raise AssertionError(f"with the {name} loops: {error}") from error
    finally:
        _core._set_isa(previous)


def same_on_every_isa(call):
    """call()'s result, after asserting that every set's loops return it
    to the bit (dtype, shape and elements); the caller then checks that
    one result against its oracle."""
    results = []
    on_every_isa(lambda: results.append(call()))
    first = results[0]
    for name, result in zip(ISAS[1:], results[1:]):
        assert same_bits(result, first), f"the {name} loops differ from the {ISAS[0]} loops"
    return first


def exact_counters(part):
    """The module's totals for one part, by their names within it:
    "containment" (the exact loops' signs and routes), "mesh" (the mesh's
    orientation signs) or "default" (the default loops' routes)."""
    if part == "default":
        return dict(_core._default_counters())
    prefix = part + "_"
    return {name[len(prefix):]: count for name, count in _core._exact_counters().items()
            if name.startswith(prefix)}


def counts_during(call, part):
    """call()'s result, and how much each of the part's counters grew meanwhile."""
    before = exact_counters(part)
    result = call()
    after = exact_counters(part)
    return result, {k: after[k] - before[k] for k in after}


def mesh_exact_counts(call):
    """call()'s result, and how much the mesh queries' counters (filtered
    signs, exact fallbacks) grew meanwhile."""
    return counts_during(call, "mesh")
