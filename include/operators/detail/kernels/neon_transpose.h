// The neon level's input transpose (f32_transpose_channels_first.h): for 3
// or 4 channels, one de-interleaving load (ld3, ld4) brings 4 positions of
// every channel, of which an output row keeps its own; other channel counts
// take the portable loop. A copy: the bits are the input's.
#pragma once

#include <algorithm>

#include "f32_transpose_channels_first.h"
#include "neon_target.h"

#if VETRA_NEON
namespace vetra {
namespace kernels {

// Positions [first, last) of channel K from the image at x (C channels a position).
template <int C, int K>
inline void channelRow__neon(const float* x, float* y, long first, long last) {
    long p = first;
    for (; p + 4 <= last; p += 4) {
        if constexpr (C == 3)
            vst1q_f32(y + p, vld3q_f32(x + p * C).val[K]);
        else
            vst1q_f32(y + p, vld4q_f32(x + p * C).val[K]);
    }
    for (; p < last; ++p) y[p] = x[p * C + K];
}

template <int C>
inline void channelRowOf__neon(int c, const float* x, float* y, long first, long last) {
    switch (c) {
        case 0: return channelRow__neon<C, 0>(x, y, first, last);
        case 1: return channelRow__neon<C, 1>(x, y, first, last);
        case 2: return channelRow__neon<C, 2>(x, y, first, last);
        default: return channelRow__neon<C, C - 1>(x, y, first, last);
    }
}

inline void f32_transposeChannelsFirst__neon(long N, long HW, long C, const float* X, float* Y, long begin, long end) {
    if (C != 3 && C != 4) return f32_transposeChannelsFirst(N, HW, C, X, Y, begin, end);
    if (HW <= 0) return;
    end = std::min(end, N * C * HW);
    for (long row = begin / HW; row * HW < end; ++row) {
        const float* x = X + (row / C) * HW * C;
        const int c = static_cast<int>(row % C);
        const long first = std::max(begin - row * HW, 0L), last = std::min(end - row * HW, HW);
        if (C == 3)
            channelRowOf__neon<3>(c, x, Y + row * HW, first, last);
        else
            channelRowOf__neon<4>(c, x, Y + row * HW, first, last);
    }
}

}  // namespace kernels
}  // namespace vetra
#endif
