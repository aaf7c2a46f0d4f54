"""The kernel's routines as NumPy generalized ufuncs and the mesh's index
(use the functions and TriangleMesh of the tessarinth package)."""

from typing import final

import numpy as np
from numpy.typing import NDArray

# Signatures "(2,2),(2)->()", "(2),(3,3)->()", "(2),(n,2)->()" and "(n,2)->()".
half_plane_distance: np.ufunc
half_plane_distance_unnormalised: np.ufunc
interpolate_triangle: np.ufunc
point_in_polygon_convex: np.ufunc
point_in_polygon_convex_exact: np.ufunc
is_convex_ccw: np.ufunc

@final
class MeshIndex:
    """The index of a triangle mesh (use tessarinth.TriangleMesh)."""

    # C-contiguous arrays of these dtypes only (TriangleMesh converts);
    # anything else raises TypeError.
    def __new__(cls, points: NDArray[np.float64], triangles: NDArray[np.int64]) -> MeshIndex: ...
    def locate(self, query: NDArray[np.float64], /) -> NDArray[np.int64]:
        """The lowest index of a triangle containing each point, or -1."""
    def interpolate(
        self, query: NDArray[np.float64], heights: NDArray[np.float64], /
    ) -> NDArray[np.float64]:
        """The height at each point over its triangle, or NaN."""
    def stats(self) -> dict[str, int]:
        """The shape and memory of the index, as a dict."""
    def to_bytes(self) -> bytes:
        """The built index as bytes, for from_bytes."""
    @classmethod
    def from_bytes(
        cls,
        points: NDArray[np.float64],
        triangles: NDArray[np.int64],
        data: bytes | NDArray[np.uint8],
        /,
    ) -> MeshIndex | None:
        """The index of the points and triangles from the bytes to_bytes gave
        for it; None for bytes of another version, byte order or layout."""

# For the tests and the benchmark.  The instruction set is one choice, which
# the loops and the mesh's queries both run.
def _set_isa(name: str, /) -> str:
    """Run the loops and the mesh's queries built for this instruction set;
    returns the previous one."""

def _available_isas() -> tuple[str, ...]:
    """The instruction sets that this build and this CPU can run, narrowest first."""

def _current_isa() -> str:
    """The instruction set in use, by the loops and by the mesh's queries."""

def _exact_fan_vertices() -> int:
    """The exact mode takes its fan route for strictly convex polygons of more
    vertices than this (after repeated and collinear vertices are dropped)."""

def _default_fan_vertices() -> int:
    """The default test takes its fan route for polygons of more vertices
    than this with the loops in use."""

def _stream_points() -> int:
    """From how many points the loops in use write the results of one line or
    one triangle for packed points past the caches."""

def _exact_counters() -> dict[str, int]:
    """Totals of the exact signs: the containment loops' (containment_*)
    and the mesh's orientations (mesh_*)."""

def _default_counters() -> dict[str, int]:
    """Totals of the routes the default containment loops took."""

def _mesh_rasterize(index: MeshIndex, x: NDArray[np.float64], y: NDArray[np.float64],
                    heights: NDArray[np.float64], max_edge: float, nearest: bool,
                    workers: int, /) -> NDArray[np.float64]:
    """The heights at the pixel centres (x[j], y[i]), shape (H, W) or (H, W, k)."""

def _mesh_barycentric(index: MeshIndex, query: NDArray[np.float64], nearest: bool, /
                      ) -> tuple[NDArray[np.int64], NDArray[np.float64]]:
    """The located triangle and its weights at each point."""

def _mesh_gradient(index: MeshIndex, query: NDArray[np.float64], heights: NDArray[np.float64],
                   nearest: bool, /) -> NDArray[np.float64]:
    """The slope of the located triangle's plane at each point."""

def _mesh_interpolate_nearest(index: MeshIndex, query: NDArray[np.float64],
                              heights: NDArray[np.float64], /) -> NDArray[np.float64]:
    """The height at each point, or at its nearest boundary point outside."""

def _check_axis(values: NDArray[np.float64], name: str, /) -> None:
    """None for a 1-D float64 axis of finite, strictly monotone pixel centres; else ValueError."""

def _delaunay(points: NDArray[np.float64], counts: bool = False) -> object:
    """The Delaunay triangulation of float64 points (V, 2) as int64 triangles
    (T, 3) (use TriangleMesh.delaunay); with counts, a pair of the triangles
    and a dict of what its predicates did."""
