"""The example runs, and its array results match its per-call loop."""

import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "terrain.py"


def test_terrain_example():
    # The script exits non-zero when the array path and the loop disagree.
    result = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert "scattered survey points" in result.stdout
    assert "sampled at 1048576 points" in result.stdout
    assert "|" in result.stdout.splitlines()[3]  # the map
