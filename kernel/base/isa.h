// The instruction set the kernel's vector code runs: the one place that
// detects what the CPU and the system support, names the sets, reads the
// TESSARINTH_ISA override and holds the current choice.  The array loops and
// the mesh's queries are compiled once per set and handed this choice; they
// keep none of their own.
//
// Every set gives the same results, to the bit: each copy of the code is the
// same source, every operation a correctly rounded IEEE 754 operation
// without fused multiply-adds (-ffp-contract=off, -mno-fma).  A wider set
// only runs more points at a time.
#ifndef TESSARINTH_KERNEL_BASE_ISA_H
#define TESSARINTH_KERNEL_BASE_ISA_H

// The sets, narrowest first.  A consumer built for fewer sets runs the
// widest of its own that is not wider than the choice (the mesh has no
// AVX-512 queries: it runs AVX2's under avx512).
enum GeomIsa : int {
    kGeomIsaBaseline = 0,  // the build's own: SSE2 on x86-64, and every other architecture
    kGeomIsaAvx2 = 1,      // x86-64 with AVX2
    kGeomIsaAvx512 = 2,    // x86-64 with AVX-512 F, DQ, BW and VL
};
constexpr int kGeomIsaCount = 3;

// "baseline", "avx2", "avx512"; null for a number outside [0, kGeomIsaCount).
const char *geom_isa_name(int isa) noexcept;

// The set of that name, or -1.
int geom_isa_named(const char *name) noexcept;

// Whether this build has code for the set and this CPU and system run it.
bool geom_isa_available(int isa) noexcept;

// The set in use.  Chosen on first use: the one TESSARINTH_ISA names in the
// environment if it is available, else (unset, empty, unknown, or not
// runnable here) the widest available.
int geom_isa_current() noexcept;

// Uses the set from now on, for every caller and thread, and returns the
// set used before; -1 (and nothing changed) if it is not available.  For
// tests and benchmarks: a call already running finishes on its set.
int geom_isa_use(int isa) noexcept;

#endif  // TESSARINTH_KERNEL_BASE_ISA_H
