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
from tessarinth import _mesh_c, _ufuncs

ISAS = tuple(_ufuncs._available_isas())  # narrowest first


def on_every_isa(check):
    """Run check() with each set's loops in use, narrowest first, then
    restore the set in use before.  A failed assertion names the set."""
    previous = _ufuncs._set_isa(ISAS[0])
    try:
        for name in ISAS:
            _ufuncs._set_isa(name)
            try:
                check()
            except AssertionError as error:
                raise AssertionError(f"with the {name} loops: {error}") from error
    finally:
        _ufuncs._set_isa(previous)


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


def mesh_exact_counts(call):
    """call()'s result, and how much each of the mesh queries' counters
    (filtered signs, exact fallbacks) grew meanwhile."""
    before = _mesh_c._exact_counters()
    result = call()
    after = _mesh_c._exact_counters()
    return result, {k: after[k] - before[k] for k in after}
