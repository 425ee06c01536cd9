// The one place that knows whether the compiler targets 64-bit Arm, whose
// processors all have Advanced SIMD (NEON) with fused multiply-add: the
// neon level's intrinsics. The baseline has the instructions, so its kernels
// need no target attribute. Elsewhere VETRA_NEON is 0 and no neon kernel is
// built, as the x86 kernels are built on x86 alone (x86_target.h).
#pragma once

#if defined(__aarch64__)
#define VETRA_NEON 1
#include <arm_neon.h>
#else
#define VETRA_NEON 0
#endif
