"""The examples of the README and of docs/arrays.md are what the packages do."""

import doctest
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.mark.parametrize(("page", "at_least"), [("README.md", 8), ("docs/arrays.md", 20)])
def test_examples(page, at_least):
    result = doctest.testfile(str(ROOT / page), module_relative=False,
                              optionflags=doctest.ELLIPSIS)
    assert result.attempted >= at_least
    assert result.failed == 0
