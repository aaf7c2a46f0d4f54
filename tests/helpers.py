"""Argument objects that probe the module's conversions."""

import os
import sys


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
