// Which depthwise kernel each instruction-set level runs on each core family.
// Every kernel gives the same bits; the choice is speed only, and a level
// never runs a kernel slower than the level below it would.
//
// Every family takes its own level's kernel. The AVX-512 kernel has no masked
// load, store or addition (the old one's masks made it slower than AVX2 on
// Zen 5); its shuffles move each row's end vectors by a lane. Measured on Zen
// 4 it beats the AVX2 kernel on every layer shape of the network, and Zen 5
// and Intel's AVX-512 cores run its 512-bit arithmetic at full width, so they
// keep it too (not measured there). Edge taps as masked loads instead of
// shuffles, which Intel's cores would take at the price of a plain load, came
// out slower on Zen 4 at both levels and are not offered.
#pragma once

#include "arithmetic.h"
#include "cpu_family.h"
#include "f32_dwconv.h"
#include "isa_level.h"
#include "named_kernel.h"
#include "neon_dwconv.h"

namespace vetra {
namespace kernels {

typedef void depthwiseFn(const dwGeometry&, const float* X, const float* W, const float* B, float* Y);

// The family is part of the question even where, as now, no family answers
// differently: the configuration asks every kernel class the same way.
inline namedKernel<depthwiseFn> depthwiseKernelFor(isaLevel isa, coreFamily /* family */,
                                                   arithmetic arith = ARITH_EXACT) {
    const bool fused = arith == ARITH_FUSED;
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            return fused ? namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv_fused__avx512))
                         : namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv__avx512));
        case ISA_AVX2:
            return fused ? namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv_fused__avx2))
                         : namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv__avx2));
#endif
#if VETRA_NEON
        case ISA_NEON:
            return fused ? namedKernel<depthwiseFn>{"f32_dwconv_fused__neon", &f32_dwconv__neon<ARITH_FUSED>}
                         : namedKernel<depthwiseFn>{"f32_dwconv__neon", &f32_dwconv__neon<ARITH_EXACT>};
#endif
        default:
            return fused ? namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv_fused__scalar))
                         : namedKernel<depthwiseFn>(VETRA_NAMED_KERNEL(f32_dwconv__scalar));
    }
}

}  // namespace kernels
}  // namespace vetra
