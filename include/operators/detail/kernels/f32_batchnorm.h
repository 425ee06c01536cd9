// Inference batch normalisation over channels-first planes, vectors along a
// plane: per element ((x - mean) * scale) / sqrt(epsilon + var) + B in single
// precision, in that order; the root is taken once per channel (the same
// correctly rounded value every element would get).
#pragma once

#include <cmath>

#include "x86_target.h"

namespace vetra {
namespace kernels {

struct batchNormArgs {
    const float *scale, *bias, *mean, *var;
    float epsilon;
};

inline void f32_batchnorm__scalar(long planes, int C, long plane, const float* X, const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const float root = std::sqrt(p.epsilon + p.var[c]);
            const float m = p.mean[c], s = p.scale[c], b = p.bias[c];
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            for (long i = 0; i < plane; ++i) {
                float u = x[i] - m;
                u = u * s;
                u = u / root;
                y[i] = u + b;
            }
        }
}

#if VETRA_X86
VETRA_AVX512_TARGET inline void f32_batchnorm__avx512(long planes, int C, long plane, const float* X,
                                                      const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const __m512 root = _mm512_set1_ps(std::sqrt(p.epsilon + p.var[c]));
            const __m512 m = _mm512_set1_ps(p.mean[c]), s = _mm512_set1_ps(p.scale[c]), b = _mm512_set1_ps(p.bias[c]);
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            for (long i = 0; i < plane; i += 16) {
                const long left = plane - i;
                const __mmask16 k =
                    left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
                __m512 u = _mm512_sub_ps(_mm512_maskz_loadu_ps(k, x + i), m);
                u = _mm512_mul_ps(u, s);
                u = _mm512_div_ps(u, root);
                _mm512_mask_storeu_ps(y + i, k, _mm512_add_ps(u, b));
            }
        }
}

VETRA_AVX2_TARGET inline void f32_batchnorm__avx2(long planes, int C, long plane, const float* X,
                                                  const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const float rootValue = std::sqrt(p.epsilon + p.var[c]);
            const __m256 root = _mm256_set1_ps(rootValue);
            const __m256 m = _mm256_set1_ps(p.mean[c]), s = _mm256_set1_ps(p.scale[c]), b = _mm256_set1_ps(p.bias[c]);
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            long i = 0;
            for (; i + 8 <= plane; i += 8) {
                __m256 u = _mm256_sub_ps(_mm256_loadu_ps(x + i), m);
                u = _mm256_mul_ps(u, s);
                u = _mm256_div_ps(u, root);
                _mm256_storeu_ps(y + i, _mm256_add_ps(u, b));
            }
            for (; i < plane; ++i) {
                float u = x[i] - p.mean[c];
                u = u * p.scale[c];
                u = u / rootValue;
                y[i] = u + p.bias[c];
            }
        }
}
#endif

}  // namespace kernels
}  // namespace vetra
