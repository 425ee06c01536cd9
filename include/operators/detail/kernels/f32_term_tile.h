// Register tiles for convolutions written as weighted sums of "terms": for the
// tile's output channels i and positions p,
//     y[i][p] = sum over terms t of w[i * wStride + t] * x[t * xStride + p],
// each output summed in term order starting from 0.0f, one multiplication and
// then one addition per term (or, in the fused arithmetic, one fused
// multiply-add per term), and the bias (or 0.0f) added last.
// The terms of a pointwise convolution are its input channels; those of a
// full convolution are its (channel, kernel row, kernel column) triples.
// Vectors run across positions, so every lane repeats the plain loop exactly.
#pragma once

#include <algorithm>

#include "arithmetic.h"
#include "isa_level.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

struct termTileArgs {
    const float* w;     // weight of the tile's first channel for the pass's first term
    long wStride;       // weight distance between channels; a channel's terms are adjacent
    const float* x;     // input of the pass's first term at the tile's first position
    long xStride;       // input distance between terms
    int terms;          // terms in this pass
    float* y;           // output of the first channel at the first position
    long yStride;       // output distance between channels
    int width;          // positions in the tile, 1 to NR vectors
    bool start;         // sums start at 0.0f; otherwise they continue from y
    bool finish;        // the last pass: add the bias, or 0.0f
    const float* bias;  // bias of the first channel, or nullptr
    const long* xAt;    // in-place tiles: term t's input at x + xAt[t], not x + t * xStride
    // Weights the next channel tile will read, brought into L1 one line or
    // less per term, prefetchStep bytes apart, while this tile sums; or
    // nullptr. Only the prefetching tiles take it.
    const char* prefetch = nullptr;
    long prefetchStep = 0;
};

typedef void (*termTileFn)(const termTileArgs&);

constexpr int termTileMaxMr = 16, termTileMaxNr = 4;

// Positions per vector of each level's tiles; the portable tile's loops take 16.
constexpr int tileLanes(isaLevel isa) { return isa == ISA_AVX2 ? 8 : isa == ISA_NEON ? 4 : 16; }

// How an AVX-512 tile's weights reach its products: as an embedded-broadcast
// operand of every product (no register, but a load per product), or
// broadcast into a register once per channel and term (a load per channel).
enum weightOperand : int { WEIGHTS_EMBEDDED, WEIGHTS_IN_REGISTER };

// One set of tiles: fn[mr - 1][nr - 1] handles mr channels by nr vectors.
struct termTileSet {
    isaLevel isa;  // the level the tiles need
    arithmetic arith;
    int mr;     // channels per full tile
    int nr;     // vectors per full tile
    int lanes;  // positions per vector
    int kc;     // terms per pass at most
    int nb;     // position tiles per block: a block's packed input stays in L2
    termTileFn fn[termTileMaxMr][termTileMaxNr];
    const termTileSet* aliased;   // for weight rows 4 KiB apart, or nullptr
    const termTileSet* inPlace;   // tiles that read a full convolution's input where it lies, or nullptr
    const char* operands;         // how weights and inputs reach the products
    const termTileSet* fewTerms;  // for layers of at most fewTermsMax terms, or nullptr
    int fewTermsMax;
    const termTileSet* fewPositions;  // for other layers of at most fewPositionsMax positions, or nullptr
    long fewPositionsMax;
    int prefetchTerms;  // layers of this many terms or more prefetch weights (0: none)

    // Weight rows a multiple of 4 KiB apart share one L1 set; a tile with
    // more rows than its 8 ways evicts its own weights on every term, so such
    // a convolution takes the other set.
    const termTileSet& forWeightRows(long stride) const {
        return aliased && mr > 8 && (stride * sizeof(float)) % 4096 == 0 ? *aliased : *this;
    }
    const termTileSet& forLayer(long terms, long positions) const {
        if (fewTerms && terms <= fewTermsMax) return *fewTerms;
        return fewPositions && positions <= fewPositionsMax ? *fewPositions : *this;
    }
};

// Portable tiles: plain loops the compiler may vectorise for the baseline ISA;
// the order of operations per output is the same.
template <int MR, int NR, arithmetic A>
inline void f32_termTile__scalar(const termTileArgs& a) {
    constexpr int cap = NR * 16;
    float acc[MR][cap];
    const int width = a.width;
    for (int i = 0; i < MR; ++i)
        for (int p = 0; p < width; ++p) acc[i][p] = a.start ? 0.0f : a.y[i * a.yStride + p];
    for (int t = 0; t < a.terms; ++t) {
        const float* xr = a.x + t * a.xStride;
        for (int i = 0; i < MR; ++i) {
            const float wv = a.w[i * a.wStride + t];
            for (int p = 0; p < width; ++p) acc[i][p] = addProduct<A>(acc[i][p], wv, xr[p]);
        }
    }
    for (int i = 0; i < MR; ++i) {
        const float b = a.finish ? (a.bias ? a.bias[i] : 0.0f) : 0.0f;
        for (int p = 0; p < width; ++p) a.y[i * a.yStride + p] = a.finish ? acc[i][p] + b : acc[i][p];
    }
}

