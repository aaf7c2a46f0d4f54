"""The functions that docs/operations.md publishes as plain Python, defined by
running the page's ```python blocks: the oracles of the operations they
state (IEEE 754 doubles in the same order, so the same bits)."""

import pathlib
import re

PAGE = pathlib.Path(__file__).resolve().parents[2] / "docs" / "operations.md"


def published():
    """The namespace the page's code blocks define."""
    blocks = re.findall(r"^```python\n(.*?)^```", PAGE.read_text(encoding="utf-8"), re.S | re.M)
    namespace = {}
    exec(compile("\n".join(blocks), str(PAGE), "exec"), namespace)
    return namespace
