// One core's peak for what the convolution kernels do per term: a
// multiplication, then a separate addition into an accumulator. Twelve
// independent chains hide the latencies; the widest vectors of the active
// kernel level are used. Prints "peak_gflops G WIDTH".
#include <immintrin.h>

#include <chrono>
#include <cstdio>

#include "operators/detail/kernels/kernel_config.h"

namespace {

constexpr int chains = 12;
constexpr long steps = 20000000;

typedef std::chrono::steady_clock clock_type;

double rate(clock_type::time_point start, int lanes) {
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    return 2.0 * chains * lanes * steps / seconds / 1e9;
}

// One body for every width. Each chain has a weight of its own, so that no
// product is shared, and the asm keeps every product inside the loop.
#define CHAINS_LOOP(V, SET, MUL, ADD, LANES)                                                          \
    V acc[chains], w[chains], x = SET(1.001f);                                                        \
    for (int i = 0; i < chains; ++i) acc[i] = SET(1.0f), w[i] = SET(0.999f - 0.001f * i);             \
    const clock_type::time_point start = clock_type::now();                                           \
    for (long s = 0; s < steps; ++s) {                                                                \
        _Pragma("GCC unroll 12") for (int i = 0; i < chains; ++i) acc[i] = ADD(acc[i], MUL(w[i], x)); \
        __asm__ volatile("" : "+v"(x));                                                               \
    }                                                                                                 \
    volatile float sink = 0;                                                                          \
    for (V & a : acc) sink = sink + reinterpret_cast<float*>(&a)[0];                                  \
    return rate(start, LANES);

VETRA_AVX512_TARGET double peak512(){
    CHAINS_LOOP(__m512, _mm512_set1_ps, _mm512_mul_ps, _mm512_add_ps, 16)} VETRA_AVX2_TARGET double peak256() {
    CHAINS_LOOP(__m256, _mm256_set1_ps, _mm256_mul_ps, _mm256_add_ps, 8)
}
double peak128() { CHAINS_LOOP(__m128, _mm_set1_ps, _mm_mul_ps, _mm_add_ps, 4) }

}  // namespace

int main() {
    using namespace vetra::kernels;
    double best = 0;
    int width = 128;
    // The best of three: a neighbour's burst on a shared machine only lowers a figure.
    for (int r = 0; r < 3; ++r) {
        const double g = activeIsa() == ISA_AVX512 ? peak512() : activeIsa() == ISA_AVX2 ? peak256() : peak128();
        if (g > best) best = g;
    }
    width = activeIsa() == ISA_AVX512 ? 512 : activeIsa() == ISA_AVX2 ? 256 : 128;
    std::printf("peak_gflops %.1f %d\n", best, width);
    std::printf("kernels %s %s\n", isaName(activeIsa()), familyName(activeKernels().family));
    return 0;
}
