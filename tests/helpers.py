"""Argument objects that probe the module's conversions."""

import os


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


def resident_bytes():
    """The process's resident memory: malloc'd buffers are invisible to tracemalloc."""
    with open(f"/proc/{os.getpid()}/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
