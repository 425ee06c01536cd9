// The neon level's term tiles (f32_term_tile.h): MR channels by NR vectors
// of 4 positions. A channel's terms are adjacent, so one 128-bit load brings
// its weights for four terms, and each product takes its weight as a lane of
// that register (a lane-indexed multiply): no broadcast, a quarter load per
// channel and term. Exact: fmul by the lane, then fadd, two roundings;
// fused: fmla by the lane, one. Each output still sums its terms in order
// from 0.0f and adds the bias last. The sizes on paper: docs/neon_on_paper.md.
#pragma once

#include "arithmetic.h"
#include "f32_term_tile.h"
#include "isa_level.h"
#include "neon_target.h"

#if VETRA_NEON
namespace vetra {
namespace kernels {

#define VETRA_NEON_INLINE inline __attribute__((always_inline))

// The first n (1 to 4) floats at p, zeros after them: a tile's last vector,
// read without touching what follows it (a row read in place may end a page).
VETRA_NEON_INLINE float32x4_t loadFirst__neon(const float* p, int n) {
    float32x4_t v = vdupq_n_f32(0.0f);
    v = vld1q_lane_f32(p, v, 0);
    if (n > 1) v = vld1q_lane_f32(p + 1, v, 1);
    if (n > 2) v = vld1q_lane_f32(p + 2, v, 2);
    if (n > 3) v = vld1q_lane_f32(p + 3, v, 3);
    return v;
}

VETRA_NEON_INLINE void storeFirst__neon(float* p, float32x4_t v, int n) {
    vst1q_lane_f32(p, v, 0);
    if (n > 1) vst1q_lane_f32(p + 1, v, 1);
    if (n > 2) vst1q_lane_f32(p + 2, v, 2);
    if (n > 3) vst1q_lane_f32(p + 3, v, 3);
}

// acc + x * w[LANE], in the arithmetic A, as assembly: the exact form one
// statement whose product register dies with it (from intrinsics the
// compiler schedules a term's multiplications ahead of their additions and
// spills the products), the fused one without the register copies the
// intrinsic's code makes. No compiler can contract the exact form.
#define VETRA_NEON_LANE_MUL_ADD(LANE)                                               \
    if constexpr (A == ARITH_FUSED) {                                               \
        __asm__("fmla %0.4s, %1.4s, %2.s[" #LANE "]" : "+w"(acc) : "w"(x), "w"(w)); \
    } else {                                                                        \
        float32x4_t product;                                                        \
        __asm__("fmul %1.4s, %2.4s, %3.s[" #LANE "]\n\tfadd %0.4s, %0.4s, %1.4s"    \
                : "+w"(acc), "=&w"(product)                                         \
                : "w"(x), "w"(w));                                                  \
    }
template <int LANE, arithmetic A>
VETRA_NEON_INLINE float32x4_t mulAddLane__neon(float32x4_t acc, float32x4_t x, float32x4_t w) {
    if constexpr (LANE == 0) {
        VETRA_NEON_LANE_MUL_ADD(0)
    } else if constexpr (LANE == 1) {
        VETRA_NEON_LANE_MUL_ADD(1)
    } else if constexpr (LANE == 2) {
        VETRA_NEON_LANE_MUL_ADD(2)
    } else {
        VETRA_NEON_LANE_MUL_ADD(3)
    }
    return acc;
}
#undef VETRA_NEON_LANE_MUL_ADD

// One term's inputs: NR vectors, the last one partial.
template <int NR, bool PARTIAL>
VETRA_NEON_INLINE void loadTerm__neon(float32x4_t (&xv)[NR], const float* xr, int lastWidth) {
#pragma GCC unroll 4
    for (int j = 0; j < NR; ++j)
        xv[j] = !PARTIAL || j < NR - 1 ? vld1q_f32(xr + 4 * j) : loadFirst__neon(xr + 4 * j, lastWidth);
}

// Term LANE of a group of four, whose weights wv[i] holds.
template <int LANE, int MR, int NR, bool PARTIAL, arithmetic A>
VETRA_NEON_INLINE void termOfGroup__neon(float32x4_t (&acc)[MR][NR], const float32x4_t (&wv)[MR], const float* xr,
                                         int lastWidth) {
    float32x4_t xv[NR];
    loadTerm__neon<NR, PARTIAL>(xv, xr, lastWidth);
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) acc[i][j] = mulAddLane__neon<LANE, A>(acc[i][j], xv[j], wv[i]);
}

template <int MR, int NR, bool PARTIAL, arithmetic A>
VETRA_NEON_INLINE void termTileBody__neon(const termTileArgs& a) {
    const int lastWidth = a.width - 4 * (NR - 1);
    float32x4_t acc[MR][NR];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            const float* yp = a.y + i * a.yStride + 4 * j;
            acc[i][j] =
                a.start ? vdupq_n_f32(0.0f) : (!PARTIAL || j < NR - 1 ? vld1q_f32(yp) : loadFirst__neon(yp, lastWidth));
        }
    const float* w[MR];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) w[i] = a.w + i * a.wStride;
    const float* xr = a.x;
    const long xStride = a.xStride;
    int t = 0;
    for (; t + 4 <= a.terms; t += 4) {
        float32x4_t wv[MR];
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) wv[i] = vld1q_f32(w[i] + t);
        termOfGroup__neon<0, MR, NR, PARTIAL, A>(acc, wv, xr, lastWidth);
        termOfGroup__neon<1, MR, NR, PARTIAL, A>(acc, wv, xr + xStride, lastWidth);
        termOfGroup__neon<2, MR, NR, PARTIAL, A>(acc, wv, xr + 2 * xStride, lastWidth);
        termOfGroup__neon<3, MR, NR, PARTIAL, A>(acc, wv, xr + 3 * xStride, lastWidth);
        xr += 4 * xStride;
    }
    // The last terms of a pass that is not a multiple of four.
    for (; t < a.terms; ++t) {
        float32x4_t xv[NR];
        loadTerm__neon<NR, PARTIAL>(xv, xr, lastWidth);
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            const float32x4_t wv = vld1q_dup_f32(w[i] + t);
#pragma GCC unroll 4
            for (int j = 0; j < NR; ++j) acc[i][j] = mulAddLane__neon<0, A>(acc[i][j], xv[j], wv);
        }
        xr += xStride;
    }
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
        if (a.finish) {
            const float32x4_t b = vdupq_n_f32(a.bias ? a.bias[i] : 0.0f);
#pragma GCC unroll 4
            for (int j = 0; j < NR; ++j) acc[i][j] = vaddq_f32(acc[i][j], b);
        }
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            float* yp = a.y + i * a.yStride + 4 * j;
            if (!PARTIAL || j < NR - 1)
                vst1q_f32(yp, acc[i][j]);
            else
                storeFirst__neon(yp, acc[i][j], lastWidth);
        }
    }
}

