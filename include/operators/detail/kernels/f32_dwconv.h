// Depthwise convolution (group = C = M, one input channel per output
// channel), stride 1, any kernel, dilation and padding, one channel at a time.
//
// Taps over the border are not skipped but add w * 0, so that every vector of
// a row runs the same instructions and no lane is masked. For a finite w that
// product is a zero, and adding a zero to a sum that started at +0.0f leaves
// its bits alone (such a sum is never -0.0f): the result is the plain loop's.
// A fused multiply-add of w and 0 adds the same zero.
// A channel with an infinite or NaN weight, whose w * 0 would be NaN, takes
// the loop that skips outside taps.
//
// The network's case, 3 x 3 with one column of padding at each end of a row,
// reads the input in place: a vector's left and right taps are loads one
// column either side, or at a row's ends the vector itself moved by a lane
// with a zero shifted in; rows above and below the plane read a row of
// zeros. Every other geometry reads a copy of the plane with zero borders.
//
// The vector code is written once on GCC's generic vector types; each level's
// entry point compiles it for its own instruction set (the scalar level for
// the baseline's 4-lane vectors). Rows of half a vector hold two output rows a
// vector; other rows narrower than a level's vector take the next lower level.
// Every output is computed by the call for its channel alone, so a call split
// into channel ranges (threads) gives the same bits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "arithmetic.h"
#include "neon_target.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

struct dwGeometry {
    int C, H, Wd;  // channels and input extents
    int KH, KW;    // kernel extents
    int dy, dx;    // dilations
    int pt, pl;    // begin pads (top, left)
    int OH, OW;    // output extents
};

// Kernel rows [first, last) that land inside the input for output row oy.
inline void dwRowRange(const dwGeometry& g, int oy, int& kyFirst, int& kyLast) {
    kyFirst = 0;
    while (kyFirst < g.KH && oy - g.pt + kyFirst * g.dy < 0) ++kyFirst;
    kyLast = kyFirst;
    while (kyLast < g.KH && oy - g.pt + kyLast * g.dy < g.H) ++kyLast;
}

// The plain loop's taps, outside ones left out: any weights, any width.
template <arithmetic A = ARITH_EXACT>
inline void dwSkippingTaps(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
    std::vector<float> acc(g.OW);
    for (int c = 0; c < g.C; ++c) {
        const float* plane = X + static_cast<long>(c) * g.H * g.Wd;
        const float* w = W + static_cast<long>(c) * g.KH * g.KW;
        const float b = B ? B[c] : 0.0f;
        for (int oy = 0; oy < g.OH; ++oy) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            int kyFirst, kyLast;
            dwRowRange(g, oy, kyFirst, kyLast);
            for (int ky = kyFirst; ky < kyLast; ++ky) {
                const float* row = plane + static_cast<long>(oy - g.pt + ky * g.dy) * g.Wd;
                for (int kx = 0; kx < g.KW; ++kx) {
                    const int shift = kx * g.dx - g.pl;  // input column = ox + shift
                    const int lo = std::max(0, -shift), hi = std::min(g.OW, g.Wd - shift);
                    const float wv = w[ky * g.KW + kx];
                    for (int ox = lo; ox < hi; ++ox) acc[ox] = addProduct<A>(acc[ox], wv, row[ox + shift]);
                }
            }
            float* out = Y + (static_cast<long>(c) * g.OH + oy) * g.OW;
            for (int ox = 0; ox < g.OW; ++ox) out[ox] = acc[ox] + b;
        }
    }
}

// Channels [c0, c1) of a call: every kernel works channel by channel, so a
// range gives the same bits as the whole call.
template <typename Kernel>
inline void dwChannelRange(Kernel* run, const dwGeometry& g, int c0, int c1, const float* X, const float* W,
                           const float* B, float* Y) {
    dwGeometry part = g;
    part.C = c1 - c0;
    run(part, X + static_cast<long>(c0) * g.H * g.Wd, W + static_cast<long>(c0) * g.KH * g.KW, B ? B + c0 : nullptr,
        Y + static_cast<long>(c0) * g.OH * g.OW);
}

