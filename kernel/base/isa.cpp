#include "base/isa.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// GEOM_WIDER_ISAS: the build compiles the AVX2 and AVX-512 copies of the
// vector code (CMakeLists.txt: x86-64 with GCC or Clang).
#if defined(GEOM_WIDER_ISAS) && (defined(__x86_64__) || defined(_M_X64)) && \
    (defined(__GNUC__) || defined(__clang__))
#define GEOM_DETECT_X86 1
#include <cpuid.h>
#else
#define GEOM_DETECT_X86 0
#endif

namespace {

constexpr const char *kNames[kGeomIsaCount] = {"baseline", "avx2", "avx512"};

#if GEOM_DETECT_X86
bool cpu_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// Whether the CPU has AVX-512 F, DQ, BW and VL (and AVX2) and the system
// saves their registers across context switches: CPUID says what the CPU
// has, XGETBV (allowed once CPUID reports OSXSAVE) which register state the
// system enabled in XCR0: SSE and AVX (bits 1, 2), the opmask registers,
// the upper halves of ZMM0-15 and ZMM16-31 (bits 5, 6, 7).
bool cpu_has_avx512() noexcept {
    constexpr unsigned kOsxsave = 1u << 27;                // CPUID.1:ECX
    constexpr unsigned kXcr0Avx512 = 0x2u | 0x4u | 0xe0u;  // XCR0 bits 1, 2, 5-7
    constexpr unsigned kAvx2 = 1u << 5, kAvx512f = 1u << 16, kAvx512dq = 1u << 17,
                       kAvx512bw = 1u << 30, kAvx512vl = 1u << 31;  // CPUID.(7,0):EBX
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & kOsxsave) == 0) {
        return false;
    }
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & kXcr0Avx512) != kXcr0Avx512) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) {
        return false;
    }
    constexpr unsigned need = kAvx2 | kAvx512f | kAvx512dq | kAvx512bw | kAvx512vl;
    return (b & need) == need;
}
#endif

// Bit i for each available set i, computed once.
int detect() noexcept {
    int sets = 1 << kGeomIsaBaseline;
#if GEOM_DETECT_X86
    if (cpu_has_avx2()) {
        sets |= 1 << kGeomIsaAvx2;
    }
    if (cpu_has_avx512()) {
        sets |= 1 << kGeomIsaAvx512;
    }
#endif
    return sets;
}

int available_sets() noexcept {
    static const int sets = detect();
    return sets;
}

// The TESSARINTH_ISA override, else the widest available set.
int initial_choice() noexcept {
    const char *forced = std::getenv("TESSARINTH_ISA");
    if (forced != nullptr && forced[0] != '\0') {
        const int isa = geom_isa_named(forced);
        if (geom_isa_available(isa)) {
            return isa;
        }
    }
    int widest = kGeomIsaBaseline;
    for (int isa = 0; isa < kGeomIsaCount; ++isa) {
        widest = geom_isa_available(isa) ? isa : widest;
    }
    return widest;
}

std::atomic<int> current{-1};  // -1: not chosen yet

}  // namespace

const char *geom_isa_name(int isa) noexcept {
    return isa >= 0 && isa < kGeomIsaCount ? kNames[isa] : nullptr;
}

int geom_isa_named(const char *name) noexcept {
    for (int isa = 0; isa < kGeomIsaCount; ++isa) {
        if (std::strcmp(name, kNames[isa]) == 0) {
            return isa;
        }
    }
    return -1;
}

bool geom_isa_available(int isa) noexcept {
    return isa >= 0 && isa < kGeomIsaCount && (available_sets() >> isa & 1) != 0;
}

int geom_isa_current() noexcept {
    int isa = current.load(std::memory_order_relaxed);
    if (isa < 0) {
        // Every thread that gets here computes the same choice; the first
        // store wins, and a set chosen by geom_isa_use meanwhile stays.
        int unset = -1;
        current.compare_exchange_strong(unset, initial_choice(), std::memory_order_relaxed);
        isa = current.load(std::memory_order_relaxed);
    }
    return isa;
}

int geom_isa_use(int isa) noexcept {
    if (!geom_isa_available(isa)) {
        return -1;
    }
    geom_isa_current();  // the first choice made, so that it is what is returned
    return current.exchange(isa, std::memory_order_relaxed);
}
