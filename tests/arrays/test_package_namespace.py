"""The package's namespace: its API and its private modules, nothing else.

What a user sees of tessarinth (dir(), tab completion, `from tessarinth
import *`) is the public functions and TriangleMesh; the modules it uses
itself (NumPy, sys, operator) live in its private modules, and the stubs
name the same public API."""

import ast
import pathlib
import types

import tessarinth


def test_the_public_names_are_the_api():
    public = sorted(name for name in dir(tessarinth) if not name.startswith("_"))
    assert public == sorted(tessarinth.__all__)
    assert len(set(tessarinth.__all__)) == len(tessarinth.__all__)


def test_the_rest_is_the_private_modules():
    rest = {name: value for name, value in vars(tessarinth).items()
            if not (name.startswith("__") and name.endswith("__")) and name not in tessarinth.__all__}
    assert all(isinstance(value, types.ModuleType) for value in rest.values()), sorted(rest)
    assert sorted(rest) == ["_arrays", "_core", "_mesh"]
    assert all(value.__name__ == "tessarinth." + name for name, value in rest.items())


def test_the_functions_are_the_packages_own():
    for name in tessarinth.__all__:
        assert getattr(tessarinth, name).__module__.split(".")[0] == "tessarinth"
    assert tessarinth.half_plane_distance.__module__ == "tessarinth"


def stub_public_names(path):
    """The names that a stub file binds at its top level, the private ones left out."""
    names, listed = set(), None
    for node in ast.parse(path.read_text()).body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, ast.Assign):
            targets = [t.id for t in node.targets if isinstance(t, ast.Name)]
            if "__all__" in targets:
                listed = ast.literal_eval(node.value)
            names.update(targets)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            names.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            names.update(alias.asname for alias in node.names if alias.asname)
    return sorted(name for name in names if not name.startswith("_")), listed


def test_the_stubs_name_the_same_api():
    stub = pathlib.Path(tessarinth.__file__).with_name("__init__.pyi")
    public, listed = stub_public_names(stub)
    assert listed == tessarinth.__all__
    assert public == sorted(tessarinth.__all__)
