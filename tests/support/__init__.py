"""What the tests share, imported as ``support`` (pyproject.toml puts tests/
on the path):

- values: the awkward doubles and float32 values;
- bits: floats compared by their bits;
- model: the kernel's operations in plain Python, exact to the bit;
- oracle: containment and point location by rational arithmetic;
- strategies: Hypothesis strategies (memory layouts);
- shapes: regular polygons, values nudged by ulps;
- probes: arguments whose conversions succeed or raise;
- meshes: triangle meshes, their queries, and the per-call function's heights;
- memory: resident memory, peaks, and calls short of memory;
- typecheck: mypy --strict on a caller, against the installed stubs;
- isas: every instruction set's loops on the same inputs, within one test,
  and the mesh's exact-fallback counters;
- float64_copy: float32 input against its float64 copy (the functions of two
  operands, the copy, the check on every instruction set).

A whole test runs once per instruction set through the ``isa`` fixture of
tests/conftest.py (``mesh_isa`` for the mesh's queries: every test of
tests/mesh/ takes it).
"""
