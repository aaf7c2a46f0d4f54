"""Memory layouts of a test array: views the loops must read as NumPy does."""

import numpy as np


def each_layout(a, kind):
    """The float32 (or float64) array of shape (M, ...) in the layout `kind`."""
    if kind == "contiguous":
        return a
    if kind == "strided":  # every other row of a larger array
        big = np.zeros((2 * len(a),) + a.shape[1:], a.dtype)
        big[::2] = a
        return big[::2]
    if kind == "reversed":
        return np.ascontiguousarray(a[::-1])[::-1]
    if kind == "fortran":
        return np.asfortranarray(a)
    if kind == "unaligned":
        raw = np.zeros(a.nbytes + 1, dtype=np.uint8)
        view = raw[1:].view(a.dtype).reshape(a.shape)
        view[...] = a
        return view
    if kind == "block":  # a (k, 15) block of a (k, 17) array
        k = len(a) // 15
        big = np.zeros((k, 17) + a.shape[1:], a.dtype)
        big[:, :15] = a[:15 * k].reshape((k, 15) + a.shape[1:])
        return big[:, :15]
    raise AssertionError(kind)


LAYOUTS = ["contiguous", "strided", "reversed", "fortran", "unaligned", "block"]
