// Instruction-set level of the fast kernels: the best the processor offers,
// unless the program chooses a lower one (kernel_config.h, processorTable).
// Every level computes identical bits; the choice is speed only.
#pragma once

#include <cstring>
#include <initializer_list>

#include "x86_target.h"

namespace vetra {
namespace kernels {

enum isaLevel { ISA_SCALAR = 0, ISA_AVX2 = 1, ISA_AVX512 = 2 };

inline isaLevel supportedIsa() {
#if VETRA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return ISA_AVX512;
    if (__builtin_cpu_supports("avx2")) return ISA_AVX2;
#endif
    return ISA_SCALAR;
}

inline const char* isaName(isaLevel level) {
    switch (level) {
        case ISA_AVX512: return "avx512";
        case ISA_AVX2: return "avx2";
        default: return "scalar";
    }
}

// The level a name stands for; false for a name that is none of them.
inline bool isaFromName(const char* text, isaLevel& level) {
    for (isaLevel l : {ISA_SCALAR, ISA_AVX2, ISA_AVX512})
        if (std::strcmp(text, isaName(l)) == 0) {
            level = l;
            return true;
        }
    return false;
}

}  // namespace kernels
}  // namespace vetra
