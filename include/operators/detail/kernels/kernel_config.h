// The one kernel configuration: for each case the operators have a fast
// kernel for, which kernel runs, under which name, with which tile and block
// sizes. Filled once at start from the instruction-set level (cpuid) and the
// core family, with the exact arithmetic; a program may lower the level,
// choose the fused arithmetic, or leave every entry empty so that every
// operator runs its plain loops, with chooseKernels. Operators ask this
// table and nothing else. An empty entry means: run the plain loops.
#pragma once

#include "arithmetic.h"
#include "cpu_family.h"
#include "depthwise_choices.h"
#include "f32_batchnorm.h"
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

// The product-sum kernels' names by arithmetic and level.
struct sumKernelNames {
    const char *pointwise, *pointwiseStrided, *validConv;
};
inline sumKernelNames sumKernelNamesFor(isaLevel isa, arithmetic arith) {
    static const sumKernelNames names[2][4] = {
        {{"f32_conv1x1__scalar", "f32_conv1x1s__scalar", "f32_convValid__scalar"},
         {"f32_conv1x1__avx2", "f32_conv1x1s__avx2", "f32_convValid__avx2"},
         {"f32_conv1x1__avx512", "f32_conv1x1s__avx512", "f32_convValid__avx512"},
         {"f32_conv1x1__neon", "f32_conv1x1s__neon", "f32_convValid__neon"}},
        {{"f32_conv1x1_fused__scalar", "f32_conv1x1s_fused__scalar", "f32_convValid_fused__scalar"},
         {"f32_conv1x1_fused__avx2", "f32_conv1x1s_fused__avx2", "f32_convValid_fused__avx2"},
         {"f32_conv1x1_fused__avx512", "f32_conv1x1s_fused__avx512", "f32_convValid_fused__avx512"},
         {"f32_conv1x1_fused__neon", "f32_conv1x1s_fused__neon", "f32_convValid_fused__neon"}}};
    return names[arith][isa];
}

// The table. Every level's kernels give the same bits, so a family may take
// a lower level's kernel where that one is faster on it.
inline kernelConfig kernelConfigFor(isaLevel isa, coreFamily family, arithmetic arith = ARITH_EXACT) {
    kernelConfig k{};
    k.fast = true;
    k.isa = isa;
    k.family = family;
    k.arith = arith;
    k.transposeChannelsFirst = VETRA_NAMED_KERNEL(f32_transposeChannelsFirst);
    // Without the instructions, fused sums run the scalar kernels' std::fma;
    // a level this build has no kernels for names none.
    const isaLevel sums = (arith == ARITH_FUSED && !fmaSupported()) || !isaBuilt(isa) ? ISA_SCALAR : isa;
    const sumKernelNames names = sumKernelNamesFor(sums, arith);
    k.depthwise = depthwiseKernelFor(sums, family, arith);
    k.pointwise = {names.pointwise, &pointwiseTiles(sums, family, arith)};
    k.pointwiseStrided = {names.pointwiseStrided, &pointwiseTiles(sums, family, arith)};
    k.validConv = {names.validConv, &validConvTiles(sums, family, arith)};
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512:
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

// Every entry empty: the plain loops, the oracle the kernels are held to.
inline kernelConfig referenceConfig(isaLevel isa, coreFamily family, arithmetic arith = ARITH_EXACT) {
    kernelConfig k{};
    k.isa = isa;
    k.family = family;
    k.arith = arith;
    return k;
}

inline kernelConfig& activeConfigSlot() {
    static kernelConfig config = kernelConfigFor(supportedIsa(), detectCoreFamily());
    return config;
}

inline const kernelConfig& activeKernels() { return activeConfigSlot(); }
inline isaLevel activeIsa() { return activeKernels().isa; }

// Tests and benchmarks walk the levels and families; a level the processor
// lacks is refused (false, nothing changed). Any family's table can run
// anywhere its level can.
inline bool setActiveConfig(isaLevel isa, coreFamily family) {
    if (!isaSupported(isa)) return false;
    kernelConfig& k = activeConfigSlot();
    k = k.fast ? kernelConfigFor(isa, family, k.arith) : referenceConfig(isa, family, k.arith);
    return true;
}
inline bool setActiveIsa(isaLevel isa) { return setActiveConfig(isa, activeKernels().family); }

// The program's choice: the kernels of level isa (never above what the
// processor has) in arithmetic arith, or with fast false the plain loops only.
inline void chooseKernels(isaLevel isa, bool fast, arithmetic arith = ARITH_EXACT) {
    kernelConfig& k = activeConfigSlot();
    const isaLevel level = supportedIsaUpTo(isa);
    k = fast ? kernelConfigFor(level, k.family, arith) : referenceConfig(level, k.family, arith);
}

inline void setActiveArithmetic(arithmetic arith) {
    kernelConfig& k = activeConfigSlot();
    k = k.fast ? kernelConfigFor(k.isa, k.family, arith) : referenceConfig(k.isa, k.family, arith);
}

// Tests and benchmarks that walk the tables: config is the active one while
// this lives, and what was active before comes back however the scope ends.
class scopedKernels {
public:
    explicit scopedKernels(const kernelConfig& config) : _saved(activeKernels()) { activeConfigSlot() = config; }
    ~scopedKernels() { activeConfigSlot() = _saved; }
    scopedKernels(const scopedKernels&) = delete;
    scopedKernels& operator=(const scopedKernels&) = delete;

private:
    kernelConfig _saved;
};

inline void setFastPaths(bool enabled) {
    kernelConfig& k = activeConfigSlot();
    k = enabled ? kernelConfigFor(k.isa, k.family, k.arith) : referenceConfig(k.isa, k.family, k.arith);
}

}  // namespace kernels
}  // namespace vetra
