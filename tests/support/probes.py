"""Argument objects that probe how the functions convert their arguments:
one that converts through __float__, and ones whose __float__ or __bool__
raises Boom, which must reach the caller unchanged."""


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