typedef float dwVec4 __attribute__((vector_size(16)));
typedef float dwVec8 __attribute__((vector_size(32)));
typedef float dwVec16 __attribute__((vector_size(64)));

// Everything below is inlined into a level's entry point, whose target
// options pick the instructions.
#define VETRA_DW_INLINE inline __attribute__((always_inline))

template <class V>
constexpr int dwLanes = sizeof(V) / sizeof(float);

template <class V>
VETRA_DW_INLINE void dwLoad(V& v, const float* p) {
    __builtin_memcpy(&v, p, sizeof v);
}

template <class V>
VETRA_DW_INLINE void dwStore(float* p, const V& v) {
    __builtin_memcpy(p, &v, sizeof v);
}

template <class V>
VETRA_DW_INLINE void dwSplat(V& v, float s) {
    float lanes[dwLanes<V>];
    for (float& l : lanes) l = s;
    dwLoad(v, lanes);
}

// acc + w * x, in the arithmetic A. The fused forms are assembly on the
// generic vectors, so that only the fused kernels contain the instruction.
// The wide ones carry their level, without which clang refuses their
// registers; not forced inline, since a caller without the level may not
// inline them, they are inlined where the kernels of that level use them.
VETRA_DW_INLINE void dwFusedMulAdd(dwVec4& acc, const dwVec4& w, const dwVec4& x) {
    acc = dwVec4{std::fma(w[0], x[0], acc[0]), std::fma(w[1], x[1], acc[1]), std::fma(w[2], x[2], acc[2]),
                 std::fma(w[3], x[3], acc[3])};
}
#if VETRA_X86
VETRA_AVX2_TARGET inline void dwFusedMulAdd(dwVec8& acc, const dwVec8& w, const dwVec8& x) {
    __asm__("vfmadd231ps %2, %1, %0" : "+x"(acc) : "x"(w), "xm"(x));
}
VETRA_AVX512_TARGET inline void dwFusedMulAdd(dwVec16& acc, const dwVec16& w, const dwVec16& x) {
    __asm__("vfmadd231ps %2, %1, %0" : "+v"(acc) : "v"(w), "vm"(x));
}
#endif
#if VETRA_NEON
// The neon level's own vector type, so that its fused form is the
// instruction (from the intrinsic the compiler copies sums between registers).
VETRA_DW_INLINE void dwFusedMulAdd(float32x4_t& acc, const float32x4_t& w, const float32x4_t& x) {
    __asm__("fmla %0.4s, %1.4s, %2.4s" : "+w"(acc) : "w"(w), "w"(x));
}
#endif

template <arithmetic A, class V>
VETRA_DW_INLINE void dwMulAdd(V& acc, const V& w, const V& x) {
    if constexpr (A == ARITH_FUSED)
        dwFusedMulAdd(acc, w, x);
    else
        acc = acc + w * x;
}

// Moves a vector one lane right (a row's left taps) or left (its right taps),
// with the neighbouring vector's edge lane shifted in.
template <class V, size_t... I>
VETRA_DW_INLINE void dwShiftRight(V& out, const V& before, const V& v, std::index_sequence<I...>) {
    out = __builtin_shufflevector(before, v, (I + sizeof...(I) - 1)...);
}
template <class V, size_t... I>
VETRA_DW_INLINE void dwShiftLeft(V& out, const V& v, const V& after, std::index_sequence<I...>) {
    out = __builtin_shufflevector(v, after, (I + 1)...);
}

