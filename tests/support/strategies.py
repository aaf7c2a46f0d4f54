"""Hypothesis strategies shared by the array tests."""

import numpy as np
from hypothesis import strategies as st


@st.composite
def laid_out(draw, values):
    """The same values (an array of floats) in another memory layout: C or
    Fortran order, every other element of a larger array (the others NaN),
    negative strides on every axis, or not aligned to the item size."""
    kind = draw(st.sampled_from(["c", "fortran", "steps", "reversed", "unaligned"]))
    shape = values.shape
    if kind == "c" or values.ndim == 0:
        return np.ascontiguousarray(values)
    if kind == "fortran":
        return np.asfortranarray(values)
    if kind == "steps":  # every other element of a larger array
        big = np.full([2 * s + 1 for s in shape], np.nan, dtype=values.dtype)
        view = big[tuple(slice(1, None, 2) for _ in shape)]
    elif kind == "reversed":  # negative strides on every axis
        flip = tuple(slice(None, None, -1) for _ in shape)
        return np.ascontiguousarray(values[flip])[flip]
    else:  # items that are not aligned to their size
        raw = np.zeros(values.size * values.itemsize + 1, dtype=np.uint8)
        view = raw[1:].view(values.dtype).reshape(shape)
    view[...] = values
    return view
