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

// The formula, written once for the operator's plain loop, the kernels and
// the passes behind a convolution. The root of a channel, in single
// precision whatever the parameters' type:
template <class P>
inline float batchNormRoot(float epsilon, P var) {
    const float t = epsilon + var;
    return std::sqrt(t);
}

// One element, rounded to single precision after each of the first three
// operations; the sum is in the wider of float and P.
template <class X, class P>
inline auto batchNormElement(X x, P mean, P scale, float root, P bias) {
    float u = x - mean;
    u = u * scale;
    u = u / root;
    return u + bias;
}

#if VETRA_X86
VETRA_AVX2_TARGET inline __m256 batchNormVector(__m256 x, __m256 mean, __m256 scale, __m256 root, __m256 bias) {
    return _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(_mm256_sub_ps(x, mean), scale), root), bias);
}
VETRA_AVX512_TARGET inline __m512 batchNormVector(__m512 x, __m512 mean, __m512 scale, __m512 root, __m512 bias) {
    return _mm512_add_ps(_mm512_div_ps(_mm512_mul_ps(_mm512_sub_ps(x, mean), scale), root), bias);
}
#endif

inline void f32_batchnorm__scalar(long planes, int C, long plane, const float* X, const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const float root = batchNormRoot(p.epsilon, p.var[c]);
            const float m = p.mean[c], s = p.scale[c], b = p.bias[c];
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            for (long i = 0; i < plane; ++i) y[i] = batchNormElement(x[i], m, s, root, b);
        }
}

#if VETRA_X86
VETRA_AVX512_TARGET inline void f32_batchnorm__avx512(long planes, int C, long plane, const float* X,
                                                      const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const __m512 root = _mm512_set1_ps(batchNormRoot(p.epsilon, p.var[c]));
            const __m512 m = _mm512_set1_ps(p.mean[c]), s = _mm512_set1_ps(p.scale[c]), b = _mm512_set1_ps(p.bias[c]);
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            for (long i = 0; i < plane; i += 16) {
                const long left = plane - i;
                const __mmask16 k =
                    left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
                _mm512_mask_storeu_ps(y + i, k, batchNormVector(_mm512_maskz_loadu_ps(k, x + i), m, s, root, b));
            }
        }
}

VETRA_AVX2_TARGET inline void f32_batchnorm__avx2(long planes, int C, long plane, const float* X,
                                                  const batchNormArgs& p, float* Y) {
    for (long n = 0; n < planes / C; ++n)
        for (int c = 0; c < C; ++c) {
            const float rootValue = batchNormRoot(p.epsilon, p.var[c]);
            const __m256 root = _mm256_set1_ps(rootValue);
            const __m256 m = _mm256_set1_ps(p.mean[c]), s = _mm256_set1_ps(p.scale[c]), b = _mm256_set1_ps(p.bias[c]);
            const float* x = X + (n * C + c) * plane;
            float* y = Y + (n * C + c) * plane;
            long i = 0;
            for (; i + 8 <= plane; i += 8)
                _mm256_storeu_ps(y + i, batchNormVector(_mm256_loadu_ps(x + i), m, s, root, b));
            for (; i < plane; ++i) y[i] = batchNormElement(x[i], p.mean[c], p.scale[c], rootValue, p.bias[c]);
        }
}
#endif

}  // namespace kernels
}  // namespace vetra