// R output rows by NV adjacent vectors from column ox of a 3 x 3 kernel, on
// rows with one column of padding at each end; leftEnd and rightEnd say
// whether the vectors start or end the row. The left and right taps of each
// vector are its own input vector with the neighbour's edge lane shifted in:
// a zero past the row's ends, a load one column out at the block's ends
// elsewhere. rows[m] is the input row that kernel row m - r of the block's
// output row r reads. Every input vector loaded serves each output row whose
// taps reach it; each sum still runs kernel row by kernel row, column by
// column, as in the plain loop.
template <class V, arithmetic A, int R, int NV, bool leftEnd, bool rightEnd>
VETRA_DW_INLINE void dwBlock3x3(const float* const* rows, long ox, const V* w, const V& bias, float* out, long OW) {
    constexpr int L = dwLanes<V>;
    const V zero{};
    V acc[R][NV];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) acc[r][j] = V{};
#pragma GCC unroll 16
    for (int m = 0; m < R + 2; ++m) {
        const float* row = rows[m] + ox;
        V x[3][NV];  // the taps of kernel columns 0, 1 and 2
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) dwLoad(x[1][j], row + j * L);
        if (leftEnd)
            dwShiftRight(x[0][0], zero, x[1][0], std::make_index_sequence<L>());
        else
            dwLoad(x[0][0], row - 1);
        if (rightEnd)
            dwShiftLeft(x[2][NV - 1], x[1][NV - 1], zero, std::make_index_sequence<L>());
        else
            dwLoad(x[2][NV - 1], row + NV * L - L + 1);
#pragma GCC unroll 4
        for (int j = 1; j < NV; ++j) {
            dwShiftRight(x[0][j], x[1][j - 1], x[1][j], std::make_index_sequence<L>());
            dwShiftLeft(x[2][j - 1], x[1][j - 1], x[1][j], std::make_index_sequence<L>());
        }
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx)
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const int ky = m - r;
                if (ky < 0 || ky > 2) continue;
#pragma GCC unroll 4
                for (int j = 0; j < NV; ++j) dwMulAdd<A>(acc[r][j], w[ky * 3 + kx], x[kx][j]);
            }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < NV; ++j) dwStore(out + r * OW + ox + j * L, acc[r][j] + bias);
}

// Blocks of R rows by NV vectors over a whole output plane, for OH >= R and
// OW >= NV vectors (wholeRow: exactly that); a last block that would run past
// the plane moves back to end flush with it, recomputing a few outputs with
// the same bits. rows[m] is input row m - pt, zeros outside the plane, for m
// up to OH + 1.
template <class V, arithmetic A, int R, int NV, bool wholeRow>
VETRA_DW_INLINE void dwPlane3x3(const float* const* rows, const V* w, const V& bias, int OH, int OW, float* out) {
    constexpr int span = NV * dwLanes<V>;
    for (int oy = 0;; oy += R) {
        if (oy + R > OH) oy = OH - R;
        const float* const* in = rows + oy;
        float* o = out + static_cast<long>(oy) * OW;
        if (wholeRow || OW == span) {
            dwBlock3x3<V, A, R, NV, true, true>(in, 0, w, bias, o, OW);
        } else {
            dwBlock3x3<V, A, R, NV, true, false>(in, 0, w, bias, o, OW);
            for (int ox = span; ox < OW - span; ox += span)
                dwBlock3x3<V, A, R, NV, false, false>(in, ox, w, bias, o, OW);
            dwBlock3x3<V, A, R, NV, false, true>(in, OW - span, w, bias, o, OW);
        }
        if (oy + R == OH) break;
    }
}

// Rows of half a vector: each vector holds two output rows side by side, so
// that no lane idles. Within each half, a vector moves by a lane with a zero
// shifted in at the row's end.
constexpr int dwHalfRightIndex(int lane, int lanes) { return lane % (lanes / 2) == 0 ? lanes : lane - 1; }
constexpr int dwHalfLeftIndex(int lane, int lanes) { return lane % (lanes / 2) == lanes / 2 - 1 ? lanes : lane + 1; }

