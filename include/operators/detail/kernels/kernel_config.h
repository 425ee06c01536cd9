// A kernel table: for each case the operators have a fast kernel for, which
// kernel runs, under which name, with which tile and block sizes. Made from
// the instruction-set level, the core family and the arithmetic, or with
// every entry empty so that every operator runs its plain loops; a table
// never changes once made. A run context holds one (run_context.h), and
// operators ask it and nothing else. An empty entry means: run the plain
// loops.
#pragma once

#include "arithmetic.h"
#include "cpu_family.h"
#include "depthwise_choices.h"
#include "f32_batchnorm.h"
#include "f32_conv1x1.h"
#include "f32_conv_valid.h"
#include "f32_dwconv.h"
#include "f32_maxpool.h"
#include "f32_term_tile.h"
#include "f32_transpose_channels_first.h"
#include "fused_passes.h"
#include "isa_level.h"
#include "neon_elementwise.h"
#include "neon_maxpool.h"
#include "neon_target.h"
#include "neon_transpose.h"
#include "term_tile_choices.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

// Convolutions written as sums of terms share the tile code; what differs
// per case and processor is the tile set.
struct tiledKernel {
    const char* name;
    const termTileSet* tiles;
};

typedef void maxPoolFn(const poolGeometry&, const float* X, float* Y);
typedef void batchNormFn(long planes, int C, long plane, const float* X, const batchNormArgs& p, float* Y);
typedef void transposeFn(long N, long HW, long C, const float* X, float* Y, long begin, long end);

struct kernelConfig {
    bool fast;  // false: every entry empty, the plain loops everywhere
    isaLevel isa;
    coreFamily family;
    arithmetic arith;              // of the Conv and MatMul product-sums, the plain loops' too
    tiledKernel pointwise;         // 1 x 1, stride 1
    tiledKernel pointwiseStrided;  // 1 x 1, stride above 1
    tiledKernel validConv;         // full convolution without padding or dilation
    namedKernel<depthwiseFn> depthwise;
    namedKernel<maxPoolFn> maxPool;
    namedKernel<batchNormFn> batchNorm;
    namedKernel<transposeFn> transposeChannelsFirst;
    namedKernel<passesFn> passes;  // the element-wise passes fused behind a convolution
};

// A product-sum kernel's name: its driver's, then the arithmetic and the
// level of the tiles it runs.
struct sumKernelNames {
    const char* byLevel[2][4];  // by arithmetic, then level
    const char* at(arithmetic arith, isaLevel isa) const { return byLevel[arith][isa]; }
};

// The names spelled from the driver's own, which must exist under it, so
// that name and driver cannot part.
#define VETRA_SUM_KERNEL_NAMES(driver)                                                  \
    (static_cast<void>(&driver<>),                                                      \
     ::vetra::kernels::sumKernelNames{                                                  \
         {{#driver "__scalar", #driver "__avx2", #driver "__avx512", #driver "__neon"}, \
          {#driver "_fused__scalar", #driver "_fused__avx2", #driver "_fused__avx512", #driver "_fused__neon"}}})

// The one function that makes a table. Every level's kernels give the same
// bits, so a family may take a lower level's kernel where that one is faster
// on it. With fast false every entry is empty: the plain loops, the oracle
// the kernels are held to.
inline kernelConfig kernelTable(isaLevel isa, coreFamily family, arithmetic arith = ARITH_EXACT, bool fast = true) {
    kernelConfig k{};
    k.fast = fast;
    k.isa = isa;
    k.family = family;
    k.arith = arith;
    if (!fast) return k;
    k.transposeChannelsFirst = VETRA_NAMED_KERNEL(f32_transposeChannelsFirst);
    // Without the instructions, fused sums run the scalar kernels' std::fma;
    // a level this build has no kernels for names none.
    const isaLevel sums = (arith == ARITH_FUSED && !fmaSupported()) || !isaBuilt(isa) ? ISA_SCALAR : isa;
    k.depthwise = depthwiseKernelFor(sums, family, arith);
    k.pointwise = {VETRA_SUM_KERNEL_NAMES(f32_conv1x1).at(arith, sums), &pointwiseTiles(sums, family, arith)};
    k.pointwiseStrided = {VETRA_SUM_KERNEL_NAMES(f32_conv1x1s).at(arith, sums), &pointwiseTiles(sums, family, arith)};
    k.validConv = {VETRA_SUM_KERNEL_NAMES(f32_convValid).at(arith, sums), &validConvTiles(sums, family, arith)};
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
            if (family == FAMILY_ZEN5)
                k.maxPool = VETRA_NAMED_KERNEL(f32_maxpoolPairs__avx512);
            else
                k.maxPool = VETRA_NAMED_KERNEL(f32_maxpool__avx512);
            k.batchNorm = VETRA_NAMED_KERNEL(f32_batchnorm__avx512);
            k.passes = VETRA_NAMED_KERNEL(f32_passes__avx512);
            break;
        case ISA_AVX2:
            if (family == FAMILY_ZEN_AVX2)
                k.maxPool = VETRA_NAMED_KERNEL(f32_maxpoolUnmasked__avx2);
            else
                k.maxPool = VETRA_NAMED_KERNEL(f32_maxpool__avx2);
            k.batchNorm = VETRA_NAMED_KERNEL(f32_batchnorm__avx2);
            k.passes = VETRA_NAMED_KERNEL(f32_passes__avx2);
            break;
#endif
#if VETRA_NEON
        case ISA_NEON:
            k.maxPool = VETRA_NAMED_KERNEL(f32_maxpool__neon);
            k.batchNorm = VETRA_NAMED_KERNEL(f32_batchnorm__neon);
            k.passes = VETRA_NAMED_KERNEL(f32_passes__neon);
            k.transposeChannelsFirst = VETRA_NAMED_KERNEL(f32_transposeChannelsFirst__neon);
            break;
#endif
        default:
            k.maxPool = VETRA_NAMED_KERNEL(f32_maxpool__scalar);
            k.batchNorm = VETRA_NAMED_KERNEL(f32_batchnorm__scalar);
            k.passes = VETRA_NAMED_KERNEL(f32_passes__scalar);
            break;
    }
    return k;
}

// The table a program or classifier asks for: level isa, lowered to what the
// processor has, on this processor's family.
inline kernelConfig processorTable(isaLevel isa, arithmetic arith, bool fast) {
    return kernelTable(supportedIsaUpTo(isa), detectCoreFamily(), arith, fast);
}

// The processor's best table in the exact arithmetic, made once; what an
// operator that is handed no other runs with.
inline const kernelConfig& processorKernels() {
    static const kernelConfig best = processorTable(supportedIsa(), ARITH_EXACT, true);
    return best;
}

}  // namespace kernels
}  // namespace vetra
