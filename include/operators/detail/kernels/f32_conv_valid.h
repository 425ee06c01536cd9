// Full (group 1) convolution without padding or dilation: the terms are the
// (channel, kernel row, kernel column) triples in the order of the plain
// loop, and the weights (M, C, KH, KW) are already laid out in that order.
// Each block of output positions (rows after one another) is packed term by
// term into a panel, every term a shifted, strided view of its input plane.
// The passes after (or nullptr) run on each block as soon as it is done.
//
// Tiles that read in place (tiles.inPlace) skip the panels: the output is
// summed as rows as wide as the input's, so that every term is one shifted
// view of the input at every position; the columns past OW read the next
// input row, and are summed and dropped. A stride above 1 first splits the
// input into its sy * sx phases (the rows and columns of one remainder), each
// term then a shifted view of one phase, read at stride 1.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "term_panels.h"

namespace vetra {
namespace kernels {

// The input as the in-place tiles read it: term t at output row oy, column
// ox (ox < OW) at X + xAt[t] + oy * rowWidth + ox.
struct inPlaceInput {
    const float* X;
    int rowWidth;
    std::vector<long> xAt;
    std::unique_ptr<float[]> phases;  // stride above 1: the phase planes X points to
};

// Phase (c, py, px) is plane (c * sy + py) * sx + px of ceil(H / sy) rows of
// ceil(Wd / sx) columns, element (r, q) = X[c][r * sy + py][q * sx + px], and
// 0.0f where that lies outside X (never read for an output kept).
template <class ForRanges>
inline inPlaceInput phasesOf(isaLevel isa, int C, int H, int Wd, int KH, int KW, int sy, int sx, const float* X,
                             ForRanges& forRanges) {
    inPlaceInput in;
    const int Hp = (H + sy - 1) / sy, Wp = (Wd + sx - 1) / sx;
    const long phase = static_cast<long>(Hp) * Wp, plane = static_cast<long>(H) * Wd;
    in.rowWidth = Wp;
    if (sy == 1 && sx == 1) {
        in.X = X;
    } else {
        in.phases.reset(new float[static_cast<size_t>(C) * sy * sx * phase]);
        in.X = in.phases.get();
        forRanges(static_cast<long>(C) * sy * sx, 1, [&](long first, long last) {
            for (long k = first; k < last; ++k) {
                const int c = static_cast<int>(k / (sy * sx)), py = static_cast<int>(k / sx % sy),
                          px = static_cast<int>(k % sx);
                const int columns = (Wd - px + sx - 1) / sx;
                float* dst = in.phases.get() + k * phase;
                for (int r = 0; r < Hp; ++r, dst += Wp) {
                    const int row = r * sy + py;
                    const int n = row < H ? columns : 0;
                    if (n > 0) copyRun(isa, dst, X + c * plane + static_cast<long>(row) * Wd + px, n, sx);
                    std::fill(dst + n, dst + Wp, 0.0f);
                }
            }
        });
    }
    const long channel = in.phases ? phase * sy * sx : plane;
    for (int c = 0; c < C; ++c)
        for (int ky = 0; ky < KH; ++ky)
            for (int kx = 0; kx < KW; ++kx)
                in.xAt.push_back(c * channel + (in.phases ? ((ky % sy) * sx + kx % sx) * phase : 0) +
                                 static_cast<long>(ky / sy) * Wp + kx / sx);
    return in;
}

#if VETRA_X86
VETRA_AVX512_TARGET inline void streamRun__avx512(float* dst, const float* src, long n) {
    long i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(dst + i) % 64 != 0; ++i) dst[i] = src[i];
    for (; i + 16 <= n; i += 16) _mm512_stream_ps(dst + i, _mm512_loadu_ps(src + i));
    for (; i < n; ++i) dst[i] = src[i];
}
#endif

// dst[i] = src[i] for i < n. With passes to run on the block from the cache,
// the convolution's own output is read by nothing soon: non-temporal stores
// spare fetching its lines before writing them.
inline void storeSums(isaLevel isa, bool stream, float* dst, const float* src, long n) {
#if VETRA_X86
    if (stream && isa == ISA_AVX512) return streamRun__avx512(dst, src, n);
#endif
    std::copy_n(src, n, dst);
}

inline void storesDone(isaLevel isa, bool stream) {
#if VETRA_X86
    if (stream && isa == ISA_AVX512) _mm_sfence();
#endif
}

// Blocks of whole output rows, about set.nb tiles each; a block is summed
// into wide rows of its own, which are then closed up to OW columns, copied
// out, and read by the passes after from there.
template <class ForRanges>
inline void f32_convValidInPlace(const termTileSet& set, int C, int M, int H, int Wd, int KH, int KW, int sy, int sx,
                                 int OH, int OW, const float* X, const float* W, const float* B, float* Y,
                                 const convEpilogue* after, ForRanges&& forRanges) {
    const int T = C * KH * KW, P = OH * OW, tile = set.nr * set.lanes;
    const inPlaceInput in = phasesOf(set.isa, C, H, Wd, KH, KW, sy, sx, X, forRanges);
    const int Wp = in.rowWidth;
    const int rows = std::max(1, std::min(OH, (set.nb * tile + Wp / 2) / Wp));
    const long blocks = (OH + rows - 1) / rows, channelTiles = (M + set.mr - 1) / set.mr;
    const long slices = std::max(1L, std::min(channelTiles, termPanelsPieces / blocks));
    forRanges(blocks * slices, 1, [&](long first, long last) {
        const long wide = static_cast<long>(rows) * Wp;
        std::unique_ptr<float[]> sums(new float[static_cast<size_t>(M) * wide]);
        for (long piece = first; piece < last; ++piece) {
            const long b = piece / slices, slice = piece % slices;
            const int oy0 = static_cast<int>(b * rows), oy1 = std::min(OH, oy0 + rows);
            const int m0 = static_cast<int>(channelTiles * slice / slices * set.mr),
                      m1 = static_cast<int>(std::min<long>(M, channelTiles * (slice + 1) / slices * set.mr));
            const int width = (oy1 - oy0 - 1) * Wp + OW;
            f32_termBlock(set, m0, m1, T, W, T, in.X + static_cast<long>(oy0) * Wp, tile, 0, sums.get(), wide, width, B,
                          in.xAt.data());
            const long p0 = static_cast<long>(oy0) * OW, n = static_cast<long>(oy1 - oy0) * OW;
            for (int c = m0; c < m1; ++c) {
                float* own = sums.get() + c * wide;
                for (int r = 1; r < oy1 - oy0 && OW < Wp; ++r)
                    std::memmove(own + r * OW, own + static_cast<long>(r) * Wp, sizeof(float) * OW);
                storeSums(set.isa, after != nullptr, Y + static_cast<long>(c) * P + p0, own, n);
            }
            if (after) {
                convEpilogue fromSums = *after;
                fromSums.sums = sums.get();
                fromSums.sumsPlane = wide;
                after->run(fromSums, m0, m1, p0, n);
            }
        }
        storesDone(set.isa, after != nullptr);
    });
}

template <class ForRanges = serialRanges>
inline void f32_convValid(const termTileSet& tiles, int C, int M, int H, int Wd, int KH, int KW, int sy, int sx, int OH,
                          int OW, const float* X, const float* W, const float* B, float* Y,
                          const convEpilogue* after = nullptr, ForRanges&& forRanges = ForRanges()) {
    const long weightRow = static_cast<long>(C) * KH * KW;
    if (tiles.inPlace)
        return f32_convValidInPlace(tiles.inPlace->forWeightRows(weightRow), C, M, H, Wd, KH, KW, sy, sx, OH, OW, X, W,
                                    B, Y, after, forRanges);
    const termTileSet& set = tiles.forWeightRows(weightRow);
    const termSource s{X, static_cast<long>(H) * Wd, KH * KW, KW, Wd, OW, static_cast<long>(sy) * Wd, sx};
    f32_termPanels(set, M, C * KH * KW, W, OH * OW, s, B, Y, after, forRanges);
}

}  // namespace kernels
}  // namespace vetra