template <class V, size_t... I>
VETRA_DW_INLINE void dwHalvesShifted(V& right, V& left, const V& v, std::index_sequence<I...>) {
    const V zero{};
    right = __builtin_shufflevector(v, zero, dwHalfRightIndex(I, sizeof...(I))...);
    left = __builtin_shufflevector(v, zero, dwHalfLeftIndex(I, sizeof...(I))...);
}

template <class V, size_t... I>
VETRA_DW_INLINE void dwLoadRowPair(V& v, const float* first, const float* second, std::index_sequence<I...>) {
    typedef float half __attribute__((vector_size(sizeof(V) / 2)));
    if (second == first + sizeof...(I) / 2) return dwLoad(v, first);
    half a, b;
    __builtin_memcpy(&a, first, sizeof a);
    __builtin_memcpy(&b, second, sizeof b);
    v = __builtin_shufflevector(a, b, I...);
}

// R vectors of output row pairs (rows 2 r and 2 r + 1 of the block); input
// vector t holds rows[t] and rows[t + 1], the input rows that kernel row
// t - 2 r of the pair's two output rows reads.
template <class V, arithmetic A, int R>
VETRA_DW_INLINE void dwBlockPairs3x3(const float* const* rows, const V* w, const V& bias, float* out) {
    constexpr int L = dwLanes<V>;
    V acc[R];
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) acc[r] = V{};
#pragma GCC unroll 16
    for (int t = 0; t < 2 * R + 1; ++t) {
        V x[3];
        dwLoadRowPair(x[1], rows[t], rows[t + 1], std::make_index_sequence<L>());
        dwHalvesShifted(x[0], x[2], x[1], std::make_index_sequence<L>());
#pragma GCC unroll 3
        for (int kx = 0; kx < 3; ++kx)
#pragma GCC unroll 16
            for (int r = 0; r < R; ++r) {
                const int ky = t - 2 * r;
                if (ky >= 0 && ky <= 2) dwMulAdd<A>(acc[r], w[ky * 3 + kx], x[kx]);
            }
    }
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) dwStore(out + r * L, acc[r] + bias);
}

// Blocks of R row pairs over a plane of OH >= 2 R rows, the last flush with it.
template <class V, arithmetic A, int R>
VETRA_DW_INLINE void dwPlanePairs3x3(const float* const* rows, const V* w, const V& bias, int OH, float* out) {
    constexpr int half = dwLanes<V> / 2;
    for (int oy = 0;; oy += 2 * R) {
        if (oy + 2 * R > OH) oy = OH - 2 * R;
        dwBlockPairs3x3<V, A, R>(rows + oy, w, bias, out + static_cast<long>(oy) * half);
        if (oy + 2 * R == OH) break;
    }
}

// A channel plane with zero borders: row r, column c hold input row r - pt,
// column c - pl, or zero outside the input. Only the interior is rewritten,
// so the borders stay zero from channel to channel.
struct dwPaddedPlane {
    int rows, stride;        // every input row and column some output reads
    int copyRows, copyCols;  // the part of the input inside them
    long interior;           // where input row 0, column 0 goes
    std::vector<float> data;
    explicit dwPaddedPlane(const dwGeometry& g)
        : rows(g.OH + (g.KH - 1) * g.dy),
          stride(g.OW + (g.KW - 1) * g.dx),
          copyRows(std::max(0, std::min(g.H, rows - g.pt))),
          copyCols(std::max(0, std::min(g.Wd, stride - g.pl))),
          interior(static_cast<long>(g.pt) * stride + g.pl),
          data(static_cast<size_t>(rows) * stride) {}
};

