"""Pick out of a valgrind log the reports that concern this module.

The interpreter and NumPy draw a few well-known false reports from memcheck
(vectorised string compares that read past a block, ints built from
uninitialised bytes by design).  A report counts as a finding when any frame
of its stack, or of the stack that allocated the memory involved, lies in
the per-call module, the array package's module (tessarinth/_core*.so:
array/core.cpp, ufuncs.cpp, mesh_binding.cpp, the loops) or the kernel: by
function name, source file or library path.  Exit status 1 when there is one.

    python valgrind_findings.py VALGRIND_LOG
"""

import re
import sys

# NumPy's own string_ufuncs.cpp and init_string_ufuncs are not ours.
OURS = re.compile(r"tessarinth|_tessarinth_c|(?<![A-Za-z0-9])_core\.(abi3|cpython)|"
                  r"\b(core|ufuncs|mesh_binding|layouts)\.(cpp|h)|\bloops\w*\.(cpp|h)|geom_|"
                  r"bind_|kernel/|\b(exact|exact_sign|exact_filter|exact_block|formulas|"
                  r"polygon|prepared|rounded_fan|rounded_fan_block|apart|query\w*)\.(cpp|h)|\bgeom\.(cpp|h)")


def reports(text):
    """Yield each report: consecutive '==pid==' lines up to an empty one."""
    block = []
    for line in text.splitlines():
        body = re.sub(r"^==\d+==\s?", "", line)
        if body.strip():
            block.append(body)
        elif block:
            yield block
            block = []
    if block:
        yield block


def main(path):
    with open(path) as log:
        found = list(reports(log.read()))
    ours = [b for b in found if any(OURS.search(line) for line in b)]
    others = len(found) - len(ours)
    print(f"valgrind: {len(ours)} reports in the module, {others} elsewhere (ignored)")
    for block in ours:
        print("\n".join(block), end="\n\n")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
