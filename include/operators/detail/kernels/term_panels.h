// A sum-of-terms convolution over P output positions, in blocks of set.nb
// position tiles. Each block's input is first packed into a panel, term
// after term per tile (term t of the block's tile b at panel + (b * T + t) *
// tile), and then summed by f32_termBlock. The passes after the convolution
// (or nullptr) run on each block's channels as soon as they are summed.
//
// forRanges(count, grain, fn) must call fn(begin, end) on contiguous ranges
// that cover [0, count) once, the way a thread pool's parallelFor does;
// serialRanges calls fn(0, count). Whatever the split, every output is
// summed by one call in the order of the plain loop: the split only decides
// which thread sums it.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "f32_term_tile.h"
#include "fused_passes.h"
#include "neon_term_tile.h"
#include "x86_target.h"

namespace vetra {
namespace kernels {

// A layer's weights are read once per block: wide layers' weights come
// from memory, a line per channel every 16 terms, which the hardware's
// prefetchers do not bring in time for 12 rows at once. The next channel
// tile's rows are fetched while this one sums, spread over its position
// tiles and their terms.
struct weightsAhead {
    const char* next;
    long bytes;  // 0: nothing to fetch
    int tiles;   // position tiles of the block
    weightsAhead(const termTileSet& set, int T, const float* nextRows, int rows, long wStride, int width, int terms)
        : next(reinterpret_cast<const char*>(nextRows)),
          bytes(set.prefetchTerms > 0 && T >= set.prefetchTerms && terms > 0 ? rows * wStride * 4L : 0),
          tiles((width + set.nr * set.lanes - 1) / (set.nr * set.lanes)) {}
    // Position tile b's share of the fetches.
    void share(termTileArgs& a, int b) const {
        a.prefetch = nullptr;
        if (bytes == 0) return;
        const long from = bytes * b / tiles, to = bytes * (b + 1) / tiles;
        a.prefetch = next + from;
        a.prefetchStep = (to - from + a.terms - 1) / a.terms;
    }
};

// Sums for output channels [m0, m1) (m0 a multiple of set.mr) over one block
// of positions, in passes of about set.kc terms; each pass continues the
// stored partial sums, so every output still adds its terms in order. Term t
// of position tile b is read at x + b * xTileStep + t * xTermStep. A channel
// tile's weights for a pass serve every position tile of the block while they
// are in L1.
// With xAt (in-place tiles), term t is read at x + b * xTileStep + xAt[t] instead.
inline void f32_termBlock(const termTileSet& set, int m0, int m1, int T, const float* w, long wStride, const float* x,
                          long xTileStep, long xTermStep, float* y, long yStride, int width, const float* bias,
                          const long* xAt = nullptr) {
    const int tile = set.nr * set.lanes;
    const int passes = T > set.kc ? (T + set.kc - 1) / set.kc : 1;
    const int kc = T > 0 ? (T + passes - 1) / passes : 0;  // even passes: no short last one
    termTileArgs a;
    a.wStride = wStride;
    a.xStride = xTermStep;
    a.yStride = yStride;
    int t0 = 0;
    do {
        const int t1 = std::min(T, t0 + kc);
        a.terms = t1 - t0;
        a.start = t0 == 0;
        a.finish = t1 == T;
        for (int c0 = m0; c0 < m1; c0 += set.mr) {
            const int mr = std::min(set.mr, m1 - c0);
            a.w = w + c0 * wStride + t0;
            a.bias = bias ? bias + c0 : nullptr;
            const weightsAhead ahead(set, T, a.w + set.mr * wStride, std::max(0, std::min(set.mr, m1 - c0 - mr)),
                                     wStride, width, a.terms);
            for (int p0 = 0, b = 0; p0 < width; p0 += tile, ++b) {
                ahead.share(a, b);
                a.width = std::min(tile, width - p0);
                a.x = x + b * xTileStep + t0 * xTermStep;
                a.xAt = xAt ? xAt + t0 : nullptr;
                a.y = y + c0 * yStride + p0;
                set.fn[mr - 1][(a.width + set.lanes - 1) / set.lanes - 1](a);
            }
        }
        t0 = t1;
    } while (t0 < T);
}

// Where term t is read for output position q = oy * OW + ox: at term(t) +
// oy * rowStep + ox * colStep. Term t is the triple (c, ky, kx) = (t / taps,
// t % taps / KW, t % KW); a pointwise convolution has one tap per channel.
struct termSource {
    const float* X;
    long channelStep;    // input distance between channels
    int taps, KW;        // taps per channel and per kernel row
    long kernelRowStep;  // input distance between kernel rows
    int OW;              // output positions per output row
    long rowStep;        // input distance between output rows
    int colStep;         // input distance between output columns
    const float* term(int t) const { return X + (t / taps) * channelStep + (t % taps / KW) * kernelRowStep + t % KW; }
};

// dst[i] = src[i * step] for i < n.
inline void copyRun__scalar(float* dst, const float* src, int n, int step) {
    for (int i = 0; i < n; ++i) dst[i] = src[static_cast<long>(i) * step];
}

#if VETRA_X86
// Vectors never read past the run's last input, src[(n - 1) * step]: a
// stride-2 pair of vectors stops while one more output follows it, and the
// last outputs take masked loads.
VETRA_AVX2_TARGET inline __m256 evenLanes__avx2(__m256 a, __m256 b) {
    const __m256d pairs = _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(pairs, _MM_SHUFFLE(3, 1, 2, 0)));
}

VETRA_AVX2_TARGET inline __m256i firstLanes__avx2(int n) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

VETRA_AVX2_TARGET inline void copyRun__avx2(float* dst, const float* src, int n, int step) {
    if (step > 2) return copyRun__scalar(dst, src, n, step);
    int i = 0;
    __m256 v;
    if (step == 1) {
        for (; i + 8 <= n; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
        if (i == n) return;
        v = _mm256_maskload_ps(src + i, firstLanes__avx2(n - i));
    } else {
        for (; i + 8 < n; i += 8)
            _mm256_storeu_ps(dst + i, evenLanes__avx2(_mm256_loadu_ps(src + 2 * i), _mm256_loadu_ps(src + 2 * i + 8)));
        const int inputs = 2 * (n - i) - 1;
        v = evenLanes__avx2(_mm256_maskload_ps(src + 2 * i, firstLanes__avx2(inputs)),
                            _mm256_maskload_ps(src + 2 * i + 8, firstLanes__avx2(inputs - 8)));
    }
    // A masked store is slow on some cores; the few last outputs go one by one.
    alignas(32) float last[8];
    _mm256_store_ps(last, v);
    std::copy_n(last, n - i, dst + i);
}

VETRA_AVX512_TARGET inline __mmask16 firstLanes__avx512(int n) {
    return n >= 16  ? static_cast<__mmask16>(0xFFFF)
           : n <= 0 ? static_cast<__mmask16>(0)
                    : static_cast<__mmask16>((1u << n) - 1u);
}

VETRA_AVX512_TARGET inline void copyRun__avx512(float* dst, const float* src, int n, int step) {
    if (step > 2) return copyRun__scalar(dst, src, n, step);
    int i = 0;
    if (step == 1) {
        for (; i + 16 <= n; i += 16) _mm512_storeu_ps(dst + i, _mm512_loadu_ps(src + i));
        if (i == n) return;
        const __mmask16 rest = firstLanes__avx512(n - i);
        _mm512_mask_storeu_ps(dst + i, rest, _mm512_maskz_loadu_ps(rest, src + i));
        return;
    }
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    for (; i + 16 < n; i += 16)
        _mm512_storeu_ps(dst + i,
                         _mm512_permutex2var_ps(_mm512_loadu_ps(src + 2 * i), even, _mm512_loadu_ps(src + 2 * i + 16)));
    const int inputs = 2 * (n - i) - 1;
    const __m512 a = _mm512_maskz_loadu_ps(firstLanes__avx512(inputs), src + 2 * i);
    const __m512 b = _mm512_maskz_loadu_ps(firstLanes__avx512(inputs - 16), src + 2 * i + 16);
    _mm512_mask_storeu_ps(dst + i, firstLanes__avx512(n - i), _mm512_permutex2var_ps(a, even, b));
}

#endif

inline void copyRun(isaLevel isa, float* dst, const float* src, int n, int step) {
    switch (isa) {
#if VETRA_X86
        case ISA_AVX512: copyRun__avx512(dst, src, n, step); break;
        case ISA_AVX2: copyRun__avx2(dst, src, n, step); break;
#endif
#if VETRA_NEON
        case ISA_NEON: copyRun__neon(dst, src, n, step); break;
#endif
        default: copyRun__scalar(dst, src, n, step); break;
    }
}

// Terms [t0, t1) of the positions [p0, p0 + width) into the block's panel:
// each tile's share of a term is a few runs, one per output row it crosses.
inline void packTerms(const termTileSet& set, const termSource& s, float* panel, int T, int p0, int width, int t0,
                      int t1) {
    const int tile = set.nr * set.lanes, y0 = p0 / s.OW, x0 = p0 % s.OW;
    const float* base = s.term(t0);
    for (int t = t0; t < t1; ++t) {
        int oy = y0, ox = x0;
        for (int b = 0; b * tile < width; ++b) {
            float* dst = panel + (static_cast<long>(b) * T + t) * tile;
            const int n = std::min(tile, width - b * tile);
            for (int i = 0; i < n;) {
                const int run = std::min(n - i, s.OW - ox);
                copyRun(set.isa, dst + i, base + oy * s.rowStep + static_cast<long>(ox) * s.colStep, run, s.colStep);
                i += run;
                ox += run;
                if (ox == s.OW) ox = 0, ++oy;
            }
        }
        base = t + 1 < t1 ? s.term(t + 1) : base;
    }
}

struct serialRanges {
    template <class F>
    void operator()(long count, long, F&& fn) const {
        if (count > 0) fn(0L, count);
    }
    int threads() const { return 1; }
};

// With this many blocks or more, threads take blocks, each with its own
// panel; with fewer, they share each block's panel and take channel tiles.
constexpr long termPanelsSplitPositions = 4;

// A layer of half this many blocks or fewer has each block cut into slices of
// its channel tiles, about this many pieces in all, each packing its own block's
// panel, so that a few blocks still keep every thread busy: repacking costs
// up to a tenth of a slice's sums, less than the threads that would wait.
constexpr long termPanelsPieces = 32;

// Terms per packing range when threads share a panel.
constexpr long termPanelsPackGrain = 64;

// Y (M, P) = W (M, T) times the terms of s, plus B (or 0.0f).
template <class ForRanges>
inline void f32_termPanels(const termTileSet& set, int M, int T, const float* W, int P, const termSource& s,
                           const float* B, float* Y, const convEpilogue* after, ForRanges&& forRanges) {
    const int tile = set.nr * set.lanes, block = tile * set.nb;
    const long blocks = (P + block - 1) / block, channelTiles = (M + set.mr - 1) / set.mr;
    // A layer of fewer positions than a block needs only their tiles' panel.
    const size_t panelSize = static_cast<size_t>(T) * std::min<long>(block, (P + tile - 1) / tile * tile);
    // Channel tiles [first, last) of the block at p0, and their passes.
    const auto sum = [&](const float* panel, int p0, long first, long last) {
        const int m0 = static_cast<int>(first * set.mr), m1 = static_cast<int>(std::min<long>(M, last * set.mr));
        const int width = std::min(block, P - p0);
        f32_termBlock(set, m0, m1, T, W, T, panel, static_cast<long>(T) * tile, tile, Y + p0, P, width, B);
        if (after) after->run(*after, m0, m1, p0, width);
    };
    if (blocks >= termPanelsSplitPositions) {
        const long slices = std::max(1L, std::min(channelTiles, termPanelsPieces / blocks));
        if (slices > 1 && forRanges.threads() > 1) {
            // Slices of one block would each repack it: the threads pack
            // every block once, then sum from the shared panels.
            std::unique_ptr<float[]> panels(new float[blocks * panelSize]);
            forRanges(blocks * T, termPanelsPackGrain, [&](long first, long last) {
                for (long i = first; i < last;) {
                    const long b = i / T, t0 = i % T, t1 = std::min<long>(T, t0 + last - i);
                    const int p0 = static_cast<int>(b * block);
                    packTerms(set, s, panels.get() + b * panelSize, T, p0, std::min(block, P - p0),
                              static_cast<int>(t0), static_cast<int>(t1));
                    i += t1 - t0;
                }
            });
            forRanges(blocks * slices, 1, [&](long first, long last) {
                for (long piece = first; piece < last; ++piece) {
                    const long b = piece / slices, slice = piece % slices;
                    sum(panels.get() + b * panelSize, static_cast<int>(b * block), channelTiles * slice / slices,
                        channelTiles * (slice + 1) / slices);
                }
            });
            return;
        }
        forRanges(blocks * slices, 1, [&](long first, long last) {
            std::unique_ptr<float[]> panel(new float[panelSize]);
            long packed = -1;
            for (long piece = first; piece < last; ++piece) {
                const long b = piece / slices, slice = piece % slices;
                const int p0 = static_cast<int>(b * block);
                if (b != packed) packTerms(set, s, panel.get(), T, p0, std::min(block, P - p0), 0, T);
                packed = b;
                sum(panel.get(), p0, channelTiles * slice / slices, channelTiles * (slice + 1) / slices);
            }
        });
        return;
    }
    std::vector<float> panel(panelSize);
    for (int p0 = 0; p0 < P; p0 += block) {
        forRanges(T, termPanelsPackGrain, [&](long t0, long t1) {
            packTerms(set, s, panel.data(), T, p0, std::min(block, P - p0), static_cast<int>(t0), static_cast<int>(t1));
        });
        forRanges(channelTiles, 1, [&](long first, long last) { sum(panel.data(), p0, first, last); });
    }
}

}  // namespace kernels
}  // namespace vetra
