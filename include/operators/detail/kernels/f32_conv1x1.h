// Pointwise (1 x 1, group 1, no padding) convolution of one image as a
// product of the (M, C) weights with the (C, P) input over P positions. A
// strided one reads only the positions it needs while packing its panels;
// without padding every tap is inside.
#pragma once

#include <algorithm>

#include "term_panels.h"

namespace vetra {
namespace kernels {

// Rows of at most this many positions are read in place: a tile's terms lie
// a few cache lines apart.
constexpr int pointwiseInPlaceRow = 64;

// Y (M, P) = W (M, C) times X (C, P), plus B (or 0.0f). Longer rows are
// packed block by block into a panel, so that a tile's terms lie one after
// another instead of a whole input row apart: rows a power of two apart fall
// into the same few cache sets, and wide layers touch more pages than the
// TLB holds. The passes after (or nullptr) run on each block as soon as it
// is done.
template <class ForRanges = serialRanges>
inline void f32_conv1x1(const termTileSet& tiles, int C, int M, int P, const float* X, const float* W, const float* B,
                        float* Y, const convEpilogue* after = nullptr, ForRanges&& forRanges = ForRanges()) {
    const termTileSet& set = tiles.forLayer(C, P).forWeightRows(C);
    if (P <= pointwiseInPlaceRow) {
        forRanges((M + set.mr - 1) / set.mr, 1, [&](long first, long last) {
            const int m0 = static_cast<int>(first * set.mr), m1 = static_cast<int>(std::min<long>(M, last * set.mr));
            f32_termBlock(set, m0, m1, C, W, C, X, set.nr * set.lanes, P, Y, P, P, B);
            if (after) after->run(*after, m0, m1, 0, P);
        });
        return;
    }
    f32_termPanels(set, M, C, W, P, termSource{X, P, 1, 1, 0, P, 0, 1}, B, Y, after, forRanges);
}

// Stride (sy, sx) over an H x Wd input: output (OH, OW) reads X at (sy oy, sx ox).
template <class ForRanges = serialRanges>
inline void f32_conv1x1s(const termTileSet& tiles, int C, int M, int H, int Wd, int sy, int sx, int OH, int OW,
                         const float* X, const float* W, const float* B, float* Y, const convEpilogue* after = nullptr,
                         ForRanges&& forRanges = ForRanges()) {
    const termTileSet& set = tiles.forLayer(C, static_cast<long>(OH) * OW).forWeightRows(C);
    const termSource s{X, static_cast<long>(H) * Wd, 1, 1, 0, OW, static_cast<long>(sy) * Wd, sx};
    f32_termPanels(set, M, C, W, OH * OW, s, B, Y, after, forRanges);
}

}  // namespace kernels
}  // namespace vetra
