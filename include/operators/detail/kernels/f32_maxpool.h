// Max pooling over channels-first planes, any kernel, stride, dilation and
// padding, vectors along an output row. The running maximum of each lane
// starts unset, takes the first in-window value, and is then replaced only by
// a strictly greater value (an ordered compare and a blend, not a max
// instruction), so NaNs and signed zeros come out as in the plain loop. A
// window with no position inside the input gives 0. Zen 5 takes 3-wide
// windows at column stride 2 on a kernel of its own (f32_maxpoolPairs__avx512).
#pragma once

#include <algorithm>
#include <vector>

#include "x86_target.h"

namespace vetra {
namespace kernels {

struct poolGeometry {
    int planes;  // batch times channels
    int H, Wd;   // input extents
    int KH, KW;  // window extents
    int sy, sx;  // strides
    int dy, dx;  // dilations
    int pt, pl;  // begin pads
    int OH, OW;  // output extents
};

// Kernel indices [first, last) that land inside an axis of extent n for output o.
inline void poolRange(int o, int s, int pad, int k, int d, int n, int& first, int& last) {
    first = 0;
    while (first < k && o * s - pad + first * d < 0) ++first;
    last = first;
    while (last < k && o * s - pad + last * d < n) ++last;
}

// Column ranges per output column, computed once per call.
struct poolColumns {
    std::vector<int> first, last;
    explicit poolColumns(const poolGeometry& g) : first(g.OW), last(g.OW) {
        for (int ox = 0; ox < g.OW; ++ox) poolRange(ox, g.sx, g.pl, g.KW, g.dx, g.Wd, first[ox], last[ox]);
    }
};

inline void f32_maxpool__scalar(const poolGeometry& g, const float* X, float* Y) {
    const poolColumns cols(g);
    for (int p = 0; p < g.planes; ++p) {
        const float* plane = X + static_cast<long>(p) * g.H * g.Wd;
        float* out = Y + static_cast<long>(p) * g.OH * g.OW;
        for (int oy = 0; oy < g.OH; ++oy) {
            int kyFirst, kyLast;
            poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, kyFirst, kyLast);
            for (int ox = 0; ox < g.OW; ++ox) {
                const int col0 = ox * g.sx - g.pl, kxFirst = cols.first[ox], kxLast = cols.last[ox];
                if (kyFirst == kyLast || kxFirst == kxLast) {
                    out[static_cast<long>(oy) * g.OW + ox] = 0.0f;  // no input position in the window
                    continue;
                }
                // The first value starts the maximum; comparing it with itself changes nothing.
                float m = plane[static_cast<long>(oy * g.sy - g.pt + kyFirst * g.dy) * g.Wd + col0 + kxFirst * g.dx];
                for (int ky = kyFirst; ky < kyLast; ++ky) {
                    const float* row = plane + static_cast<long>(oy * g.sy - g.pt + ky * g.dy) * g.Wd + col0;
                    for (int kx = kxFirst; kx < kxLast; ++kx) {
                        const float v = row[kx * g.dx];
                        m = v > m ? v : m;
                    }
                }
                out[static_cast<long>(oy) * g.OW + ox] = m;
            }
        }
    }
}

constexpr int poolMaxKW = 16;

// With stride s along the row, input column s ox + e (e = kx dx - pl) is
// element ox + floor(e / s) of phase row e mod s, where phase row r holds
// columns r, r + s, r + 2 s, ...: every tap becomes a contiguous load.
struct poolPhases {
    int s, len;               // phase count and phase row length
    std::vector<float> rows;  // [phase][input row][len]
    long tap[poolMaxKW];      // per kernel column: offset of its phase row start plus floor(e / s)
    explicit poolPhases(const poolGeometry& g) : s(g.sx), len((g.Wd + g.sx - 1) / g.sx + 1) {
        rows.resize(static_cast<size_t>(s) * g.H * len);
        for (int kx = 0; kx < g.KW && kx < poolMaxKW; ++kx) {
            const int e = kx * g.dx - g.pl;
            const int r = ((e % s) + s) % s, q = (e - r) / s;
            tap[kx] = static_cast<long>(r) * g.H * len + q;
        }
    }
    void split(const poolGeometry& g, const float* plane) {
        for (int r = 0; r < s; ++r)
            for (int iy = 0; iy < g.H; ++iy) {
                const float* src = plane + static_cast<long>(iy) * g.Wd + r;
                float* dst = rows.data() + (static_cast<long>(r) * g.H + iy) * len;
                const int n = (g.Wd - r + s - 1) / s;
                for (int i = 0; i < n; ++i) dst[i] = src[static_cast<long>(i) * s];
            }
    }
    // Input row iy as read by kernel column kx, at output column 0.
    const float* row(int kx, int iy) const { return rows.data() + tap[kx] + static_cast<long>(iy) * len; }
};

#if VETRA_X86
// Stride 2: two loads and two permutes per 16 even and 16 odd columns.
VETRA_AVX512_TARGET inline void splitPairs__avx512(const poolGeometry& g, const float* plane, poolPhases& ph) {
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    for (int iy = 0; iy < g.H; ++iy) {
        const float* src = plane + static_cast<long>(iy) * g.Wd;
        float* e = ph.rows.data() + static_cast<long>(iy) * ph.len;
        float* o = e + static_cast<long>(g.H) * ph.len;
        for (int c = 0; c < g.Wd; c += 32) {
            const int left = g.Wd - c;
            const __mmask16 k0 =
                left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
            const __mmask16 k1 = left >= 32  ? static_cast<__mmask16>(0xFFFF)
                                 : left > 16 ? static_cast<__mmask16>((1u << (left - 16)) - 1u)
                                             : static_cast<__mmask16>(0);
            const __m512 a = _mm512_maskz_loadu_ps(k0, src + c), b = _mm512_maskz_loadu_ps(k1, src + c + 16);
            const int nEven = std::min(16, (left + 1) / 2), nOdd = std::min(16, left / 2);
            _mm512_mask_storeu_ps(e + c / 2, static_cast<__mmask16>((1u << nEven) - 1u),
                                  _mm512_permutex2var_ps(a, even, b));
            _mm512_mask_storeu_ps(o + c / 2, static_cast<__mmask16>((1u << nOdd) - 1u),
                                  _mm512_permutex2var_ps(a, odd, b));
        }
    }
}

#endif

inline bool poolTapInside(const poolGeometry& g, int ox, int kx) {
    const int col = ox * g.sx - g.pl + kx * g.dx;
    return ox < g.OW && col >= 0 && col < g.Wd;
}

#if VETRA_X86

VETRA_AVX2_TARGET inline void f32_maxpool__avx2(const poolGeometry& g, const float* X, float* Y) {
    if (g.KW > poolMaxKW) return f32_maxpool__scalar(g, X, Y);
    const __m256 ones = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    poolPhases phases(g);
    for (int p = 0; p < g.planes; ++p) {
        phases.split(g, X + static_cast<long>(p) * g.H * g.Wd);
        float* out = Y + static_cast<long>(p) * g.OH * g.OW;
        for (int ox0 = 0; ox0 < g.OW; ox0 += 8) {
            alignas(32) int lane[8];
            __m256 valid[poolMaxKW];
            for (int kx = 0; kx < g.KW; ++kx) {
                for (int l = 0; l < 8; ++l) lane[l] = poolTapInside(g, ox0 + l, kx) ? -1 : 0;
                valid[kx] = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(lane)));
            }
            for (int l = 0; l < 8; ++l) lane[l] = ox0 + l < g.OW ? -1 : 0;
            const __m256i store = _mm256_load_si256(reinterpret_cast<const __m256i*>(lane));
            for (int oy = 0; oy < g.OH; ++oy) {
                int kyFirst, kyLast;
                poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, kyFirst, kyLast);
                __m256 m = _mm256_setzero_ps();  // stays 0 in lanes whose window is empty
                __m256 isSet = _mm256_setzero_ps();
                for (int ky = kyFirst; ky < kyLast; ++ky) {
                    const int iy = oy * g.sy - g.pt + ky * g.dy;
                    for (int kx = 0; kx < g.KW; ++kx) {
                        const __m256 v = _mm256_maskload_ps(phases.row(kx, iy) + ox0, _mm256_castps_si256(valid[kx]));
                        const __m256 take = _mm256_and_ps(
                            valid[kx], _mm256_or_ps(_mm256_cmp_ps(v, m, _CMP_GT_OQ), _mm256_xor_ps(isSet, ones)));
                        m = _mm256_blendv_ps(m, v, take);
                        isSet = _mm256_or_ps(isSet, valid[kx]);
                    }
                }
                _mm256_maskstore_ps(out + static_cast<long>(oy) * g.OW + ox0, store, m);
            }
        }
    }
}

