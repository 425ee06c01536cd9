// The neon level's element-wise code: inference batch normalisation
// (f32_batchnorm.h) four lanes at a time, and the lanes the passes behind a
// convolution run on (fused_passes.h). The same float operations per element,
// in the same order, as the plain loops.
#pragma once

#include "f32_batchnorm.h"
#include "neon_target.h"

#if VETRA_NEON
namespace vetra {
namespace kernels {

inline float32x4_t batchNormVector__neon(float32x4_t x, float32x4_t mean, float32x4_t scale, float32x4_t root,
                                         float32x4_t bias) {
    return vaddq_f32(vdivq_f32(vmulq_f32(vsubq_f32(x, mean), scale), root), bias);
}

inline void f32_batchnorm__neon(long planes, int C, long plane, const float* X, const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const float rootValue = batchNormRoot(p.epsilon, p.var[c]);
            const float32x4_t root = vdupq_n_f32(rootValue);
            const float32x4_t m = vdupq_n_f32(p.mean[c]), s = vdupq_n_f32(p.scale[c]), b = vdupq_n_f32(p.bias[c]);
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            long i = 0;
            for (; i + 4 <= plane; i += 4) vst1q_f32(y + i, batchNormVector__neon(vld1q_f32(x + i), m, s, root, b));
            for (; i < plane; ++i) y[i] = batchNormElement(x[i], p.mean[c], p.scale[c], rootValue, p.bias[c]);
        }
}

// Relu clears exactly the lanes that compare below zero, so a NaN and -0
// pass as they are.
struct neonLanes {
    typedef float32x4_t reg;
    static constexpr int lanes = 4;
    static float32x4_t set1(float v) { return vdupq_n_f32(v); }
    static float32x4_t load(const float* p) { return vld1q_f32(p); }
    static void store(float* p, float32x4_t v) { vst1q_f32(p, v); }
    static float32x4_t add(float32x4_t a, float32x4_t b) { return vaddq_f32(a, b); }
    static float32x4_t relu(float32x4_t x) {
        const uint32x4_t negative = vcltq_f32(x, vdupq_n_f32(0.0f));
        return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(x), negative));
    }
    static float32x4_t batchNorm(float32x4_t x, float32x4_t mean, float32x4_t scale, float32x4_t root,
                                 float32x4_t bias) {
        return batchNormVector__neon(x, mean, scale, root, bias);
    }
};

}  // namespace kernels
}  // namespace vetra
#endif