template <class V>
VETRA_DW_INLINE void dwCopyPlane(const float* plane, int Wd, dwPaddedPlane& p) {
    constexpr int L = dwLanes<V>;
    const int cols = p.copyCols;
    V v;
    for (int r = 0; r < p.copyRows; ++r) {
        const float* s = plane + static_cast<long>(r) * Wd;
        float* d = p.data.data() + p.interior + static_cast<long>(r) * p.stride;
        if (cols < L) {
            for (int i = 0; i < cols; ++i) d[i] = s[i];
            continue;
        }
        for (int i = 0; i + L <= cols; i += L) {
            dwLoad(v, s + i);
            dwStore(d + i, v);
        }
        if (cols % L) {
            dwLoad(v, s + cols - L);
            dwStore(d + cols - L, v);
        }
    }
}

// Any kernel, dilation and padding, one vector at a time, on a padded copy.
template <class V, arithmetic A>
VETRA_DW_INLINE void dwPlaneAny(const dwGeometry& g, const dwPaddedPlane& p, const int* at, int n, const float* w,
                                const V& bias, float* out) {
    for (int oy = 0; oy < g.OH; ++oy)
        for (int i = 0; i < n; ++i) {
            V acc{}, wv, x;
            const float* in = p.data.data() + static_cast<long>(oy) * p.stride + at[i];
            for (int ky = 0; ky < g.KH; ++ky)
                for (int kx = 0; kx < g.KW; ++kx) {
                    dwSplat(wv, w[ky * g.KW + kx]);
                    dwLoad(x, in + static_cast<long>(ky) * g.dy * p.stride + kx * g.dx);
                    dwMulAdd<A>(acc, wv, x);
                }
            dwStore(out + static_cast<long>(oy) * g.OW + at[i], acc + bias);
        }
}

// Planes up to this many floats are fetched into the cache a channel ahead;
// larger ones would push out the plane being read.
constexpr long dwPrefetchedPlane = 4096;

// On the bits, so that the loop over a whole weight tensor vectorises.
inline bool dwFiniteWeights(const float* w, long count) {
    constexpr uint32_t exponent = 0x7f800000u;  // all ones: infinity or NaN
    uint32_t nonFinite = 0;
    for (long i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, w + i, sizeof bits);
        nonFinite |= (bits & exponent) == exponent;
    }
    return nonFinite == 0;
}

// How the in-place case lays vectors on a row.
enum dwRowFit { DW_TWO_ROWS_A_VECTOR, DW_ROW_A_BLOCK, DW_BLOCKS_A_ROW };

// The in-place 3 x 3 case over every channel; rows[m] is input row m - pt of
// the channel at hand, or zeros outside its plane.

template <class V, arithmetic A, int R, int NV, dwRowFit fit>
VETRA_DW_INLINE void dwChannels3x3(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y,
                                   bool allFinite) {
    const long inPlane = static_cast<long>(g.H) * g.Wd, outPlane = static_cast<long>(g.OH) * g.OW;
    const std::vector<float> zeros(g.Wd);
    std::vector<const float*> rows(g.OH + 2, zeros.data());
    const int first = std::min(g.pt, g.OH + 2), last = std::min(g.pt + g.H, g.OH + 2);
    for (int m = first; m < last; ++m) rows[m] = X + static_cast<long>(m - g.pt) * g.Wd;
    for (int c = 0; c < g.C; ++c) {
        if (c > 0)
            for (int m = first; m < last; ++m) rows[m] += inPlane;
        if (c + 1 < g.C && inPlane <= dwPrefetchedPlane)
            for (long i = 0; i < inPlane; i += 16) __builtin_prefetch(X + (c + 1) * inPlane + i);
        const float* w = W + static_cast<long>(c) * 9;
        if (!allFinite && !dwFiniteWeights(w, 9)) {
            dwChannelRange(&dwSkippingTaps<A>, g, c, c + 1, X, W, B, Y);
            continue;
        }
        V wv[9], bias;
        for (int k = 0; k < 9; ++k) dwSplat(wv[k], w[k]);
        dwSplat(bias, B ? B[c] : 0.0f);
        float* out = Y + c * outPlane;
        if (fit == DW_TWO_ROWS_A_VECTOR)
            dwPlanePairs3x3<V, A, R>(rows.data(), wv, bias, g.OH, out);
        else
            dwPlane3x3<V, A, R, NV, fit == DW_ROW_A_BLOCK>(rows.data(), wv, bias, g.OH, g.OW, out);
    }
}

