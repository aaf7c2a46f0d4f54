"""The mesh's type stubs: a caller type-checks under mypy --strict and runs,
and mistyped calls are refused with the errors expected."""

from support.typecheck import run_mypy

TYPED_CALLER = """
import numpy as np
from numpy.typing import NDArray

import tessarinth
from tessarinth import TriangleMesh

mesh = TriangleMesh([[0, 0], [1, 0], [0, 1]], np.array([[0, 1, 2]]))
where: NDArray[np.int64] = mesh.locate(np.array([[0.25, 0.25]]))
height: NDArray[np.float64] = mesh.interpolate([[0.25, 0.25]], [0.0, 1.0, 2.0])
fields: NDArray[np.float64] = tessarinth.TriangleMesh(mesh.points, mesh.triangles).interpolate(
    [[0.1, 0.1]], np.ones((3, 4)))
print(where.tolist(), height.tolist(), fields.shape)
"""

MISTYPED_CALLER = TYPED_CALLER + """
wrong: NDArray[np.float64] = mesh.locate([[0, 0]])
mesh.interpolate([[0, 0]])
"""


def test_stubs_type_check_a_caller_under_mypy_strict(tmp_path):
    good = run_mypy(tmp_path, TYPED_CALLER)
    assert good.returncode == 0, good.stdout + good.stderr
    bad = run_mypy(tmp_path, MISTYPED_CALLER)
    assert bad.returncode == 1
    codes = sorted(line.rsplit("[", 1)[-1] for line in bad.stdout.splitlines())
    assert codes == ["assignment]", "call-arg]"], bad.stdout