// AMD's cores take masked loads and stores slowly: the same arithmetic with
// masks only where a vector reaches past the row's ends or an edge tap, row
// after row, and stride-2 planes split by shuffles.
VETRA_AVX2_TARGET inline void splitPairs__avx2(const poolGeometry& g, const float* plane, poolPhases& ph) {
    for (int iy = 0; iy < g.H; ++iy) {
        const float* src = plane + static_cast<long>(iy) * g.Wd;
        float* e = ph.rows.data() + static_cast<long>(iy) * ph.len;
        float* o = e + static_cast<long>(g.H) * ph.len;
        int c = 0;
        for (; c + 16 <= g.Wd; c += 16) {
            const __m256 a = _mm256_loadu_ps(src + c), b = _mm256_loadu_ps(src + c + 8);
            const __m256 evens = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m256 odds = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm256_storeu_ps(e + c / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), 0xD8)));
            _mm256_storeu_ps(o + c / 2, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odds), 0xD8)));
        }
        for (; c < g.Wd; ++c) {
            if (c % 2)
                o[c / 2] = src[c];
            else
                e[c / 2] = src[c];
        }
    }
}

VETRA_AVX2_TARGET inline void f32_maxpoolUnmasked__avx2(const poolGeometry& g, const float* X, float* Y) {
    if (g.KW > poolMaxKW) return f32_maxpool__scalar(g, X, Y);
    const __m256 ones = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    poolPhases phases(g);
    const int blocks = (g.OW + 7) / 8;
    // Per block of 8 output columns: whether every tap of every lane is
    // inside, and else the lanes each kernel column reads.
    std::vector<char> whole(blocks);
    std::vector<int> valid(static_cast<size_t>(blocks) * g.KW * 8);
    for (int b = 0; b < blocks; ++b) {
        bool all = b * 8 + 8 <= g.OW;
        for (int kx = 0; kx < g.KW; ++kx)
            for (int l = 0; l < 8; ++l) {
                const bool inside = poolTapInside(g, b * 8 + l, kx);
                valid[(static_cast<size_t>(b) * g.KW + kx) * 8 + l] = inside ? -1 : 0;
                all = all && inside;
            }
        whole[b] = all;
    }
    for (int p = 0; p < g.planes; ++p) {
        if (g.sx == 2)
            splitPairs__avx2(g, X + static_cast<long>(p) * g.H * g.Wd, phases);
        else
            phases.split(g, X + static_cast<long>(p) * g.H * g.Wd);
        float* out = Y + static_cast<long>(p) * g.OH * g.OW;
        for (int oy = 0; oy < g.OH; ++oy) {
            int kyFirst, kyLast;
            poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, kyFirst, kyLast);
            float* o = out + static_cast<long>(oy) * g.OW;
            for (int b = 0; b < blocks; ++b) {
                const int ox0 = b * 8;
                if (whole[b] && kyFirst < kyLast) {
                    // The first tap starts every lane's maximum.
                    const int iy0 = oy * g.sy - g.pt + kyFirst * g.dy;
                    __m256 m = _mm256_loadu_ps(phases.row(0, iy0) + ox0);
                    for (int ky = kyFirst; ky < kyLast; ++ky) {
                        const int iy = oy * g.sy - g.pt + ky * g.dy;
                        for (int kx = ky == kyFirst ? 1 : 0; kx < g.KW; ++kx) {
                            const __m256 v = _mm256_loadu_ps(phases.row(kx, iy) + ox0);
                            m = _mm256_blendv_ps(m, v, _mm256_cmp_ps(v, m, _CMP_GT_OQ));
                        }
                    }
                    _mm256_storeu_ps(o + ox0, m);
                    continue;
                }
                const int* lanes = valid.data() + static_cast<size_t>(b) * g.KW * 8;
                __m256 m = _mm256_setzero_ps();  // stays 0 in lanes whose window is empty
                __m256 isSet = _mm256_setzero_ps();
                for (int ky = kyFirst; ky < kyLast; ++ky) {
                    const int iy = oy * g.sy - g.pt + ky * g.dy;
                    for (int kx = 0; kx < g.KW; ++kx) {
                        const __m256i inside = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + kx * 8));
                        const __m256 v = _mm256_maskload_ps(phases.row(kx, iy) + ox0, inside);
                        const __m256 take =
                            _mm256_and_ps(_mm256_castsi256_ps(inside),
                                          _mm256_or_ps(_mm256_cmp_ps(v, m, _CMP_GT_OQ), _mm256_xor_ps(isSet, ones)));
                        m = _mm256_blendv_ps(m, v, take);
                        isSet = _mm256_or_ps(isSet, _mm256_castsi256_ps(inside));
                    }
                }
                if (ox0 + 8 <= g.OW) {
                    _mm256_storeu_ps(o + ox0, m);
                } else {
                    alignas(32) float last[8];
                    _mm256_store_ps(last, m);
                    std::copy_n(last, g.OW - ox0, o + ox0);
                }
            }
        }
    }
}

