"""Doubles from the fuzzer's bytes, as the array and mesh harnesses read them.

The committed corpora (corpus_arrays/, corpus_mesh/, regressions/) are bytes
read by these functions: each choice's range, and the length and order of
the harness's table of special values (support/values.py: FUZZ_ARRAYS,
FUZZ_MESH), are what those bytes mean, so a change here changes every saved
input.  Add a parameter for a new harness; leave these as they are.
"""

import math

from support.shapes import nudge


def consume_double(fdp, special, grid, ulps, any_float):
    """One double: a value of `special`; a half integer in [-grid/2, grid/2];
    a finite double; any double, NaN and infinities included (only when
    `any_float`); a quarter integer in [-grid/4, grid/4] nudged by up to
    `ulps` units in the last place; or a small integer times a power of two
    of any exponent, subnormal and overflowing ones included."""
    kind = fdp.ConsumeIntInRange(0, 5 if any_float else 4)
    if kind == 0:
        return fdp.PickValueInList(special)
    if kind == 1:
        return fdp.ConsumeIntInRange(-grid, grid) / 2.0
    if kind == 2:
        return fdp.ConsumeRegularFloat()
    if any_float:
        if kind == 3:
            return fdp.ConsumeFloat()
        kind -= 1
    if kind == 3:  # a grid value nudged by a few units in the last place
        return nudge(fdp.ConsumeIntInRange(-grid, grid) / 4.0, fdp.ConsumeIntInRange(-ulps, ulps))
    return math.ldexp(fdp.ConsumeIntInRange(-7, 7), fdp.ConsumeIntInRange(-1080, 1020))