// The weights of channel i lie at row(i / 3) + (i % 3) * wStride: one base
// pointer per three channels, so that every weight is one base plus a scaled
// stride register and the loop advances a few pointers, not one address per
// channel. The bases are hidden from the compiler, which otherwise folds them
// back into one pointer and spends an address computation per channel.
template <int MR>
struct weightRows {
    static constexpr int count = (MR + 2) / 3;
    const float* base[count];
    long stride;
    weightRows(const float* w, long s) : stride(s) {
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k) {
            base[k] = w + 3 * k * s;
            __asm__("" : "+r"(base[k]));
        }
    }
    const float* at(int i) const { return base[i / 3] + (i % 3) * stride; }
    void next() {
#pragma GCC unroll 4
        for (int k = 0; k < count; ++k) ++base[k];
    }
};

#if VETRA_X86
// acc + w * x rounded once. As assembly, so that the exact kernels' target
// needs no FMA; only the fused kernels, run where the processor has it,
// contain the instruction.
VETRA_AVX2_TARGET __attribute__((always_inline)) inline __m256 fusedMulAdd__avx2(__m256 acc, __m256 w, __m256 x) {
    __asm__("vfmadd231ps %2, %1, %0" : "+x"(acc) : "x"(w), "xm"(x));
    return acc;
}

// PARTIAL: the last vector holds fewer than 8 positions and is masked.
template <int MR, int NR, bool PARTIAL, arithmetic A>
VETRA_AVX2_TARGET __attribute__((always_inline)) inline void termTileBody__avx2(const termTileArgs& a) {
    const int lastWidth = a.width - 8 * (NR - 1);
    const __m256i last = _mm256_cmpgt_epi32(_mm256_set1_epi32(lastWidth), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    __m256 acc[MR][NR];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            float* yp = a.y + i * a.yStride + 8 * j;
            acc[i][j] = a.start ? _mm256_setzero_ps()
                                : (!PARTIAL || j < NR - 1 ? _mm256_loadu_ps(yp) : _mm256_maskload_ps(yp, last));
        }
    weightRows<MR> w(a.w, a.wStride);
    const float* xr = a.x;
    for (int t = 0; t < a.terms; ++t) {
        __m256 xv[NR];
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j)
            xv[j] = !PARTIAL || j < NR - 1 ? _mm256_loadu_ps(xr + 8 * j) : _mm256_maskload_ps(xr + 8 * j, last);
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            const __m256 wv = _mm256_broadcast_ss(w.at(i));
#pragma GCC unroll 4
            for (int j = 0; j < NR; ++j)
                acc[i][j] = A == ARITH_FUSED ? fusedMulAdd__avx2(acc[i][j], wv, xv[j])
                                             : _mm256_add_ps(acc[i][j], _mm256_mul_ps(wv, xv[j]));
        }
        w.next();
        xr += a.xStride;
    }
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
        if (a.finish) {
            const __m256 b = _mm256_set1_ps(a.bias ? a.bias[i] : 0.0f);
#pragma GCC unroll 4
            for (int j = 0; j < NR; ++j) acc[i][j] = _mm256_add_ps(acc[i][j], b);
        }
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            float* yp = a.y + i * a.yStride + 8 * j;
            if (!PARTIAL || j < NR - 1)
                _mm256_storeu_ps(yp, acc[i][j]);
            else
                _mm256_maskstore_ps(yp, last, acc[i][j]);
        }
    }
}

template <int MR, int NR, arithmetic A>
VETRA_AVX2_TARGET inline void f32_termTile__avx2(const termTileArgs& a) {
    if (a.width == 8 * NR)
        termTileBody__avx2<MR, NR, false, A>(a);
    else
        termTileBody__avx2<MR, NR, true, A>(a);
}

