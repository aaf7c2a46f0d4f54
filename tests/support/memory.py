"""Memory measures: malloc'd buffers are invisible to tracemalloc, so leaks
and peaks are seen in the process's resident memory, and allocation failure
is provoked by a limit on the address space of a fresh process."""

import os
import subprocess
import sys
import textwrap

import pytest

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


# The script's prefix that lowers the address-space limit (RLIMIT_AS, Linux)
# to 40 MiB above what the process has mapped so far, and the one that lifts
# it again.
_LIMIT = """\
import resource
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) for l in status if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + 40 * 2**20, resource.RLIM_INFINITY))
"""
_UNLIMIT = ("resource.setrlimit(resource.RLIMIT_AS,"
            " (resource.RLIM_INFINITY, resource.RLIM_INFINITY))\n")


def short_of_memory(test):
    """Skips the test where run_short_of_memory cannot run."""
    test = pytest.mark.skipif(not sys.platform.startswith("linux"),
                              reason="address-space limit of Linux")(test)
    return pytest.mark.skipif(
        UNDER_ASAN, reason="AddressSanitizer's allocator aborts where malloc would fail")(test)


def run_short_of_memory(prepare, calls, after=""):
    """Run, in a fresh Python, the code `prepare`, then the code `calls` with
    the address space limited to 40 MiB above what the process then has
    mapped, then `after` without the limit; the completed process (stdout as
    text).  Tests that call it take the decorator short_of_memory."""
    code = "".join([textwrap.dedent(prepare), _LIMIT, textwrap.dedent(calls), _UNLIMIT,
                    textwrap.dedent(after)])
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=300)


def peak_growth_kib(prepare, calls):
    """How far the peak resident memory of a fresh Python grows while it runs
    the code `calls`, after the code `prepare`: KiB (ru_maxrss on Linux)."""
    code = "".join([textwrap.dedent(prepare), "import resource\n",
                    "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n",
                    textwrap.dedent(calls),
                    "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n"])
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True, timeout=120)
    return int(result.stdout)