template <int MR, int NR, arithmetic A>
inline void f32_termTile__neon(const termTileArgs& a) {
    if (a.width == 4 * NR)
        termTileBody__neon<MR, NR, false, A>(a);
    else
        termTileBody__neon<MR, NR, true, A>(a);
}

// The panels' copies (term_panels.h): dst[i] = src[i * step], whole vectors
// for steps 1 and 2 (a de-interleaving ld2 keeps the even lanes), never
// reading past src[(n - 1) * step].
inline void copyRun__neon(float* dst, const float* src, int n, int step) {
    int i = 0;
    if (step == 1)
        for (; i + 4 <= n; i += 4) vst1q_f32(dst + i, vld1q_f32(src + i));
    else if (step == 2)
        for (; i + 4 < n; i += 4) vst1q_f32(dst + i, vld2q_f32(src + 2 * i).val[0]);
    for (; i < n; ++i) dst[i] = src[static_cast<long>(i) * step];
}

namespace detail {
template <int MR, int NR, arithmetic A>
struct neonTileOf {
    static constexpr isaLevel isa = ISA_NEON;
    static constexpr arithmetic arith = A;
    static constexpr const char* operands = "weights-lane-indexed,inputs-vector-loads";
    static void run(const termTileArgs& a) { f32_termTile__neon<MR, NR, A>(a); }
};
template <int MR, int NR>
using neonTile = neonTileOf<MR, NR, ARITH_EXACT>;
template <int MR, int NR>
using neonFusedTile = neonTileOf<MR, NR, ARITH_FUSED>;
}  // namespace detail

}  // namespace kernels
}  // namespace vetra
#endif