// IN_PLACE: each term's input lies at its own offset (a.xAt) from a.x.
template <int MR, int NR, bool PARTIAL, arithmetic A, weightOperand WO, bool IN_PLACE, bool PREFETCH = false>
VETRA_AVX512_TARGET __attribute__((always_inline)) inline void termTileBody__avx512(const termTileArgs& a) {
    const int lastWidth = a.width - 16 * (NR - 1);
    const __mmask16 last = static_cast<__mmask16>((1u << lastWidth) - 1u);
    __m512 acc[MR][NR];
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i)
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            float* yp = a.y + i * a.yStride + 16 * j;
            acc[i][j] = a.start ? _mm512_setzero_ps()
                                : (!PARTIAL || j < NR - 1 ? _mm512_loadu_ps(yp) : _mm512_maskz_loadu_ps(last, yp));
        }
    weightRows<MR> w(a.w, a.wStride);
    const float* xr = a.x;
    const char* ahead = a.prefetch;
    for (int t = 0; t < a.terms; ++t) {
        if constexpr (IN_PLACE) xr = a.x + a.xAt[t];
        if constexpr (PREFETCH) {
            _mm_prefetch(ahead, _MM_HINT_T0);
            ahead += a.prefetchStep;
        }
        __m512 xv[NR];
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j)
            xv[j] = !PARTIAL || j < NR - 1 ? _mm512_loadu_ps(xr + 16 * j) : _mm512_maskz_loadu_ps(last, xr + 16 * j);
#pragma GCC unroll 16
        for (int i = 0; i < MR; ++i) {
            if constexpr (WO == WEIGHTS_IN_REGISTER) {
                const __m512 wv = _mm512_set1_ps(*w.at(i));
#pragma GCC unroll 4
                for (int j = 0; j < NR; ++j) {
                    if (A == ARITH_FUSED)
                        __asm__("vfmadd231ps %1, %2, %0" : "+v"(acc[i][j]) : "v"(wv), "v"(xv[j]));
                    else
                        acc[i][j] = _mm512_add_ps(acc[i][j], _mm512_mul_ps(wv, xv[j]));
                }
            } else {
#pragma GCC unroll 4
                for (int j = 0; j < NR; ++j) {
                    if (A == ARITH_FUSED) {
                        __asm__("vfmadd231ps %1%{1to16%}, %2, %0" : "+v"(acc[i][j]) : "m"(*w.at(i)), "v"(xv[j]));
                    } else {
                        __m512 prod;
                        __asm__("vmulps %1%{1to16%}, %2, %0" : "=v"(prod) : "m"(*w.at(i)), "v"(xv[j]));
                        acc[i][j] = _mm512_add_ps(acc[i][j], prod);
                    }
                }
            }
        }
        w.next();
        if constexpr (!IN_PLACE) xr += a.xStride;
    }
#pragma GCC unroll 16
    for (int i = 0; i < MR; ++i) {
        if (a.finish) {
            const __m512 b = _mm512_set1_ps(a.bias ? a.bias[i] : 0.0f);
#pragma GCC unroll 4
            for (int j = 0; j < NR; ++j) acc[i][j] = _mm512_add_ps(acc[i][j], b);
        }
#pragma GCC unroll 4
        for (int j = 0; j < NR; ++j) {
            float* yp = a.y + i * a.yStride + 16 * j;
            if (!PARTIAL || j < NR - 1)
                _mm512_storeu_ps(yp, acc[i][j]);
            else
                _mm512_mask_storeu_ps(yp, last, acc[i][j]);
        }
    }
}

template <int MR, int NR, arithmetic A, weightOperand WO, bool IN_PLACE = false>
VETRA_AVX512_TARGET inline void f32_termTile__avx512(const termTileArgs& a) {
    if (a.width == 16 * NR)
        termTileBody__avx512<MR, NR, false, A, WO, IN_PLACE>(a);
    else
        termTileBody__avx512<MR, NR, true, A, WO, IN_PLACE>(a);
}
template <int MR, int NR, arithmetic A>
VETRA_AVX512_TARGET inline void f32_termTileEmbedded__avx512(const termTileArgs& a) {
    f32_termTile__avx512<MR, NR, A, WEIGHTS_EMBEDDED>(a);
}
template <int MR, int NR, arithmetic A>
VETRA_AVX512_TARGET inline void f32_termTileInRegister__avx512(const termTileArgs& a) {
    f32_termTile__avx512<MR, NR, A, WEIGHTS_IN_REGISTER>(a);
}
template <int MR, int NR, arithmetic A>
VETRA_AVX512_TARGET inline void f32_termTileInPlace__avx512(const termTileArgs& a) {
    f32_termTile__avx512<MR, NR, A, WEIGHTS_IN_REGISTER, true>(a);
}
// The in-register tile, fetching ahead what a.prefetch points at. Only full tiles of 24
// accumulators (12 by 2, 6 by 4) fetch: an edge tile, a block's or a
// layer's last, leaves its share out, and the other shapes need no second
// copy compiled.
template <int MR, int NR, arithmetic A>
VETRA_AVX512_TARGET inline void f32_termTilePrefetching__avx512(const termTileArgs& a) {
    if constexpr (MR * NR == 24)
        if (a.prefetch && a.width == 16 * NR)
            return termTileBody__avx512<MR, NR, false, A, WEIGHTS_IN_REGISTER, false, true>(a);
    f32_termTile__avx512<MR, NR, A, WEIGHTS_IN_REGISTER>(a);
}
#endif

