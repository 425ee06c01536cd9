// The processor's core family, from cpuid: what the kernel configuration
// keys its tile sizes and kernel choices on besides the instruction-set
// level. Families differ in datapath width (Zen 4 splits each 512-bit
// operation into two 256-bit halves, Zen 5 and Intel's server cores do not)
// and in which instructions are slow (masked loads and stores on AMD).
#pragma once

#include <cstring>

#include "x86_target.h"

namespace vetra {
namespace kernels {

enum coreFamily : int {
    FAMILY_GENERIC = 0,       // not x86, or a vendor we do not know
    FAMILY_INTEL_AVX2 = 1,    // Haswell to Alder Lake client cores
    FAMILY_INTEL_AVX512 = 2,  // Skylake-X, Ice Lake, Sapphire Rapids and later
    FAMILY_ZEN_AVX2 = 3,      // Zen 1 to Zen 3
    FAMILY_ZEN4 = 4,          // AVX-512 on 256-bit datapaths
    FAMILY_ZEN5 = 5,          // full-width AVX-512
    FAMILY_COUNT              // not a family: how many there are
};
constexpr int coreFamilyCount = FAMILY_COUNT;

inline const char* familyName(coreFamily family) {
    switch (family) {
        case FAMILY_INTEL_AVX2: return "intel-avx2";
        case FAMILY_INTEL_AVX512: return "intel-avx512";
        case FAMILY_ZEN_AVX2: return "zen-avx2";
        case FAMILY_ZEN4: return "zen4";
        case FAMILY_ZEN5: return "zen5";
        default: return "generic";
    }
}

inline coreFamily detectCoreFamily() {
#if VETRA_X86
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return FAMILY_GENERIC;
    char vendor[13];
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    vendor[12] = '\0';
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return FAMILY_GENERIC;
    const unsigned base = (eax >> 8) & 0xF, family = base == 0xF ? base + ((eax >> 20) & 0xFF) : base;
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f");
    if (std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0) {
        if (family >= 0x1A) return FAMILY_ZEN5;
        return avx512 ? FAMILY_ZEN4 : FAMILY_ZEN_AVX2;
    }
    if (std::strcmp(vendor, "GenuineIntel") == 0) return avx512 ? FAMILY_INTEL_AVX512 : FAMILY_INTEL_AVX2;
#endif
    return FAMILY_GENERIC;
}

}  // namespace kernels
}  // namespace vetra