// Every other geometry, on padded copies. A copy runs a channel ahead, so
// that no load waits for a store that it only partly overlaps.
template <class V, arithmetic A>
VETRA_DW_INLINE void dwChannelsAny(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y,
                                   bool allFinite) {
    constexpr int L = dwLanes<V>;
    std::vector<int> at;  // first column of each vector along an output row
    for (int ox = 0; ox < g.OW; ox += L) at.push_back(std::min(ox, g.OW - L));
    const int taps = g.KH * g.KW;
    const long inPlane = static_cast<long>(g.H) * g.Wd, outPlane = static_cast<long>(g.OH) * g.OW;
    std::vector<dwPaddedPlane> planes(2, dwPaddedPlane(g));
    if (g.C > 0) dwCopyPlane<V>(X, g.Wd, planes[0]);
    for (int c = 0; c < g.C; ++c) {
        if (c + 1 < g.C) dwCopyPlane<V>(X + (c + 1) * inPlane, g.Wd, planes[(c + 1) & 1]);
        const float* w = W + static_cast<long>(c) * taps;
        if (!allFinite && !dwFiniteWeights(w, taps)) {
            dwChannelRange(&dwSkippingTaps<A>, g, c, c + 1, X, W, B, Y);
            continue;
        }
        V bias;
        dwSplat(bias, B ? B[c] : 0.0f);
        dwPlaneAny<V, A>(g, planes[c & 1], at.data(), static_cast<int>(at.size()), w, bias, Y + c * outPlane);
    }
}

// Inlined into a level's entry point. Level gives the vector type, the rows
// per 3 x 3 block for one and for two vectors per block, its channel loops
// compiled for its instruction set (kept out of line, so that each gets the
// registers to itself) and the kernel for narrower rows.
template <class Level>
VETRA_DW_INLINE void dwConvolve(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
    constexpr int L = dwLanes<typename Level::vec>, R1 = Level::rows1, R2 = Level::rows2;
    const bool inPlace = g.KH == 3 && g.KW == 3 && g.dy == 1 && g.dx == 1 && g.pl == 1 && g.Wd == g.OW;
    const bool pairs = inPlace && 2 * g.OW == L && g.OH >= 2;
    if ((g.OW < L && !pairs) || g.pt < 0 || g.pl < 0) return Level::narrower(g, X, W, B, Y);
    const bool allFinite = dwFiniteWeights(W, static_cast<long>(g.C) * g.KH * g.KW);
    if (!inPlace)
        Level::channelsAny(g, X, W, B, Y, allFinite);
    else if (pairs && g.OH >= 2 * R1)
        Level::template channels3x3<R1, 1, DW_TWO_ROWS_A_VECTOR>(g, X, W, B, Y, allFinite);
    else if (pairs)
        Level::template channels3x3<1, 1, DW_TWO_ROWS_A_VECTOR>(g, X, W, B, Y, allFinite);
    else if (g.OW == 2 * L && g.OH >= R2)
        Level::template channels3x3<R2, 2, DW_ROW_A_BLOCK>(g, X, W, B, Y, allFinite);
    else if (g.OW > 2 * L && g.OH >= R2)
        Level::template channels3x3<R2, 2, DW_BLOCKS_A_ROW>(g, X, W, B, Y, allFinite);
    else if (g.OW == L && g.OH >= R1)
        Level::template channels3x3<R1, 1, DW_ROW_A_BLOCK>(g, X, W, B, Y, allFinite);
    else if (g.OH >= R1)
        Level::template channels3x3<R1, 1, DW_BLOCKS_A_ROW>(g, X, W, B, Y, allFinite);
    else
        Level::template channels3x3<1, 1, DW_BLOCKS_A_ROW>(g, X, W, B, Y, allFinite);
}

