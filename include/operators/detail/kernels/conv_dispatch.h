// Which case of the kernel configuration a Conv or MaxPool geometry is, and
// running that case's kernel. Every kernel gives the same bits as the plain
// loops; a false result means no fast path fits (or the configuration has
// none for the case) and the caller runs the plain loop instead.
#pragma once

#include <cstring>
#include <utility>

#include "../run_context.h"
#include "../window_geometry.h"
#include "f32_conv1x1.h"
#include "f32_conv_valid.h"
#include "f32_dwconv.h"
#include "f32_maxpool.h"
#include "kernel_config.h"

namespace vetra {
namespace kernels {

enum convKind { CONV_NONE, CONV_1X1, CONV_1X1_STRIDED, CONV_DEPTHWISE, CONV_VALID };

inline bool noPadding(const windowGeometry& g) { return g.pb[2] == 0 && g.pb[3] == 0 && g.pe[2] == 0 && g.pe[3] == 0; }

// Without padding, every tap of every output must lie inside the input.
inline bool tapsInside(const windowGeometry& g) {
    for (int a = 2; a < 4; ++a)
        if (static_cast<long>(g.out[a] - 1) * g.s[a] + static_cast<long>(g.k[a] - 1) * g.d[a] >= g.x[a]) return false;
    return true;
}

inline convKind classifyConv(const windowGeometry& g, int group) {
    for (int a = 0; a < 4; ++a)
        if (g.x[a] <= 0 || g.out[a] <= 0 || g.k[a] <= 0 || g.s[a] <= 0 || g.d[a] <= 0) return CONV_NONE;
    if (g.k[0] != 1 || g.pb[0] || g.pe[0] || g.pb[1] || g.pe[1]) return CONV_NONE;
    if (group == 1 && g.k[1] == g.x[1] && noPadding(g) && tapsInside(g)) {
        if (g.k[2] == 1 && g.k[3] == 1) return (g.s[2] == 1 && g.s[3] == 1) ? CONV_1X1 : CONV_1X1_STRIDED;
        if (g.d[2] == 1 && g.d[3] == 1) return CONV_VALID;
    }
    if (group == g.x[1] && g.out[1] == g.x[1] && g.k[1] == 1 && g.s[2] == 1 && g.s[3] == 1) return CONV_DEPTHWISE;
    return CONV_NONE;
}

// The configuration's kernel for a geometry; an entry without a kernel when none fits.
inline tiledKernel convTiledKernel(const kernelConfig& k, convKind kind) {
    switch (kind) {
        case CONV_1X1: return k.pointwise;
        case CONV_1X1_STRIDED: return k.pointwiseStrided;
        case CONV_VALID: return k.validConv;
        default: return {nullptr, nullptr};
    }
}

// Name of the kernel convFast would run, or nullptr.
inline const char* convFastKernel(const runContext& context, const windowGeometry& g, int group) {
    const kernelConfig& k = context.kernels();
    const convKind kind = classifyConv(g, group);
    return kind == CONV_DEPTHWISE ? k.depthwise.name : convTiledKernel(k, kind).name;
}

// The context's split, for the kernels that take a ranges callable.
struct poolRanges {
    const runContext& context;
    template <class F>
    void operator()(long count, long grain, F&& fn) const {
        context.parallelFor(count, grain, std::forward<F>(fn));
    }
    int threads() const { return threading::insideRange() ? 1 : context.threads(); }
};

// X (x[0], x[1], x[2], x[3]), W (out[1], k[1], k[2], k[3]), B (out[1]) or
// nullptr, Y (x[0], out[1], out[2], out[3]); all dense and row-major. The
// passes after (one image only, or nullptr) run on each block as it is done.
inline bool convFast(const runContext& context, const windowGeometry& g, int group, const float* X, const float* W,
                     const float* B, float* Y, const convEpilogue* after = nullptr) {
    const kernelConfig& k = context.kernels();
    const convKind kind = classifyConv(g, group);
    if (kind == CONV_NONE ||
        (kind == CONV_DEPTHWISE ? k.depthwise.run == nullptr : convTiledKernel(k, kind).tiles == nullptr))
        return false;
    if (after != nullptr && g.x[0] != 1) return false;
    const termTileSet* tiles = convTiledKernel(k, kind).tiles;
    const int C = g.x[1], H = g.x[2], Wd = g.x[3], M = g.out[1], OH = g.out[2], OW = g.out[3];
    const long inImage = static_cast<long>(C) * H * Wd, outImage = static_cast<long>(M) * OH * OW;
    for (int n = 0; n < g.x[0]; ++n) {
        const float* x = X + n * inImage;
        float* y = Y + n * outImage;
        switch (kind) {
            case CONV_1X1: f32_conv1x1(*tiles, C, M, H * Wd, x, W, B, y, after, poolRanges{context}); break;
            case CONV_1X1_STRIDED:
                f32_conv1x1s(*tiles, C, M, H, Wd, g.s[2], g.s[3], OH, OW, x, W, B, y, after, poolRanges{context});
                break;
            case CONV_VALID:
                f32_convValid(*tiles, C, M, H, Wd, g.k[2], g.k[3], g.s[2], g.s[3], OH, OW, x, W, B, y, after,
                              poolRanges{context});
                break;
            case CONV_DEPTHWISE: {
                // Channels are independent: each thread takes a run of them.
                const dwGeometry whole{C, H, Wd, g.k[2], g.k[3], g.d[2], g.d[3], g.pb[2], g.pb[3], OH, OW};
                context.parallelFor(C, rangeGrain(static_cast<long>(H) * Wd), [&](long c0, long c1) {
                    dwChannelRange(k.depthwise.run, whole, int(c0), int(c1), x, W, B, y);
                    if (after) after->run(*after, int(c0), int(c1), 0, static_cast<long>(OH) * OW);
                });
                break;
            }
            default: return false;
        }
    }
    return true;
}

inline bool poolGeometryOf(const windowGeometry& g, poolGeometry& p) {
    for (int a = 0; a < 4; ++a)
        if (g.x[a] <= 0 || g.out[a] <= 0 || g.k[a] <= 0 || g.s[a] <= 0 || g.d[a] <= 0) return false;
    if (g.k[0] != 1 || g.k[1] != 1 || g.out[0] != g.x[0] || g.out[1] != g.x[1]) return false;
    if (g.pb[0] || g.pe[0] || g.pb[1] || g.pe[1]) return false;
    p = poolGeometry{g.x[0] * g.x[1], g.x[2], g.x[3],  g.k[2],  g.k[3],   g.s[2],  g.s[3],
                     g.d[2],          g.d[3], g.pb[2], g.pb[3], g.out[2], g.out[3]};
    return true;
}

inline const char* maxPoolFastKernel(const kernelConfig& k, const windowGeometry& g) {
    poolGeometry p;
    return poolGeometryOf(g, p) ? k.maxPool.name : nullptr;
}

// X (x[0], x[1], x[2], x[3]) to Y (x[0], x[1], out[2], out[3]).
inline bool maxPoolFast(const kernelConfig& k, const windowGeometry& g, const float* X, float* Y) {
    poolGeometry p;
    maxPoolFn* run = k.maxPool.run;
    if (run == nullptr || !poolGeometryOf(g, p)) return false;
    run(p, X, Y);
    return true;
}

}  // namespace kernels

using kernels::convFast;
using kernels::maxPoolFast;

}  // namespace vetra
