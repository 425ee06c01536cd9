// What the micro-benchmarks share: reproducible input values, the levels
// worth measuring.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "operators/detail/kernels/isa_level.h"

inline std::vector<float> randomValues(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& e : v) e = u(rng);
    return v;
}

// The instruction-set levels this processor runs, the portable one first:
// the benchmarks register no other, and the first call says once, on
// standard error, which of this build's levels they leave out.
inline const std::vector<vetra::kernels::isaLevel>& benchLevels() {
    static const std::vector<vetra::kernels::isaLevel> levels = [] {
        using namespace vetra::kernels;
        std::string lacking;
        for (isaLevel l : {ISA_AVX2, ISA_AVX512, ISA_NEON})
            if (isaBuilt(l) && !isaSupported(l)) lacking += std::string(lacking.empty() ? "" : " and ") + isaName(l);
        if (!lacking.empty()) std::fprintf(stderr, "Left out: %s, which this processor lacks.\n", lacking.c_str());
        return supportedIsas();
    }();
    return levels;
}
