"""The awkward values, drawn often by the tests.

Doubles: signed zeros, subnormals, the smallest normal, magnitudes whose
squares or products leave the normal range (1e-170, 1e154, 1.4e154 and on),
the largest finite values, infinities, and NaNs of either sign, with and
without a payload, quiet and signalling (a NaN result is the one NaN,
model.NAN, whichever of them comes in).  float32: the same kinds, by their
bits.
"""

import math

import numpy as np

from .bits import from_bits

NANS = [math.nan] + [from_bits(b) for b in (
    0xFFF8000000000000,  # the NaN x86-64 makes
    0x7FF8000000000001, 0x7FF80000DEADBEEF, 0xFFF80000DEADBEEF,  # quiet, with payloads
    0x7FF4000000000000, 0x7FF0000000000001, 0xFFF0000000000001, 0xFFF4000000000001,  # signalling
)]

SPECIAL = [
    0.0, -0.0, 1.0, -1.0, 0.5, 3.0,
    5e-324, -5e-324, 2.2250738585072014e-308,  # subnormals, the smallest normal
    1e-300, -1e-300, 1e-170, -1e-170, 1e-160,  # squares below the normal range
    1e154, 1.4e154, 1e200, 1e300, 1e308, -1e308,  # squares above it
    1.7976931348623157e308, -1.7976931348623157e308,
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
