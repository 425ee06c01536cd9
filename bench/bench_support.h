// What the micro-benchmarks share: reproducible input values.
#pragma once

#include <random>
#include <vector>

inline std::vector<float> randomValues(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& e : v) e = u(rng);
    return v;
}
