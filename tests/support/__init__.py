"""What the tests share, imported as ``support`` (pyproject.toml puts tests/
on the path):

- values: the awkward doubles and float32 values;
- bits: floats compared by their bits;
- model: the kernel's operations in plain Python, exact to the bit;
- oracle: containment and point location by rational arithmetic;
- strategies: Hypothesis strategies (memory layouts);
- shapes: regular polygons, values nudged by ulps;
- probes: arguments whose conversions succeed or raise;
- memory: resident memory, peaks, and calls short of memory;
- isas: every instruction set's loops on the same inputs, within one test.

A whole test runs once per instruction set through the ``isa`` fixture of
tests/conftest.py.
"""
