"""The awkward values, drawn often by the tests: every one is written here,
once, and nowhere else in tests/.

Doubles (SPECIAL): signed zeros, a value no double holds exactly (0.1),
subnormals, the smallest normal, magnitudes whose squares or products leave
the normal range (1e-170, 1e154, 1.4e154 and on), the largest finite
values, infinities, and NaNs of either sign, with and without a payload,
quiet and signalling (a NaN result is the one NaN, model.NAN, whichever of
them comes in).  float32: the same kinds, by their bits.

The tables at the end are the fixed choices of the tools whose saved output
rests on their length and order; they choose among SPECIAL and hold no value
of their own.
"""

import math

import numpy as np

from .bits import bits, from_bits

TRUE_MIN = 5e-324                       # the smallest subnormal
MIN_NORMAL = 2.2250738585072014e-308    # the smallest normal
MAX = 1.7976931348623157e308            # the largest finite double

# NaNs by name, for the cases that need one of a kind; NANS holds them all.
MINUS_NAN = from_bits(0xFFF8000000000000)       # the NaN x86-64 makes
PAYLOAD_NAN = from_bits(0x7FF80000DEADBEEF)     # quiet, with a payload to pass on
SIGNALLING_NAN = from_bits(0xFFF4000000000001)  # negative and signalling

NANS = [math.nan, MINUS_NAN, PAYLOAD_NAN, SIGNALLING_NAN] + [from_bits(b) for b in (
    0x7FF8000000000001, 0xFFF80000DEADBEEF, 0xFFF8000000000123,  # quiet, with payloads
    0x7FF4000000000000, 0x7FF0000000000001, 0xFFF0000000000001,  # signalling
    0xFFF4000000000123,
    0x7FFFFFFFFFFFFFFF,  # every payload bit set
)]

SPECIAL = [
    0.0, -0.0, 1.0, -1.0, 0.5, 3.0, 0.1,
    TRUE_MIN, -TRUE_MIN, MIN_NORMAL,            # subnormals, the smallest normal
    1e-300, -1e-300, 1e-170, -1e-170, 1e-160,   # squares below the normal range
    1e154, 1.4e154, 1e200, 1e300, -1e300, 1e308, -1e308,  # squares above it
    MAX, -MAX,
    math.inf, -math.inf,
    *NANS,
]

# float32 values by their bits, so that NaN payloads and signs survive.
SPECIAL_FLOAT32_BITS = [
    0x00000000, 0x80000000,  # zeros
    0x00000001, 0x80000001,  # the smallest subnormals
    0x007FFFFF, 0x807FFFFF,  # the largest subnormals
    0x00800000, 0x80800000,  # the smallest normals
    0x7F7FFFFF, 0xFF7FFFFF,  # the largest finite values
    0x7F800000, 0xFF800000,  # infinities
    0x7FC00000, 0xFFC00000, 0x7FC0DEAD, 0x7F800001, 0xFF800001,  # NaNs: quiet, payloads, signalling
    0x3F800000, 0xBF800000, 0x3F000000, 0x3EFFFFFF,  # 1, -1, 0.5 and the float32 just below it
    0x5F800000, 0x1F800000,  # 2^64 and 2^-64: products far from 1
]
SPECIAL_FLOAT32 = np.array(SPECIAL_FLOAT32_BITS, dtype=np.uint32).view(np.float32)


def pick(*chosen):
    """The values given, in the order given, each checked to be one of
    SPECIAL (a NaN by its bits)."""
    known = {bits(value) for value in SPECIAL}
    strangers = [value for value in chosen if bits(value) not in known]
    if strangers:
        raise ValueError(f"not among the special values: {strangers}")
    return list(chosen)


# --- tables whose length and order are part of what they mean -------------------
# The fuzz harnesses read a saved input's bytes as indices into their table
# (decoding.py), so tests/fuzz/corpus*/ and regressions/ mean what they
# meant when they were saved; tests/native/make_golden.py draws from its
# tables with a seeded stream, so golden_cases.inc is regenerated as it is.
# Change none of them: a new tool gets a table of its own.
FUZZ_BINDINGS = pick(0.0, -0.0, 1.0, -1.0, 0.5, TRUE_MIN, -TRUE_MIN, MIN_NORMAL, 1e-170, 1e154,
                     1e200, MAX, math.inf, -math.inf, math.nan)
FUZZ_ARRAYS = pick(0.0, -0.0, 1.0, -1.0, 0.5, 3.0, TRUE_MIN, -TRUE_MIN, MIN_NORMAL, 1e-170,
                   1e-160, 1e154, 1.4e154, 1e200, 1e308, -1e308, MAX, math.inf, -math.inf,
                   math.nan)
FUZZ_MESH = pick(0.0, -0.0, 1.0, -1.0, 0.5, 3.0, TRUE_MIN, -TRUE_MIN, MIN_NORMAL, 1e-300, 1e-160,
                 1e154, 1e300, -1e308, MAX, math.inf, -math.inf, math.nan)
GOLDEN = pick(0.0, -0.0, 1.0, -1.0, 0.1, 1e-170, 1e200, TRUE_MIN, 1e308, math.inf, -math.inf,
              math.nan)
GOLDEN_NANS = pick(math.nan, MINUS_NAN, PAYLOAD_NAN, from_bits(0xFFF8000000000123),
                   from_bits(0x7FF4000000000000), from_bits(0xFFF0000000000001))
