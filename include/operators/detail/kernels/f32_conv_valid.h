// Full (group 1) convolution without padding or dilation: the terms are the
// (channel, kernel row, kernel column) triples in the order of the plain
// loop, and the weights (M, C, KH, KW) are already laid out in that order.
// Each block of output positions (rows after one another) is packed term by
// term into a panel, every term a shifted, strided view of its input plane.
// The passes after (or nullptr) run on each block as soon as it is done.
#pragma once

#include "term_panels.h"

namespace vetra {
namespace kernels {

template <class ForRanges = serialRanges>
inline void f32_convValid(const termTileSet& tiles, int C, int M, int H, int Wd, int KH, int KW, int sy, int sx, int OH,
                          int OW, const float* X, const float* W, const float* B, float* Y,
                          const convEpilogue* after = nullptr, ForRanges&& forRanges = ForRanges()) {
    const termTileSet& set = tiles.forWeightRows(static_cast<long>(C) * KH * KW);
    const termSource s{X, static_cast<long>(H) * Wd, KH * KW, KW, Wd, OW, static_cast<long>(sy) * Wd, sx};
    f32_termPanels(set, M, C * KH * KW, W, OH * OW, s, B, Y, after, forRanges);
}

}  // namespace kernels
}  // namespace vetra
