// Element-wise passes that follow a convolution (its BatchNormalization, a
// Relu, an Add), run on each block of the convolution's output while that
// block is still in cache. Each value goes through every pass in registers,
// and each pass writes a node output of its own (unless no node reads it),
// with the bits its operator would give: the same float operations per
// element, in the same order, as BatchNormalization, Relu and Add.
#pragma once

#include <cmath>
#include <initializer_list>

#include "f32_batchnorm.h"
#include "neon_elementwise.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

enum passKind { PASS_BATCHNORM, PASS_RELU, PASS_ADD };

// The longest chain of passes one convolution takes.
constexpr int maxFollowingPasses = 4;

struct followingPass {
    passKind kind;
    float* out;          // the pass's output, shaped like the convolution's; nullptr: not stored
    const float* other;  // PASS_ADD: the other operand, shaped the same
    bool otherFirst;     // PASS_ADD: other + x rather than x + other
    batchNormArgs norm;  // PASS_BATCHNORM
};

// The passes after one convolution of one image: pass 0 reads the
// convolution's output y, pass i takes pass i - 1's result.
struct convEpilogue;
typedef void passesFn(const convEpilogue& e, int m0, int m1, long p0, long width);

struct convEpilogue {
    passesFn* run;  // the kernel configuration's code for the passes
    const followingPass* passes;
    int count;  // 1 to maxFollowingPasses
    const float* y;
    long plane;  // positions per channel
    // A block's sums held apart, or nullptr: channel c of the block at p0
    // read at sums + c * sumsPlane, not at y + c * plane + p0.
    const float* sums = nullptr;
    long sumsPlane = 0;
};

// Whether the passes are these kinds, in this order.
inline bool chainIs(const convEpilogue& e, std::initializer_list<passKind> kinds) {
    if (e.count != static_cast<int>(kinds.size())) return false;
    int k = 0;
    for (passKind kind : kinds)
        if (e.passes[k++].kind != kind) return false;
    return true;
}

// One value at a time, as the operators' plain loops compute it.
struct scalarLanes {
    typedef float reg;
    static constexpr int lanes = 1;
    static float set1(float v) { return v; }
    static float load(const float* p) { return *p; }
    static void store(float* p, float v) { *p = v; }
    static float add(float a, float b) { return a + b; }
    static float relu(float x) { return x < 0.0f ? 0.0f : x; }
    static float batchNorm(float x, float mean, float scale, float root, float bias) {
        return batchNormElement(x, mean, scale, root, bias);
    }
};

#if VETRA_X86
// The same operations on 8 or 16 lanes. Relu clears exactly the lanes that
// compare below zero, so a NaN and -0 pass as they are.
struct avx2Lanes {
    typedef __m256 reg;
    static constexpr int lanes = 8;
    VETRA_AVX2_TARGET static __m256 set1(float v) { return _mm256_set1_ps(v); }
    VETRA_AVX2_TARGET static __m256 load(const float* p) { return _mm256_loadu_ps(p); }
    VETRA_AVX2_TARGET static void store(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
    VETRA_AVX2_TARGET static __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
    VETRA_AVX2_TARGET static __m256 relu(__m256 x) {
        return _mm256_andnot_ps(_mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LT_OQ), x);
    }
    VETRA_AVX2_TARGET static __m256 batchNorm(__m256 x, __m256 mean, __m256 scale, __m256 root, __m256 bias) {
        return batchNormVector(x, mean, scale, root, bias);
    }
};

struct avx512Lanes {
    typedef __m512 reg;
    static constexpr int lanes = 16;
    VETRA_AVX512_TARGET static __m512 set1(float v) { return _mm512_set1_ps(v); }
    VETRA_AVX512_TARGET static __m512 load(const float* p) { return _mm512_loadu_ps(p); }
    VETRA_AVX512_TARGET static void store(float* p, __m512 v) { _mm512_storeu_ps(p, v); }
    VETRA_AVX512_TARGET static __m512 add(__m512 a, __m512 b) { return _mm512_add_ps(a, b); }
    VETRA_AVX512_TARGET static __m512 relu(__m512 x) {
        return _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_LT_OQ), x, _mm512_setzero_ps());
    }
    VETRA_AVX512_TARGET static __m512 batchNorm(__m512 x, __m512 mean, __m512 scale, __m512 root, __m512 bias) {
        return batchNormVector(x, mean, scale, root, bias);
    }
};
#endif

