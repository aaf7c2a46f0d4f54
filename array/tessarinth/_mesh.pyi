"""TriangleMesh: many triangles, many points, each point located exactly."""

from typing import Any, Literal, SupportsIndex

import numpy as np
from numpy.typing import ArrayLike, NDArray

from . import _core as _core

__all__ = ["TriangleMesh"]

# In: anything NumPy turns into an array of real numbers (points, query,
# heights) or of integers (triangles).  Out: NumPy arrays; a query of one
# point, shape (2,), gives a NumPy scalar at run time (np.int64 from
# locate, np.float64 from interpolate with heights of shape (V,)), and a
# dask array in gives a lazy dask array out: the types do not tell.

class TriangleMesh:
    """A triangulated surface, indexed once for locating and sampling many points."""

    def __init__(self, points: ArrayLike, triangles: ArrayLike, *,
                 mask: ArrayLike | None = None) -> None: ...
    @classmethod
    def from_triangulation(cls, triangulation: Any) -> TriangleMesh:
        """The mesh of a SciPy ``Delaunay`` of points in the plane, or of a
        matplotlib ``Triangulation`` (its mask included)."""
    @classmethod
    def delaunay(cls, points: ArrayLike) -> TriangleMesh:
        """The mesh of the Delaunay triangulation of ``points``, decided exactly."""
    @property
    def points(self) -> NDArray[np.float64]:
        """The vertices, a read-only (V, 2) float64 array."""
    @property
    def triangles(self) -> NDArray[np.int64]:
        """The triangles' vertex indices, a read-only (T, 3) int64 array."""
    @property
    def mask(self) -> NDArray[np.bool_] | None:
        """The triangles left out, a read-only (T,) bool array, or None."""
    def locate(self, query: ArrayLike) -> NDArray[np.int64]:
        """The index of a triangle containing each point, or -1."""
    def interpolate(self, query: ArrayLike, heights: ArrayLike, *,
                    outside: Literal["nan", "nearest"] = "nan") -> NDArray[np.float64]:
        """The height at each point, over the triangle that contains it."""
    def __dask_tokenize__(self) -> tuple[str, str]: ...
    def __reduce_ex__(self, protocol: SupportsIndex) -> tuple[Any, ...]: ...
    def barycentric(self, query: ArrayLike, *, outside: Literal["nan", "nearest"] = "nan"
                    ) -> tuple[NDArray[np.int64], NDArray[np.float64]]:
        """The triangle located at each point and the point's weights in it."""
    def gradient(self, query: ArrayLike, heights: ArrayLike, *,
                 outside: Literal["nan", "nearest"] = "nan") -> NDArray[np.float64]:
        """The slope (dz/dx, dz/dy) of the located triangle's plane at each point."""
    def rasterize(self, x: ArrayLike, y: ArrayLike, heights: ArrayLike, *,
                  max_edge: float | None = None, outside: Literal["nan", "nearest"] = "nan",
                  workers: int = 1) -> NDArray[np.float64]:
        """The heights at the pixel centres (x[j], y[i]): a raster."""
    def __reduce__(self) -> tuple[Any, ...]: ...
