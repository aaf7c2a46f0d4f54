"""The kernel's triangle mesh (use tessarinth.TriangleMesh)."""

from typing import final

import numpy as np
from numpy.typing import NDArray

@final
class MeshIndex:
    """The index of a triangle mesh (use tessarinth.TriangleMesh)."""

    def __new__(cls, points: NDArray[np.float64], triangles: NDArray[np.int64]) -> MeshIndex: ...
    def locate(self, query: NDArray[np.float64], /) -> NDArray[np.int64]:
        """The lowest index of a triangle containing each point, or -1."""
    def interpolate(
        self, query: NDArray[np.float64], heights: NDArray[np.float64], /
    ) -> NDArray[np.float64]:
        """The height at each point over its triangle, or NaN."""
    def stats(self) -> dict[str, int]:
        """The shape and memory of the index, as a dict."""

# For the tests and the benchmark.
def _exact_counters() -> dict[str, int]:
    """Totals of the orientation signs decided by the filter and exactly."""
