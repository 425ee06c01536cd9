// The plain max-pooling loop: the reference that every fast MaxPool kernel
// must reproduce bit for bit.
#pragma once

#include "window_geometry.h"

namespace vetra {

// X is (x[0], x[1], x[2], x[3]) and Y is (x[0], x[1], out[2], out[3]), dense
// and row-major. Window positions outside the input are skipped. The first
// value met starts the maximum and a later one replaces it only when strictly
// greater, so a NaN never replaces a maximum and a NaN met first stays. A
// window with no position inside the input gives 0.
inline void maxPoolReference(const windowGeometry& g, const float* X, float* Y) {
    const int planes = g.x[0] * g.x[1];
    const int H = g.x[2], Wd = g.x[3], OH = g.out[2], OW = g.out[3];
    for (int plane = 0; plane < planes; ++plane) {
        const float* x = X + long(plane) * H * Wd;
        float* y = Y + long(plane) * OH * OW;
        for (int oh = 0; oh < OH; ++oh)
            for (int ow = 0; ow < OW; ++ow) {
                bool found = false;
                float m = 0.0f;
                for (int i = 0; i < g.k[2]; ++i) {
                    const int ph = oh * g.s[2] - g.pb[2] + i * g.d[2];
                    if (ph < 0 || ph >= H) continue;
                    for (int j = 0; j < g.k[3]; ++j) {
                        const int pw = ow * g.s[3] - g.pb[3] + j * g.d[3];
                        if (pw < 0 || pw >= Wd) continue;
                        const float v = x[long(ph) * Wd + pw];
                        if (!found) {
                            m = v;
                            found = true;
                        } else if (v > m) {
                            m = v;
                        }
                    }
                }
                y[long(oh) * OW + ow] = m;
            }
    }
}

}  // namespace vetra
