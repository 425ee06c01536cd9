// Window geometry shared by Conv and MaxPool: per-axis parameters of a
// channels-first layout spread over four axes (batch, channels, two spatial).
// Axes the input lacks keep extent 1, kernel 1, stride 1 and no padding.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vetra {

struct windowGeometry {
    int x[4] = {1, 1, 1, 1};    // input extents
    int k[4] = {1, 1, 1, 1};    // kernel extents; for Conv k[1] is the channels per group
    int s[4] = {1, 1, 1, 1};    // strides
    int d[4] = {1, 1, 1, 1};    // dilations
    int pb[4] = {0, 0, 0, 0};   // begin pads
    int pe[4] = {0, 0, 0, 0};   // end pads
    int out[4] = {1, 1, 1, 1};  // output extents; for Conv out[1] is the output channel count M
};

// Where the pads of the spatial axes come from: the pads list, or the
// "SAME_*" rule with the odd unit at the end (upper) or the beginning (lower).
enum windowPadding { padExplicit, padSameUpper, padSameLower };

inline windowPadding windowPaddingOf(const std::string& autoPad) {
    if (autoPad == "SAME_UPPER") return padSameUpper;
    if (autoPad == "SAME_LOWER") return padSameLower;
    return padExplicit;
}

// The n values of a per-spatial-axis list belong to the last n axes of a
// rank-`rank` layout. A value that would land before axis 0 has no axis and
// is dropped, so no list length can write outside the four entries.
inline void alignRight(const std::vector<int>& values, size_t rank, int (&axes)[4]) {
    const long n = long(values.size());
    for (long j = 0; j < n; ++j) {
        const long axis = long(rank) - n + j;
        if (axis >= 0 && axis < 4) axes[axis] = values[j];
    }
}

// Pads list all begin values, then all end values. A list of at most
// rank - 2 entries holds begin values only, and the end pads stay 0.
inline void alignPads(const std::vector<int>& pads, size_t rank, int (&begin)[4], int (&end)[4]) {
    const long n = long(pads.size());
    const long h = (rank > 2 && n > long(rank) - 2) ? n / 2 : n;
    for (long j = 0; j < h; ++j) {
        const long axis = long(rank) - h + j;
        if (axis < 0 || axis >= 4) continue;
        begin[axis] = pads[j];
        if (h + j < n) end[axis] = pads[h + j];
    }
}

// Extents of an input of shape xShape (rank at most 4, every dimension below
// 2^31) with its kernel, strides, dilations and explicit pads. The output
// extents of the batch and channel axes are those of the input; the spatial
// ones are left to samePadding, convExtent or poolExtent.
inline windowGeometry alignWindow(const std::vector<size_t>& xShape, const std::vector<int>& kernel,
                                  const std::vector<int>& strides, const std::vector<int>& dilations,
                                  const std::vector<int>& pads) {
    windowGeometry g;
    const size_t rank = xShape.size();
    for (size_t a = 0; a < rank && a < 4; ++a) g.x[a] = int(xShape[a]);
    alignRight(kernel, rank, g.k);
    alignRight(strides, rank, g.s);
    alignRight(dilations, rank, g.d);
    alignPads(pads, rank, g.pb, g.pe);
    g.out[0] = g.x[0];
    g.out[1] = g.x[1];
    return g;
}

enum windowStatus {
    windowFits,
    windowLargerThanInput,  // the dilated kernel is longer than the padded axis
    windowOutOfRange,       // a padded extent or the output would not fit in 32 bits
};

// Padded extent minus dilated kernel extent, the numerator of both output
// extent formulas, in 64 bits so that no attribute value can overflow it.
inline int64_t windowSlack(const windowGeometry& g, int a) {
    const int64_t padded = int64_t(g.x[a]) + g.pb[a] + g.pe[a];
    const int64_t dilated = (int64_t(g.k[a]) - 1) * g.d[a] + 1;
    return padded - dilated;
}

// The loops compute o * s - pb + kappa * d in 32 bits; that stays in range
// whenever the padded extent does and the kernel fits into it.
inline windowStatus checkWindowAxis(const windowGeometry& g, int a) {
    if (int64_t(g.x[a]) + g.pb[a] + g.pe[a] > INT_MAX) return windowOutOfRange;
    if (windowSlack(g, a) < 0) return windowLargerThanInput;
    return windowFits;
}

// "SAME_UPPER" / "SAME_LOWER": ceil(x / s) outputs, and the total padding
// that this takes split in two, the odd unit at the end for upper and at the
// beginning for lower. Replaces whatever pads the axis had.
inline windowStatus samePadding(windowGeometry& g, int a, bool lower) {
    const int64_t x = g.x[a], s = g.s[a];
    const int64_t out = (x + s - 1) / s;
    int64_t total = (out - 1) * s + (int64_t(g.k[a]) - 1) * g.d[a] + 1 - x;
    if (total < 0) total = 0;
    if (x + total > INT_MAX) return windowOutOfRange;
    const int64_t begin = lower ? (total + 1) / 2 : total / 2;
    g.pb[a] = int(begin);
    g.pe[a] = int(total - begin);
    g.out[a] = int(out);
    return windowFits;
}

// Conv's explicit-padding extent: integer division rounding down.
inline windowStatus convExtent(windowGeometry& g, int a) {
    const windowStatus status = checkWindowAxis(g, a);
    if (status != windowFits) return status;
    g.out[a] = int(windowSlack(g, a) / g.s[a] + 1);
    return windowFits;
}

// MaxPool's explicit-padding extent: computed in double, rounded to float,
// then down, or up in ceil mode. `partial` tells whether rounding up added a
// window that hangs over the end of the axis.
inline windowStatus poolExtent(windowGeometry& g, int a, bool ceilMode, bool& partial) {
    partial = false;
    const windowStatus status = checkWindowAxis(g, a);
    if (status != windowFits) return status;
    const double v = (double(g.x[a]) + g.pb[a] + g.pe[a] - ((double(g.k[a]) - 1) * g.d[a] + 1.0)) / g.s[a] + 1.0;
    const float rounded = float(v);
    float extent = std::floor(rounded);
    if (ceilMode) {
        extent = std::ceil(rounded);
        partial = extent - rounded > 1.1920929e-07f;
    }
    if (double(extent) > INT_MAX) return windowOutOfRange;
    g.out[a] = int(extent);
    return windowFits;
}

// Element counts are 32-bit signed in the loops.
inline bool outputCountFits(const windowGeometry& g) {
    int64_t count = 1;
    for (int a = 0; a < 4; ++a) {
        if (g.out[a] <= 0) return false;
        count *= g.out[a];
        if (count > INT_MAX) return false;
    }
    return true;
}

}  // namespace vetra