VETRA_AVX512_TARGET inline void f32_maxpool__avx512(const poolGeometry& g, const float* X, float* Y) {
    if (g.KW > poolMaxKW) return f32_maxpool__scalar(g, X, Y);
    poolPhases phases(g);
    for (int p = 0; p < g.planes; ++p) {
        if (g.sx == 2)
            splitPairs__avx512(g, X + static_cast<long>(p) * g.H * g.Wd, phases);
        else
            phases.split(g, X + static_cast<long>(p) * g.H * g.Wd);
        float* out = Y + static_cast<long>(p) * g.OH * g.OW;
        for (int ox0 = 0; ox0 < g.OW; ox0 += 16) {
            __mmask16 valid[poolMaxKW];
            for (int kx = 0; kx < g.KW; ++kx) {
                unsigned bits = 0;
                for (int l = 0; l < 16; ++l) bits |= poolTapInside(g, ox0 + l, kx) ? 1u << l : 0u;
                valid[kx] = static_cast<__mmask16>(bits);
            }
            const int n = std::min(16, g.OW - ox0);
            const __mmask16 store = static_cast<__mmask16>((1u << n) - 1u);
            for (int oy = 0; oy < g.OH; ++oy) {
                int kyFirst, kyLast;
                poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, kyFirst, kyLast);
                __m512 m = _mm512_setzero_ps();  // stays 0 in lanes whose window is empty
                __mmask16 isSet = 0;
                for (int ky = kyFirst; ky < kyLast; ++ky) {
                    const int iy = oy * g.sy - g.pt + ky * g.dy;
                    for (int kx = 0; kx < g.KW; ++kx) {
                        const __m512 v = _mm512_maskz_loadu_ps(valid[kx], phases.row(kx, iy) + ox0);
                        const __mmask16 greater = _mm512_mask_cmp_ps_mask(valid[kx], v, m, _CMP_GT_OQ);
                        m = _mm512_mask_mov_ps(m, static_cast<__mmask16>(greater | (valid[kx] & ~isSet)), v);
                        isSet = static_cast<__mmask16>(isSet | valid[kx]);
                    }
                }
                _mm512_mask_storeu_ps(out + static_cast<long>(oy) * g.OW + ox0, store, m);
            }
        }
    }
}
#endif

