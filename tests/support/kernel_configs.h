// The kernel configurations a test should walk: every (level, family,
// arithmetic) table this processor can run, each distinct one once, so that a
// family's own choice of kernel or tile is checked as soon as the table gives
// it one. A test runs each on a context of its own (run_context.h) and
// compares it with the plain loops of its arithmetic.
#pragma once

#include <cstdio>
#include <vector>

#include "operators/detail/run_context.h"

namespace testing_support {

namespace kernels = vetra::kernels;

inline bool sameKernels(const kernels::kernelConfig& a, const kernels::kernelConfig& b) {
    return a.arith == b.arith && a.pointwise.tiles == b.pointwise.tiles &&
           a.pointwiseStrided.tiles == b.pointwiseStrided.tiles && a.validConv.tiles == b.validConv.tiles &&
           a.depthwise.run == b.depthwise.run && a.maxPool.run == b.maxPool.run && a.batchNorm.run == b.batchNorm.run &&
           a.transposeChannelsFirst.run == b.transposeChannelsFirst.run && a.passes.run == b.passes.run;
}

inline std::vector<kernels::kernelConfig> distinctConfigs() {
    std::vector<kernels::kernelConfig> found;
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED})
        for (kernels::isaLevel level : kernels::supportedIsas())
            for (int family = 0; family < kernels::coreFamilyCount; ++family) {
                const kernels::kernelConfig k = kernels::kernelTable(level, kernels::coreFamily(family), arith);
                bool seen = false;
                for (const kernels::kernelConfig& f : found) seen = seen || sameKernels(f, k);
                if (!seen) found.push_back(k);
            }
    return found;
}

inline const char* describe(const kernels::kernelConfig& k) {
    static thread_local char text[64];
    std::snprintf(text, sizeof text, "%s/%s/%s", kernels::isaName(k.isa), kernels::familyName(k.family),
                  kernels::arithmeticName(k.arith));
    return text;
}

}  // namespace testing_support
