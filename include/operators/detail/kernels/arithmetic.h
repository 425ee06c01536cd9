// How Conv and MatMul form their product-sums: "exact", a multiplication
// rounded and then an addition rounded (the default), or "fused", one fused
// multiply-add per term, rounded once, in the same order. Programs choose
// one (brelo from BRELO_ARITHMETIC); every level and thread count gives the
// same bits within an arithmetic.
#pragma once

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "neon_target.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

enum arithmetic { ARITH_EXACT = 0, ARITH_FUSED = 1 };

inline const char* arithmeticName(arithmetic a) { return a == ARITH_FUSED ? "fused" : "exact"; }

// The arithmetic a name stands for; false for a name that is none of them.
inline bool arithmeticFromName(const char* text, arithmetic& a) {
    for (arithmetic each : {ARITH_EXACT, ARITH_FUSED})
        if (std::strcmp(text, arithmeticName(each)) == 0) {
            a = each;
            return true;
        }
    return false;
}

// Whether the processor has fused multiply-add instructions; without them
// the fused arithmetic runs the scalar kernels, whose std::fma is exact in
// software too. Every 64-bit Arm processor has them.
inline bool fmaSupported() {
#if VETRA_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
#elif VETRA_NEON
    return true;
#else
    return false;
#endif
}

// One term of a product-sum: sum + w * x with the multiplication rounded,
// or fma(w, x, sum).
template <arithmetic A>
inline float addProduct(float sum, float w, float x) {
    if constexpr (A == ARITH_FUSED)
        return std::fma(w, x, sum);
    else
        return sum + w * x;
}

}  // namespace kernels
}  // namespace vetra