// 3-wide windows at column stride 2 without dilation, every window holding an
// input position. Replacing a position outside the input by the nearest one
// inside repeats a value of the same window next to where the plain loop meets
// it, and meeting a value again never changes the maximum (nothing already met
// is strictly greater than it), so edges need no masks and no empty-lane
// bookkeeping. vmaxps(v, m) is exactly "v > m ? v : m": NaN and -0 against +0
// come out as in the plain loop.
inline bool poolPairsFit(const poolGeometry& g) {
    if (g.KW != 3 || g.sx != 2 || g.dx != 1 || g.dy != 1) return false;
    for (int oy = 0; oy < g.OH; ++oy) {
        int first, last;
        poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, first, last);
        if (first == last) return false;
    }
    for (int ox = 0; ox < g.OW; ++ox) {
        int first, last;
        poolRange(ox, g.sx, g.pl, g.KW, g.dx, g.Wd, first, last);
        if (first == last) return false;
    }
    return true;
}

// Sixteen output columns: taps 0 and 1 permute a pair of row vectors, each
// index naming a lane's column counted from the pair's start. Tap 2 of a lane
// is tap 0 of the next, and of the last lane the column named by tail.
struct poolPairBlock {
    alignas(64) int index[2][16];
    int start, tail;
    unsigned short inside[2];  // per half of the pair: the lanes inside the row
};

