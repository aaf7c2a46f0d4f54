"""What the benchmarks in bench/ share: a package, imported as `lib`.

A benchmark is run as `python bench/NAME.py`, which puts bench/ first on
sys.path, so an entry script imports `from lib import goals, page, timing`;
the modules here import each other relatively.  bench/README.md lists them.
"""
