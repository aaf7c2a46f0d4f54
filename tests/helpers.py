"""Support shared by the tests: argument objects that probe the module's
conversions, memory measures, and array layouts."""

import os
import sys

import numpy as np
from hypothesis import strategies as st


class Boom(Exception):
    """Raised by the probes below; must reach the caller unchanged."""


class Coordinate:
    """Not a number, but converts to one through __float__."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class RaisingCoordinate:
    def __float__(self):
        raise Boom("__float__")


class RaisingBool:
    def __bool__(self):
        raise Boom("__bool__")


# Whether the suite runs on the AddressSanitizer build (.ci/sanitizers.sh
# preloads its runtime).  Its allocator keeps freed chunks in a quarantine
# and in per-thread caches and may abort where malloc would fail, so
# resident memory and allocation failure mean other things there.
UNDER_ASAN = "asan" in os.environ.get("LD_PRELOAD", "")


def resident_bytes():
    """The process's resident memory: malloc'd buffers are invisible to tracemalloc.

    Where only the peak is known (macOS), a leak raises it as surely."""
    if sys.platform.startswith("linux"):
        with open(f"/proc/{os.getpid()}/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    if sys.platform == "win32":
        return _windows_working_set()
    import resource
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    return peak if sys.platform == "darwin" else peak * 1024  # bytes on macOS, KiB elsewhere


def _windows_working_set():
    import ctypes
    from ctypes import wintypes

    class ProcessMemoryCounters(ctypes.Structure):
        _fields_ = [("cb", wintypes.DWORD), ("PageFaultCount", wintypes.DWORD)] + [
            (name, ctypes.c_size_t) for name in (
                "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage",
                "QuotaPagedPoolUsage", "QuotaPeakNonPagedPoolUsage",
                "QuotaNonPagedPoolUsage", "PagefileUsage", "PeakPagefileUsage")]

    kernel32 = ctypes.WinDLL("kernel32")
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    get_info = kernel32.K32GetProcessMemoryInfo
    get_info.argtypes = [wintypes.HANDLE, ctypes.POINTER(ProcessMemoryCounters), wintypes.DWORD]
    get_info.restype = wintypes.BOOL
    counters = ProcessMemoryCounters()
    counters.cb = ctypes.sizeof(counters)
    if not get_info(kernel32.GetCurrentProcess(), ctypes.byref(counters), counters.cb):
        raise ctypes.WinError()
    return counters.WorkingSetSize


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