inline std::vector<poolPairBlock> poolPairBlocks(const poolGeometry& g) {
    const auto column = [&g](int ox, int tap) { return std::min(std::max(2 * ox - g.pl + tap, 0), g.Wd - 1); };
    std::vector<poolPairBlock> blocks((g.OW + 15) / 16);
    for (size_t b = 0; b < blocks.size(); ++b) {
        poolPairBlock& k = blocks[b];
        const int ox0 = static_cast<int>(b) * 16;
        k.start = column(ox0, 0);
        k.tail = column(ox0 + 15, 2);
        for (int tap = 0; tap < 2; ++tap)
            for (int l = 0; l < 16; ++l) k.index[tap][l] = column(ox0 + l, tap) - k.start;
        for (int half = 0; half < 2; ++half) {
            const int n = std::min(std::max(g.Wd - k.start - 16 * half, 0), 16);
            k.inside[half] = static_cast<unsigned short>((1u << n) - 1u);
        }
    }
    return blocks;
}

#if VETRA_X86
// vmaxps(v, m). Here and below the all-lanes mask spares GCC 12's false "may
// be used uninitialized" of the unmasked intrinsic.
VETRA_AVX512_TARGET inline __m512 greaterOf__avx512(__m512 v, __m512 m) {
    return _mm512_mask_max_ps(m, static_cast<__mmask16>(0xFFFF), v, m);
}

// A block's permutes, load masks and columns, in registers.
struct poolPairLanes {
    __m512i i0, i1;
    __mmask16 lo, hi;
    int start, tail;
};

VETRA_AVX512_TARGET inline poolPairLanes pairLanes__avx512(const poolPairBlock& k) {
    return {_mm512_load_si512(k.index[0]), _mm512_load_si512(k.index[1]), k.inside[0], k.inside[1], k.start, k.tail};
}

// The block's three taps of one input row.
VETRA_AVX512_TARGET inline void pairTaps__avx512(const poolPairLanes& k, const float* row, __m512& t0, __m512& t1,
                                                 __m512& t2) {
    const __m512 lo = _mm512_maskz_loadu_ps(k.lo, row + k.start), hi = _mm512_maskz_loadu_ps(k.hi, row + k.start + 16);
    t0 = _mm512_permutex2var_ps(lo, k.i0, hi);
    t1 = _mm512_permutex2var_ps(lo, k.i1, hi);
    const __m512i next = _mm512_castps_si512(_mm512_set1_ps(row[k.tail]));
    t2 = _mm512_castsi512_ps(
        _mm512_mask_alignr_epi32(next, static_cast<__mmask16>(0xFFFF), next, _mm512_castps_si512(t0), 1));
}

VETRA_AVX512_TARGET inline void pairStore__avx512(float* o, int n, __m512 m) {
    if (n == 16)
        _mm512_storeu_ps(o, m);
    else
        _mm512_mask_storeu_ps(o, static_cast<__mmask16>((1u << n) - 1u), m);
}

