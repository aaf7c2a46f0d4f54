"""The kernel's routines as NumPy generalized ufuncs (use the functions of
the tessarinth package)."""

import numpy as np

# Signatures "(2,2),(2)->()", "(2),(3,3)->()", "(2),(n,2)->()" and "(n,2)->()".
half_plane_distance: np.ufunc
half_plane_distance_unnormalised: np.ufunc
interpolate_triangle: np.ufunc
point_in_polygon_convex: np.ufunc
point_in_polygon_convex_exact: np.ufunc
is_convex_ccw: np.ufunc

# For the tests and the benchmark.
def _set_isa(name: str, /) -> str:
    """Use the loops built for this instruction set; returns the previous one."""

def _available_isas() -> tuple[str, ...]:
    """Instruction sets with loops that this CPU can run."""

def _current_isa() -> str:
    """The instruction set whose loops are in use."""

def _exact_fan_vertices() -> int:
    """The exact mode takes its fan route for strictly convex polygons of more
    vertices than this (after repeated and collinear vertices are dropped)."""

def _default_fan_vertices() -> int:
    """The default test takes its fan route for polygons of more vertices
    than this with the loops in use."""

def _exact_counters() -> dict[str, int]:
    """Totals of what the exact containment loops did."""

def _default_counters() -> dict[str, int]:
    """Totals of the routes the default containment loops took."""
