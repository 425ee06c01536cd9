// The plain convolution loop nest: the reference arithmetic that every fast
// Conv kernel must reproduce bit for bit.
#pragma once

#include "kernels/arithmetic.h"
#include "window_geometry.h"

namespace vetra {

// X is (x[0], x[1], x[2], x[3]), W is (M, k[1], k[2], k[3]) and Y is
// (x[0], M, out[2], out[3]) with M = out[1], all dense and row-major. Each
// output is a float sum from 0 over the input channels of its group, then the
// kernel rows, then the kernel columns, one product and one addition per tap
// (the fused arithmetic: one std::fma per tap); taps outside the input are
// skipped. The last operation adds B[c_out], or 0.0 when B is null (which
// turns a -0.0 sum into +0.0).
template <kernels::arithmetic A>
inline void convReference(const windowGeometry& g, int group, const float* X, const float* W, const float* B,
                          float* Y) {
    const int N = g.x[0], C = g.x[1], M = g.out[1];
    const int Cg = C / group, Mg = M / group;
    const int H = g.x[2], Wd = g.x[3], OH = g.out[2], OW = g.out[3];
    const int KC = g.k[1], KH = g.k[2], KW = g.k[3];
    for (int n = 0; n < N; ++n)
        for (int grp = 0; grp < group; ++grp)
            for (int m = 0; m < Mg; ++m) {
                const int cOut = grp * Mg + m;
                float* y = Y + (long(n) * M + cOut) * OH * OW;
                const float* w = W + long(cOut) * KC * KH * KW;
                for (int oh = 0; oh < OH; ++oh)
                    for (int ow = 0; ow < OW; ++ow) {
                        float sum = 0.0f;
                        for (int c = 0; c < Cg; ++c) {
                            const float* x = X + (long(n) * C + grp * Cg + c) * H * Wd;
                            for (int i = 0; i < KH; ++i) {
                                const int ph = oh * g.s[2] - g.pb[2] + i * g.d[2];
                                if (ph < 0 || ph >= H) continue;
                                for (int j = 0; j < KW; ++j) {
                                    const int pw = ow * g.s[3] - g.pb[3] + j * g.d[3];
                                    if (pw < 0 || pw >= Wd) continue;
                                    sum = kernels::addProduct<A>(sum, w[(long(c) * KH + i) * KW + j],
                                                                 x[long(ph) * Wd + pw]);
                                }
                            }
                        }
                        y[long(oh) * OW + ow] = B != nullptr ? sum + B[cOut] : sum + 0.0f;
                    }
            }
}

inline void convReference(const windowGeometry& g, int group, const float* X, const float* W, const float* B, float* Y,
                          kernels::arithmetic arith = kernels::ARITH_EXACT) {
    if (arith == kernels::ARITH_FUSED)
        convReference<kernels::ARITH_FUSED>(g, group, X, W, B, Y);
    else
        convReference<kernels::ARITH_EXACT>(g, group, X, W, B, Y);
}

}  // namespace vetra