// Output row oy of the block, window rows outside the input reading the
// nearest inside one.
VETRA_AVX512_TARGET inline void pairWindowRow__avx512(const poolGeometry& g, const poolPairLanes& k, const float* plane,
                                                      int oy, float* o, int n) {
    __m512 m = _mm512_setzero_ps(), t0, t1, t2;
    for (int ky = 0; ky < g.KH; ++ky) {
        const int iy = std::min(std::max(oy * g.sy - g.pt + ky, 0), g.H - 1);
        pairTaps__avx512(k, plane + static_cast<long>(iy) * g.Wd, t0, t1, t2);
        m = ky == 0 ? t0 : greaterOf__avx512(t0, m);
        m = greaterOf__avx512(t1, m);
        m = greaterOf__avx512(t2, m);
    }
    pairStore__avx512(o, n, m);
}

VETRA_AVX512_TARGET inline void f32_maxpoolPairs__avx512(const poolGeometry& g, const float* X, float* Y) {
    if (!poolPairsFit(g)) return f32_maxpool__avx512(g, X, Y);
    const std::vector<poolPairBlock> blocks = poolPairBlocks(g);
    const int H = g.H, W = g.Wd, KH = g.KH, sy = g.sy, pt = g.pt, OH = g.OH, OW = g.OW;
    // Output rows whose window rows are all inside; with 3 rows at stride 2
    // each keeps its last row's taps for the next.
    const bool carried = KH == 3 && sy == 2;
    const int inFirst = carried ? std::min((pt + 1) / 2, OH) : OH;
    const int lastTop = H - 3 + pt;  // twice the last such row's index
    const int inEnd = carried && lastTop >= 0 ? std::max(std::min(OH, lastTop / 2 + 1), inFirst) : inFirst;
    // Each block walks down the rows of a plane, a stride the hardware
    // prefetcher does not follow far enough: the inside rows' vectors fetch
    // the next plane's cache lines, a few each.
    const long planeSize = static_cast<long>(H) * W;
    const long vectors = static_cast<long>(blocks.size()) * std::max(inEnd - inFirst, 1);
    const long linesPerVector = (planeSize / 16 + vectors) / vectors;
    for (int p = 0; p < g.planes; ++p) {
        const float* plane = X + p * planeSize;
        float* out = Y + static_cast<long>(p) * OH * OW;
        const float* next = plane + planeSize;
        const float* nextEnd = p + 1 < g.planes ? next + planeSize : next;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const poolPairLanes k = pairLanes__avx512(blocks[b]);
            const int ox0 = static_cast<int>(b) * 16, n = std::min(16, OW - ox0);
            for (int oy = 0; oy < inFirst; ++oy)
                pairWindowRow__avx512(g, k, plane, oy, out + static_cast<long>(oy) * OW + ox0, n);
            if (inFirst < inEnd) {
                __m512 p0, p1, p2, q0, q1, q2, r0, r1, r2;
                pairTaps__avx512(k, plane + static_cast<long>(2 * inFirst - pt) * W, p0, p1, p2);
                for (int oy = inFirst; oy < inEnd; ++oy) {
                    const float* row = plane + static_cast<long>(2 * oy - pt + 1) * W;
                    pairTaps__avx512(k, row, q0, q1, q2);
                    pairTaps__avx512(k, row + W, r0, r1, r2);
                    __m512 m = greaterOf__avx512(p1, p0);
                    m = greaterOf__avx512(p2, m);
                    m = greaterOf__avx512(q0, m);
                    m = greaterOf__avx512(q1, m);
                    m = greaterOf__avx512(q2, m);
                    m = greaterOf__avx512(r0, m);
                    m = greaterOf__avx512(r1, m);
                    m = greaterOf__avx512(r2, m);
                    pairStore__avx512(out + static_cast<long>(oy) * OW + ox0, n, m);
                    p0 = r0, p1 = r1, p2 = r2;
                    for (long i = 0; i < linesPerVector && next < nextEnd; ++i, next += 16)
                        _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
                }
            }
            for (int oy = inEnd; oy < OH; ++oy)
                pairWindowRow__avx512(g, k, plane, oy, out + static_cast<long>(oy) * OW + ox0, n);
        }
    }
}
#endif

}  // namespace kernels
}  // namespace vetra
