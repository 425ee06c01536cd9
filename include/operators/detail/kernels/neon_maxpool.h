// The neon level's max pooling (f32_maxpool.h): vectors of 4 output columns
// over the phase rows, an ordered compare and a bitwise select per tap. NEON
// has no masked load, so a block whose every tap of every lane is inside
// reads plain vectors, and only the blocks at a row's ends read the lanes
// inside one by one; stride-2 planes split by de-interleaving loads.
#pragma once

#include <cstdint>
#include <vector>

#include "f32_maxpool.h"
#include "neon_target.h"

#if VETRA_NEON
namespace vetra {
namespace kernels {

// Stride 2: one ld2 per 4 even and 4 odd columns.
inline void splitPairs__neon(const poolGeometry& g, const float* plane, poolPhases& ph) {
    for (int iy = 0; iy < g.H; ++iy) {
        const float* src = plane + static_cast<long>(iy) * g.Wd;
        float* e = ph.rows.data() + static_cast<long>(iy) * ph.len;
        float* o = e + static_cast<long>(g.H) * ph.len;
        int c = 0;
        for (; c + 8 <= g.Wd; c += 8) {
            const float32x4x2_t pairs = vld2q_f32(src + c);
            vst1q_f32(e + c / 2, pairs.val[0]);
            vst1q_f32(o + c / 2, pairs.val[1]);
        }
        for (; c < g.Wd; ++c) {
            if (c % 2)
                o[c / 2] = src[c];
            else
                e[c / 2] = src[c];
        }
    }
}

// The lanes of p that inside marks, zeros elsewhere: nothing outside is read.
inline float32x4_t loadInside__neon(const float* p, const uint32_t* inside) {
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int l = 0; l < 4; ++l)
        if (inside[l]) lanes[l] = p[l];
    return vld1q_f32(lanes);
}

inline void f32_maxpool__neon(const poolGeometry& g, const float* X, float* Y) {
    if (g.KW > poolMaxKW) return f32_maxpool__scalar(g, X, Y);
    poolPhases phases(g);
    const int blocks = (g.OW + 3) / 4;
    // Per block of 4 output columns: whether every tap of every lane is
    // inside, and else the lanes each kernel column reads.
    std::vector<char> whole(blocks);
    std::vector<uint32_t> valid(static_cast<size_t>(blocks) * g.KW * 4);
    for (int b = 0; b < blocks; ++b) {
        bool all = b * 4 + 4 <= g.OW;
        for (int kx = 0; kx < g.KW; ++kx)
            for (int l = 0; l < 4; ++l) {
                const bool inside = poolTapInside(g, b * 4 + l, kx);
                valid[(static_cast<size_t>(b) * g.KW + kx) * 4 + l] = inside ? ~0u : 0u;
                all = all && inside;
            }
        whole[b] = all;
    }
    for (int p = 0; p < g.planes; ++p) {
        if (g.sx == 2)
            splitPairs__neon(g, X + static_cast<long>(p) * g.H * g.Wd, phases);
        else
            phases.split(g, X + static_cast<long>(p) * g.H * g.Wd);
        float* out = Y + static_cast<long>(p) * g.OH * g.OW;
        for (int oy = 0; oy < g.OH; ++oy) {
            int kyFirst, kyLast;
            poolRange(oy, g.sy, g.pt, g.KH, g.dy, g.H, kyFirst, kyLast);
            float* o = out + static_cast<long>(oy) * g.OW;
            for (int b = 0; b < blocks; ++b) {
                const int ox0 = b * 4;
                if (whole[b] && kyFirst < kyLast) {
                    // The first tap starts every lane's maximum.
                    const int iy0 = oy * g.sy - g.pt + kyFirst * g.dy;
                    float32x4_t m = vld1q_f32(phases.row(0, iy0) + ox0);
                    for (int ky = kyFirst; ky < kyLast; ++ky) {
                        const int iy = oy * g.sy - g.pt + ky * g.dy;
                        for (int kx = ky == kyFirst ? 1 : 0; kx < g.KW; ++kx) {
                            const float32x4_t v = vld1q_f32(phases.row(kx, iy) + ox0);
                            m = vbslq_f32(vcgtq_f32(v, m), v, m);
                        }
                    }
                    vst1q_f32(o + ox0, m);
                    continue;
                }
                const uint32_t* lanes = valid.data() + static_cast<size_t>(b) * g.KW * 4;
                float32x4_t m = vdupq_n_f32(0.0f);  // stays 0 in lanes whose window is empty
                uint32x4_t isSet = vdupq_n_u32(0);
                for (int ky = kyFirst; ky < kyLast; ++ky) {
                    const int iy = oy * g.sy - g.pt + ky * g.dy;
                    for (int kx = 0; kx < g.KW; ++kx) {
                        const uint32x4_t inside = vld1q_u32(lanes + kx * 4);
                        const float32x4_t v = loadInside__neon(phases.row(kx, iy) + ox0, lanes + kx * 4);
                        const uint32x4_t take = vandq_u32(inside, vorrq_u32(vcgtq_f32(v, m), vmvnq_u32(isSet)));
                        m = vbslq_f32(take, v, m);
                        isSet = vorrq_u32(isSet, inside);
                    }
                }
                if (ox0 + 4 <= g.OW) {
                    vst1q_f32(o + ox0, m);
                } else {
                    float last[4];
                    vst1q_f32(last, m);
                    for (int l = 0; ox0 + l < g.OW; ++l) o[ox0 + l] = last[l];
                }
            }
        }
    }
}

}  // namespace kernels
}  // namespace vetra
#endif
