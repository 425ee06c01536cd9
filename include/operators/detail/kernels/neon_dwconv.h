// The neon level's depthwise kernel: the generic body (f32_dwconv.h) on
// NEON's own 128-bit vector type, whose fused multiply-add is fmla. Blocks
// of 4 rows of one vector and 2 of two, as on x86: taller ones (8 and 4, 6
// and 3) would fit 32 registers on paper, but the compiler's code for them
// spills in the inner loops.
#pragma once

#include "arithmetic.h"
#include "f32_dwconv.h"
#include "neon_target.h"

#if VETRA_NEON
namespace vetra {
namespace kernels {

template <arithmetic A>
struct dwLevel__neon {
    typedef float32x4_t vec;
    static constexpr arithmetic arith = A;
    static constexpr int rows1 = 4, rows2 = 2;
    VETRA_DW_CHANNEL_LOOPS()
    static void narrower(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
        dwSkippingTaps<A>(g, X, W, B, Y);
    }
};

template <arithmetic A = ARITH_EXACT>
inline void f32_dwconv__neon(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
    dwConvolve<dwLevel__neon<A>>(g, X, W, B, Y);
}

}  // namespace kernels
}  // namespace vetra
#endif
