"""Floats compared by their bits: the sign of zero and of a NaN count, and so
does a NaN's payload.  And arrays of answers compared, in one line."""

import struct

import numpy as np


def from_bits(pattern):
    """The double whose IEEE 754 bit pattern is the 64-bit integer given."""
    return struct.unpack("<d", struct.pack("<Q", pattern))[0]


def bits(value):
    """Bit pattern of a double as 16 hex digits."""
    return "%016x" % struct.unpack("<Q", struct.pack("<d", value))[0]


def same(a, b):
    """Equal to the bit: 0.0 differs from -0.0, and a NaN equals only the
    same NaN."""
    return bits(a) == bits(b)


def bit_pattern(array):
    """The doubles (anything that converts to float64) as integers of their
    bits; a bool array as it is."""
    array = np.asarray(array)
    if array.dtype == np.bool_:
        return array
    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def same_bits(actual, expected):
    """The same dtype, shape and elements, floats by their bits."""
    actual, expected = np.asarray(actual), np.asarray(expected)
    if actual.dtype != expected.dtype or actual.shape != expected.shape:
        return False
    return np.ascontiguousarray(actual).tobytes() == np.ascontiguousarray(expected).tobytes()


def assert_same_bits(result, expected):
    """A float64 or bool result equal to the bit to the expected one."""
    assert result.dtype == expected.dtype
    assert result.dtype in (np.float64, np.bool_), result.dtype
    assert result.shape == expected.shape
    assert np.array_equal(bit_pattern(result), bit_pattern(expected))


def assert_same(actual, expected, *where):
    """Two floats equal to the bit; a failure names `where` and both."""
    assert same(actual, expected), (*where, actual, expected)


def differences(got, want):
    """Where two arrays of answers differ, in a line ("" if nowhere).  A
    failed == on long lists has pytest diff them, which can take minutes."""
    got, want = np.asarray(got), np.asarray(want)
    if got.shape != want.shape:
        return f"shapes {got.shape} and {want.shape}"
    wrong = np.flatnonzero(got != want)
    return (f"{wrong.size} of {want.size} differ, first at {wrong[:8].tolist()}"
            if wrong.size else "")