// Declares a level's channel loops, compiled for TARGET.
#define VETRA_DW_CHANNEL_LOOPS(TARGET)                                                                            \
    template <int R, int NV, dwRowFit fit>                                                                        \
    TARGET __attribute__((noinline)) static void channels3x3(const dwGeometry& g, const float* X, const float* W, \
                                                             const float* B, float* Y, bool allFinite) {          \
        dwChannels3x3<vec, arith, R, NV, fit>(g, X, W, B, Y, allFinite);                                          \
    }                                                                                                             \
    TARGET __attribute__((noinline)) static void channelsAny(const dwGeometry& g, const float* X, const float* W, \
                                                             const float* B, float* Y, bool allFinite) {          \
        dwChannelsAny<vec, arith>(g, X, W, B, Y, allFinite);                                                      \
    }

// The baseline's 4-lane vectors (SSE2 on x86-64).
template <arithmetic A>
struct dwLevel__scalar {
    typedef dwVec4 vec;
    static constexpr arithmetic arith = A;
    static constexpr int rows1 = 4, rows2 = 2;
    VETRA_DW_CHANNEL_LOOPS()
    static void narrower(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
        dwSkippingTaps<A>(g, X, W, B, Y);
    }
};

template <arithmetic A = ARITH_EXACT>
inline void f32_dwconv__scalar(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
    dwConvolve<dwLevel__scalar<A>>(g, X, W, B, Y);
}

// The fused kernels by the names the kernel table gives them.
inline void f32_dwconv_fused__scalar(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
    f32_dwconv__scalar<ARITH_FUSED>(g, X, W, B, Y);
}

#if VETRA_X86
template <arithmetic A>
struct dwLevel__avx2 {
    typedef dwVec8 vec;
    static constexpr arithmetic arith = A;
    static constexpr int rows1 = 4, rows2 = 2;
    VETRA_DW_CHANNEL_LOOPS(VETRA_AVX2_TARGET)
    static void narrower(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
        f32_dwconv__scalar<A>(g, X, W, B, Y);
    }
};

template <arithmetic A = ARITH_EXACT>
VETRA_AVX2_TARGET inline void f32_dwconv__avx2(const dwGeometry& g, const float* X, const float* W, const float* B,
                                               float* Y) {
    dwConvolve<dwLevel__avx2<A>>(g, X, W, B, Y);
}

VETRA_AVX2_TARGET inline void f32_dwconv_fused__avx2(const dwGeometry& g, const float* X, const float* W,
                                                     const float* B, float* Y) {
    f32_dwconv__avx2<ARITH_FUSED>(g, X, W, B, Y);
}

template <arithmetic A>
struct dwLevel__avx512 {
    typedef dwVec16 vec;
    static constexpr arithmetic arith = A;
    static constexpr int rows1 = 4, rows2 = 2;
    VETRA_DW_CHANNEL_LOOPS(VETRA_AVX512_TARGET)
    static void narrower(const dwGeometry& g, const float* X, const float* W, const float* B, float* Y) {
        f32_dwconv__avx2<A>(g, X, W, B, Y);
    }
};

template <arithmetic A = ARITH_EXACT>
VETRA_AVX512_TARGET inline void f32_dwconv__avx512(const dwGeometry& g, const float* X, const float* W, const float* B,
                                                   float* Y) {
    dwConvolve<dwLevel__avx512<A>>(g, X, W, B, Y);
}

VETRA_AVX512_TARGET inline void f32_dwconv_fused__avx512(const dwGeometry& g, const float* X, const float* W,
                                                         const float* B, float* Y) {
    f32_dwconv__avx512<ARITH_FUSED>(g, X, W, B, Y);
}
#endif

}  // namespace kernels
}  // namespace vetra
