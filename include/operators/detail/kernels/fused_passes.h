// Element-wise passes that follow a convolution (its BatchNormalization, a
// Relu, an Add), run on each block of the convolution's output while that
// block is still in cache. Every pass still writes a node output of its own,
// with the bits its operator would give: the same float operations per
// element, in the same order, as BatchNormalization, Relu and Add.
#pragma once

#include <cmath>

#include "f32_batchnorm.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

enum passKind { PASS_BATCHNORM, PASS_RELU, PASS_ADD };

struct followingPass {
    passKind kind;
    float* out;          // the pass's output, shaped like the convolution's
    const float* other;  // PASS_ADD: the other operand, shaped the same
    bool otherFirst;     // PASS_ADD: other + x rather than x + other
    batchNormArgs norm;  // PASS_BATCHNORM
};

// The passes after one convolution of one image: pass 0 reads the
// convolution's output y, pass i reads pass i - 1's output.
struct convEpilogue;
typedef void passesFn(const convEpilogue& e, int m0, int m1, long p0, long width);

struct convEpilogue {
    passesFn* run;  // the kernel configuration's code for the passes
    const followingPass* passes;
    int count;
    const float* y;
    long plane;  // positions per channel
};

// Written once; the wrappers below compile it for each instruction set.
__attribute__((always_inline)) inline void runPassesBody(const convEpilogue& e, int m0, int m1, long p0, long width) {
    for (int c = m0; c < m1; ++c) {
        const long at = c * e.plane + p0;
        const float* in = e.y + at;
        for (int k = 0; k < e.count; ++k) {
            const followingPass& pass = e.passes[k];
            float* out = pass.out + at;
            switch (pass.kind) {
                case PASS_BATCHNORM: {
                    const float root = batchNormRoot(pass.norm.epsilon, pass.norm.var[c]);
                    const float m = pass.norm.mean[c], s = pass.norm.scale[c], b = pass.norm.bias[c];
                    for (long i = 0; i < width; ++i) out[i] = batchNormElement(in[i], m, s, root, b);
                    break;
                }
                case PASS_RELU:
                    for (long i = 0; i < width; ++i) out[i] = in[i] < 0.0f ? 0.0f : in[i];
                    break;
                case PASS_ADD: {
                    const float* other = pass.other + at;
                    if (pass.otherFirst)
                        for (long i = 0; i < width; ++i) out[i] = other[i] + in[i];
                    else
                        for (long i = 0; i < width; ++i) out[i] = in[i] + other[i];
                    break;
                }
            }
            in = out;
        }
    }
}

// Channels [m0, m1), positions [p0, p0 + width) of every pass.
inline void f32_passes__scalar(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPassesBody(e, m0, m1, p0, width);
}
#if VETRA_X86
VETRA_AVX2_TARGET inline void f32_passes__avx2(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPassesBody(e, m0, m1, p0, width);
}
VETRA_AVX512_TARGET inline void f32_passes__avx512(const convEpilogue& e, int m0, int m1, long p0, long width) {
    runPassesBody(e, m0, m1, p0, width);
}
#endif

}  // namespace kernels
}  // namespace vetra
