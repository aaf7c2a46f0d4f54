"""mypy --strict on a caller of the modules, run where only the installed
stubs can be found."""

import subprocess
import sys


def run_mypy(directory, source):
    """mypy --strict on `source`, written as caller.py in `directory` (a
    directory of its own, so that only the installed stubs can be found):
    the completed process, with one line per message in stdout and no
    summary."""
    script = directory / "caller.py"
    script.write_text(source)
    return subprocess.run(
        # dask's own functions are untyped: calling them is no fault of the caller's.
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental",
         "--untyped-calls-exclude=dask", "--show-error-codes", "--no-error-summary", str(script)],
        cwd=directory, capture_output=True, text=True, timeout=300,
    )
