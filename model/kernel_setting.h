#pragma once

// BRELO_ISA: scalar, avx2 or avx512 lowers the kernels' instruction-set
// level (never above what the processor has); BRELO_REFERENCE=1 runs the
// plain loops only, 0 or unset the fast kernels. The programs read them here
// and hand the kernel library its choice.

#include "operators/detail/kernels/isa_level.h"

namespace brelo {

// Whether value (null when unset) is a BRELO_ISA the programs take; level is
// then the level it gives on this processor.
bool isaSetting(const char* value, vetra::kernels::isaLevel& level);

// Chooses the kernels from the environment. A BRELO_ISA or BRELO_REFERENCE
// it refuses gets one "Error:" line on standard error and false, and nothing
// is chosen.
bool applyKernelSetting();

}  // namespace brelo