namespace detail {
// Every tile up to MR x NR, the edge tiles of a block included.
template <template <int, int> class Tile, int MR, int NR, int FULL_NR>
struct tileFiller {
    static void fill(termTileSet& set) {
        set.fn[MR - 1][NR - 1] = &Tile<MR, NR>::run;
        if constexpr (NR > 1)
            tileFiller<Tile, MR, NR - 1, FULL_NR>::fill(set);
        else if constexpr (MR > 1)
            tileFiller<Tile, MR - 1, FULL_NR, FULL_NR>::fill(set);
    }
};
// One tile per level, arithmetic and operand form.
#define VETRA_TERM_TILE(NAME, LEVEL, ARITH, KERNEL, OPERANDS)                \
    template <int MR, int NR>                                                \
    struct NAME {                                                            \
        static constexpr isaLevel isa = LEVEL;                               \
        static constexpr arithmetic arith = ARITH;                           \
        static constexpr const char* operands = OPERANDS;                    \
        static void run(const termTileArgs& a) { KERNEL<MR, NR, ARITH>(a); } \
    };
#define VETRA_BROADCAST_WEIGHTS "weights-broadcast,inputs-vector-loads"
VETRA_TERM_TILE(scalarTile, ISA_SCALAR, ARITH_EXACT, f32_termTile__scalar, VETRA_BROADCAST_WEIGHTS)
VETRA_TERM_TILE(scalarFusedTile, ISA_SCALAR, ARITH_FUSED, f32_termTile__scalar, VETRA_BROADCAST_WEIGHTS)
#if VETRA_X86
VETRA_TERM_TILE(avx2Tile, ISA_AVX2, ARITH_EXACT, f32_termTile__avx2, VETRA_BROADCAST_WEIGHTS)
VETRA_TERM_TILE(avx2FusedTile, ISA_AVX2, ARITH_FUSED, f32_termTile__avx2, VETRA_BROADCAST_WEIGHTS)
#define VETRA_EMBEDDED_WEIGHTS "weights-embedded-broadcast,inputs-vector-loads"
VETRA_TERM_TILE(avx512Tile, ISA_AVX512, ARITH_EXACT, f32_termTileEmbedded__avx512, VETRA_EMBEDDED_WEIGHTS)
VETRA_TERM_TILE(avx512FusedTile, ISA_AVX512, ARITH_FUSED, f32_termTileEmbedded__avx512, VETRA_EMBEDDED_WEIGHTS)
VETRA_TERM_TILE(avx512RegisterTile, ISA_AVX512, ARITH_EXACT, f32_termTileInRegister__avx512, VETRA_BROADCAST_WEIGHTS)
VETRA_TERM_TILE(avx512RegisterFusedTile, ISA_AVX512, ARITH_FUSED, f32_termTileInRegister__avx512,
                VETRA_BROADCAST_WEIGHTS)
#define VETRA_IN_PLACE_INPUTS "weights-broadcast,inputs-vector-loads-in-place"
VETRA_TERM_TILE(avx512InPlaceTile, ISA_AVX512, ARITH_EXACT, f32_termTileInPlace__avx512, VETRA_IN_PLACE_INPUTS)
VETRA_TERM_TILE(avx512InPlaceFusedTile, ISA_AVX512, ARITH_FUSED, f32_termTileInPlace__avx512, VETRA_IN_PLACE_INPUTS)
#undef VETRA_IN_PLACE_INPUTS
VETRA_TERM_TILE(avx512PrefetchingTile, ISA_AVX512, ARITH_EXACT, f32_termTilePrefetching__avx512,
                VETRA_BROADCAST_WEIGHTS)
VETRA_TERM_TILE(avx512PrefetchingFusedTile, ISA_AVX512, ARITH_FUSED, f32_termTilePrefetching__avx512,
                VETRA_BROADCAST_WEIGHTS)
#undef VETRA_EMBEDDED_WEIGHTS
#endif
#undef VETRA_BROADCAST_WEIGHTS
#undef VETRA_TERM_TILE

template <template <int, int> class Tile, int MR, int NR>
termTileSet makeTileSet(int lanes, int kc, int nb) {
    static_assert(MR >= 1 && MR <= termTileMaxMr && NR >= 1 && NR <= termTileMaxNr, "tile shape");
    termTileSet set{};
    set.isa = Tile<MR, NR>::isa;
    set.arith = Tile<MR, NR>::arith;
    set.mr = MR;
    set.nr = NR;
    set.lanes = lanes;
    set.kc = kc;
    set.nb = nb;
    set.operands = Tile<MR, NR>::operands;
    tileFiller<Tile, MR, NR, NR>::fill(set);
    return set;
}
}  // namespace detail

}  // namespace kernels
}  // namespace vetra
