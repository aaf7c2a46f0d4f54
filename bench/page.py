"""The README's copy of the performance summary.

    python bench/page.py                  # print it, as docs/performance.md holds it now
    python bench/page.py --write-readme   # put it between the README's markers

The benchmarks' --update-docs runs write the README's copy themselves; this
is for a README whose text around the markers was rewritten.  The summary
and its writer are lib/page.py's.
"""

import sys

from lib import page

if __name__ == "__main__":
    if "--write-readme" not in sys.argv[1:]:
        print(page.readme_summary())
    elif not page.write_readme(page.readme_summary()):
        sys.exit(f"README.md has no {page.BEGIN} ... {page.END} markers")