// Positions [from, to) of one channel at offset at (its sums at in) through every pass,
// V::lanes at a time, with the channel's normalisation values; written once
// and stamped out for each instruction set, whose vectors only a function of
// its own target may take. The network's chains, BatchNormalization then
// Relu with or without an Add between, have loops of their own: with the
// passes known at compile time the loop carries no branch per pass, and,
// memory-bound, keeps more stores in flight.
#define VETRA_PASSES_OF_CHANNEL(NAME, TARGET, V)                                                                       \
    template <passKind KIND>                                                                                           \
    TARGET __attribute__((always_inline)) inline V::reg NAME##Pass(const followingPass& pass, V::reg v, V::reg mean,   \
                                                                   V::reg scale, V::reg root, V::reg bias, long i) {   \
        switch (KIND) {                                                                                                \
            case PASS_BATCHNORM: v = V::batchNorm(v, mean, scale, root, bias); break;                                  \
            case PASS_RELU: v = V::relu(v); break;                                                                     \
            case PASS_ADD:                                                                                             \
                v = pass.otherFirst ? V::add(V::load(pass.other + i), v) : V::add(v, V::load(pass.other + i));         \
                break;                                                                                                 \
        }                                                                                                              \
        if (pass.out) V::store(pass.out + i, v);                                                                       \
        return v;                                                                                                      \
    }                                                                                                                  \
    template <passKind... KINDS>                                                                                       \
    TARGET inline void NAME##Chain(const convEpilogue& e, const V::reg* mean, const V::reg* scale, const V::reg* root, \
                                   const V::reg* bias, const float* in, long at, long from, long to) {                 \
        for (long i = at + from; i < at + to; i += V::lanes) {                                                         \
            V::reg v = V::load(in + (i - at));                                                                         \
            int k = 0;                                                                                                 \
            ((v = NAME##Pass<KINDS>(e.passes[k], v, mean[k], scale[k], root[k], bias[k], i), ++k), ...);               \
        }                                                                                                              \
    }                                                                                                                  \
    TARGET inline void NAME(const convEpilogue& e, int c, const float* roots, const float* in, long at, long from,     \
                            long to) {                                                                                 \
        V::reg mean[maxFollowingPasses] = {}, scale[maxFollowingPasses] = {}, root[maxFollowingPasses] = {},           \
               bias[maxFollowingPasses] = {};                                                                          \
        for (int k = 0; k < e.count; ++k)                                                                              \
            if (e.passes[k].kind == PASS_BATCHNORM) {                                                                  \
                mean[k] = V::set1(e.passes[k].norm.mean[c]);                                                           \
                scale[k] = V::set1(e.passes[k].norm.scale[c]);                                                         \
                root[k] = V::set1(roots[k]);                                                                           \
                bias[k] = V::set1(e.passes[k].norm.bias[c]);                                                           \
            }                                                                                                          \
        if (chainIs(e, {PASS_BATCHNORM, PASS_RELU}))                                                                   \
            return NAME##Chain<PASS_BATCHNORM, PASS_RELU>(e, mean, scale, root, bias, in, at, from, to);               \
        if (chainIs(e, {PASS_BATCHNORM, PASS_ADD, PASS_RELU}))                                                         \
            return NAME##Chain<PASS_BATCHNORM, PASS_ADD, PASS_RELU>(e, mean, scale, root, bias, in, at, from, to);     \
        for (long i = at + from; i < at + to; i += V::lanes) {                                                         \
            V::reg v = V::load(in + (i - at));                                                                         \
            for (int k = 0; k < e.count; ++k) {                                                                        \
                const followingPass& pass = e.passes[k];                                                               \
                switch (pass.kind) {                                                                                   \
                    case PASS_BATCHNORM:                                                                               \
                        v = NAME##Pass<PASS_BATCHNORM>(pass, v, mean[k], scale[k], root[k], bias[k], i);               \
                        break;                                                                                         \
                    case PASS_RELU: v = NAME##Pass<PASS_RELU>(pass, v, mean[k], scale[k], root[k], bias[k], i); break; \
                    case PASS_ADD: v = NAME##Pass<PASS_ADD>(pass, v, mean[k], scale[k], root[k], bias[k], i); break;   \
                }                                                                                                      \
            }                                                                                                          \
        }                                                                                                              \
    }

VETRA_PASSES_OF_CHANNEL(passesOfChannel__scalar, , scalarLanes)
#if VETRA_X86
VETRA_PASSES_OF_CHANNEL(passesOfChannel__avx2, VETRA_AVX2_TARGET, avx2Lanes)
VETRA_PASSES_OF_CHANNEL(passesOfChannel__avx512, VETRA_AVX512_TARGET, avx512Lanes)
#endif
#if VETRA_NEON
VETRA_PASSES_OF_CHANNEL(passesOfChannel__neon, , neonLanes)
#endif
#undef VETRA_PASSES_OF_CHANNEL

typedef void channelPassesFn(const convEpilogue& e, int c, const float* roots, const float* in, long at, long from,
                             long to);

// Every channel of the block: its whole vectors, then the last width % lanes
// positions one by one.
template <int LANES, channelPassesFn& channel>
inline void runPasses(const convEpilogue& e, int m0, int m1, long p0, long width) {
    const long whole = width - width % LANES;
    for (int c = m0; c < m1; ++c) {
        float roots[maxFollowingPasses];
        for (int k = 0; k < e.count; ++k)
            roots[k] = e.passes[k].kind == PASS_BATCHNORM
                           ? batchNormRoot(e.passes[k].norm.epsilon, e.passes[k].norm.var[c])
                           : 0.0f;
        const long at = c * e.plane + p0;
        const float* in = e.sums ? e.sums + c * e.sumsPlane : e.y + at;
        channel(e, c, roots, in, at, 0, whole);
        if (whole < width) passesOfChannel__scalar(e, c, roots, in, at, whole, width);
    }
}

// Channels [m0, m1), positions [p0, p0 + width) of every pass.
inline void f32_passes__scalar(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPasses<1, passesOfChannel__scalar>(e, m0, m1, p0, width);
}
#if VETRA_X86
VETRA_AVX2_TARGET inline void f32_passes__avx2(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPasses<8, passesOfChannel__avx2>(e, m0, m1, p0, width);
}
VETRA_AVX512_TARGET inline void f32_passes__avx512(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPasses<16, passesOfChannel__avx512>(e, m0, m1, p0, width);
}
#endif
#if VETRA_NEON
inline void f32_passes__neon(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPasses<4, passesOfChannel__neon>(e, m0, m1, p0, width);
}
#endif

}  // namespace kernels
}  // namespace vetra
