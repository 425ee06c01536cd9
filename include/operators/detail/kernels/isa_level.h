// Instruction-set level of the fast kernels: the best the processor offers,
// unless the program chooses a lower one (kernel_config.h, processorTable).
// Every level computes identical bits; the choice is speed only.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "neon_target.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

enum isaLevel { ISA_SCALAR = 0, ISA_AVX2 = 1, ISA_AVX512 = 2, ISA_NEON = 3 };

// The levels form one ladder per architecture: x86's avx512 above avx2, Arm's
// neon, each above the portable level, which runs everywhere.
inline isaLevel isaBelow(isaLevel level) { return level == ISA_AVX512 ? ISA_AVX2 : ISA_SCALAR; }

// Whether this build has the level's kernels: x86's on x86, neon on 64-bit Arm.
constexpr bool isaBuilt(isaLevel level) {
    return level == ISA_SCALAR || (level == ISA_NEON ? VETRA_NEON == 1 : VETRA_X86 == 1);
}

// Whether this build has the level's kernels and the processor runs them.
inline bool isaSupported(isaLevel level) {
    switch (level) {
        case ISA_SCALAR: return true;
#if VETRA_X86
        case ISA_AVX2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
        case ISA_AVX512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
#if VETRA_NEON
        case ISA_NEON: return true;
#endif
        default: return false;
    }
}

// The levels the processor runs, the portable one first and its best last.
inline std::vector<isaLevel> supportedIsas() {
    std::vector<isaLevel> levels;
    for (isaLevel l : {ISA_SCALAR, ISA_AVX2, ISA_AVX512, ISA_NEON})
        if (isaSupported(l)) levels.push_back(l);
    return levels;
}

inline isaLevel supportedIsa() {
    for (isaLevel l : {ISA_AVX512, ISA_AVX2, ISA_NEON})
        if (isaSupported(l)) return l;
    return ISA_SCALAR;
}

// What asking for a level gives: that level where the processor has it, else
// the best below it on its own ladder, so that a name never stands for
// another architecture's kernels.
inline isaLevel supportedIsaUpTo(isaLevel asked) {
    isaLevel level = asked;
    while (level != ISA_SCALAR && !isaSupported(level)) level = isaBelow(level);
    return level;
}

// Whether code of level used runs wherever level runs: it is that level or
// one below it on the same ladder.
inline bool isaWithin(isaLevel used, isaLevel level) {
    for (isaLevel l = level;; l = isaBelow(l)) {
        if (l == used) return true;
        if (l == ISA_SCALAR) return false;
    }
}

inline const char* isaName(isaLevel level) {
    switch (level) {
        case ISA_AVX512: return "avx512";
        case ISA_AVX2: return "avx2";
        case ISA_NEON: return "neon";
        default: return "scalar";
    }
}

// The level a name stands for; false for a name that is none of them.
inline bool isaFromName(const char* text, isaLevel& level) {
    for (isaLevel l : {ISA_SCALAR, ISA_AVX2, ISA_AVX512, ISA_NEON})
        if (std::strcmp(text, isaName(l)) == 0) {
            level = l;
            return true;
        }
    return false;
}

}  // namespace kernels
}  // namespace vetra
