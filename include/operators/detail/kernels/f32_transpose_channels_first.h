// Channels-last (N, H, W, C) to channels-first (N, C, H, W), the permutation
// {0, 3, 1, 2}: a loop written for it runs some fifty times faster than the
// general index walk; the compiler's code for it needs no hand-written vectors.
#pragma once

#include <algorithm>

namespace vetra {
namespace kernels {

// Output elements [begin, end) of Y, row by row: output row n C + c is
// channel c of image n, gathered from X with stride C.
inline void f32_transposeChannelsFirst(long N, long HW, long C, const float* X, float* Y, long begin, long end) {
    if (HW <= 0) return;
    end = std::min(end, N * C * HW);
    for (long row = begin / HW; row * HW < end; ++row) {
        const float* x = X + (row / C) * HW * C + row % C;
        float* y = Y + row * HW;
        const long first = std::max(begin - row * HW, 0L), last = std::min(end - row * HW, HW);
        for (long p = first; p < last; ++p) y[p] = x[p * C];
    }
}

}  // namespace kernels
}  // namespace vetra
