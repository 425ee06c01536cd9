#pragma once

// BRELO_ISA: scalar, avx2, avx512 or neon lowers the kernels' instruction-set
// level (never above what the processor has, nor to another architecture's
// level: avx512 gives avx2 or scalar, neon scalar); BRELO_ARITHMETIC=exact|fused
// chooses how Conv and MatMul form their product-sums (exact when unset);
// BRELO_REFERENCE=1 runs the plain loops only, 0 or unset the fast kernels.
// The programs read them here and hand the kernel library its choice.

#include "operators/detail/kernels/arithmetic.h"
#include "operators/detail/kernels/isa_level.h"

namespace brelo {

// Whether value (null when unset) is a BRELO_ISA the programs take; level is
// then the level it gives on this processor.
bool isaSetting(const char* value, vetra::kernels::isaLevel& level);

// Whether value (null when unset) is a BRELO_ARITHMETIC the programs take;
// arith is then the arithmetic it names.
bool arithmeticSetting(const char* value, vetra::kernels::arithmetic& arith);

// Chooses the kernels from the environment. A BRELO_ISA, BRELO_ARITHMETIC or BRELO_REFERENCE
// it refuses gets one "Error:" line on standard error and false, and nothing
// is chosen.
bool applyKernelSetting();

}  // namespace brelo
