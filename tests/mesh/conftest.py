"""Every test of tests/mesh/ runs once per instruction set of the mesh's
queries (the mesh_isa fixture of tests/conftest.py); a fresh Python, as some
tests start, takes the widest."""

import pytest


@pytest.fixture(autouse=True)
def every_mesh_isa(mesh_isa):
    return mesh_isa
