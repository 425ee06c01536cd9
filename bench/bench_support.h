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

// The highest instruction-set level this processor runs: the benchmarks
// register none above it, and the first call says once, on standard error,
// which they leave out.
inline vetra::kernels::isaLevel highestLevel() {
    static const vetra::kernels::isaLevel highest = [] {
        using namespace vetra::kernels;
        const isaLevel best = supportedIsa();
        std::string lacking;
        for (isaLevel l : {ISA_AVX2, ISA_AVX512})
            if (l > best) lacking += std::string(lacking.empty() ? "" : " and ") + isaName(l);
        if (!lacking.empty()) std::fprintf(stderr, "Left out: %s, which this processor lacks.\n", lacking.c_str());
        return best;
    }();
    return highest;
}
