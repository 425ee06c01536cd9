// The one place that knows whether the compiler targets x86: its intrinsics
// (the thread pool's pause among them), cpuid, and the target attributes
// under which each level's kernels are compiled. Elsewhere no x86 kernel
// exists (VETRA_X86 is 0): the portable ones, and on 64-bit Arm the neon
// level's (operators/detail/kernels/neon_target.h); BRELO_ISA's x86 names
// lower the level to scalar there, as they do on an x86 processor without
// the level asked for.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define VETRA_X86 1
#include <cpuid.h>
#include <immintrin.h>

#define VETRA_AVX2_TARGET __attribute__((target("avx2")))
#define VETRA_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2")))
#else
#define VETRA_X86 0
#endif
