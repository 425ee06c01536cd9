// Fast Conv and MaxPool kernels against the plain loops on the network's own
// layer shapes, at every instruction-set level this processor has.
// GFLOP/s counts a multiplication and an addition as two operations.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <random>
#include <string>
#include <vector>

#include "operators/detail/conv_reference.h"
#include "operators/detail/kernels/conv_dispatch.h"
#include "operators/detail/max_pool_reference.h"

using namespace vetra;

namespace {

struct convLayer {
    const char* name;
    int C, H, W, M, group, K, stride, pad;
};

// One of each distinct Conv shape of the network, with how often it occurs.
const convLayer convLayers[] = {
    {"block1_conv1 3>32 s2 256", 3, 256, 256, 32, 1, 3, 2, 0},
    {"block1_conv2 32>64 127", 32, 127, 127, 64, 1, 3, 1, 0},
    {"dw 64@125", 64, 125, 125, 64, 64, 3, 1, 1},
    {"dw 128@125", 128, 125, 125, 128, 128, 3, 1, 1},
    {"dw 128@63", 128, 63, 63, 128, 128, 3, 1, 1},
    {"dw 256@63", 256, 63, 63, 256, 256, 3, 1, 1},
    {"dw 256@32", 256, 32, 32, 256, 256, 3, 1, 1},
    {"dw 728@32", 728, 32, 32, 728, 728, 3, 1, 1},
    {"dw 728@16 (x26)", 728, 16, 16, 728, 728, 3, 1, 1},
    {"dw 1024@8", 1024, 8, 8, 1024, 1024, 3, 1, 1},
    {"dw 1536@8", 1536, 8, 8, 1536, 1536, 3, 1, 1},
    {"pw 64>128@125", 64, 125, 125, 128, 1, 1, 1, 0},
    {"pw 128>128@125", 128, 125, 125, 128, 1, 1, 1, 0},
    {"pw 128>256@63", 128, 63, 63, 256, 1, 1, 1, 0},
    {"pw 256>256@63", 256, 63, 63, 256, 1, 1, 1, 0},
    {"pw 256>728@32", 256, 32, 32, 728, 1, 1, 1, 0},
    {"pw 728>728@32", 728, 32, 32, 728, 1, 1, 1, 0},
    {"pw 728>728@16 (x25)", 728, 16, 16, 728, 1, 1, 1, 0},
    {"pw 728>1024@16", 728, 16, 16, 1024, 1, 1, 1, 0},
    {"pw 1024>1536@8", 1024, 8, 8, 1536, 1, 1, 1, 0},
    {"pw 1536>2048@8", 1536, 8, 8, 2048, 1, 1, 1, 0},
    {"shortcut 64>128 s2 125", 64, 125, 125, 128, 1, 1, 2, 0},
    {"shortcut 728>1024 s2 16", 728, 16, 16, 1024, 1, 1, 2, 0},
};

windowGeometry geometryOf(const convLayer& l) {
    windowGeometry g;
    g.x[1] = l.C, g.x[2] = l.H, g.x[3] = l.W;
    g.k[1] = l.C / l.group, g.k[2] = g.k[3] = l.K;
    g.s[2] = g.s[3] = l.stride;
    g.pb[2] = g.pb[3] = g.pe[2] = g.pe[3] = l.pad;
    g.out[1] = l.M;
    g.out[2] = (l.H + 2 * l.pad - l.K) / l.stride + 1;
    g.out[3] = (l.W + 2 * l.pad - l.K) / l.stride + 1;
    return g;
}

// level < 0: the plain loop.
void runConv(benchmark::State& state, convLayer l, int level) {
    const windowGeometry g = geometryOf(l);
    const std::vector<float> X = randomValues(static_cast<size_t>(l.C) * l.H * l.W, 1);
    const std::vector<float> W = randomValues(static_cast<size_t>(l.M) * g.k[1] * l.K * l.K, 2);
    std::vector<float> Y(static_cast<size_t>(l.M) * g.out[2] * g.out[3]);
    if (level >= 0 && !kernels::setActiveIsa(kernels::isaLevel(level))) {
        state.SkipWithError("level not available");
        return;
    }
    for (auto _ : state) {
        if (level < 0) convReference(g, l.group, X.data(), W.data(), nullptr, Y.data());
        else if (!convFast(g, l.group, X.data(), W.data(), nullptr, Y.data())) state.SkipWithError("no fast path");
        benchmark::DoNotOptimize(Y.data());
        benchmark::ClobberMemory();
    }
    const double macs = double(l.M) * g.out[2] * g.out[3] * g.k[1] * l.K * l.K;
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * macs * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

const int poolShapes[][2] = {{128, 125}, {256, 63}, {728, 32}, {1024, 16}};

windowGeometry poolOf(int C, int H) {
    windowGeometry g;
    g.x[1] = g.out[1] = C, g.x[2] = g.x[3] = H;
    g.k[2] = g.k[3] = 3, g.s[2] = g.s[3] = 2;
    g.out[2] = g.out[3] = (H + 1) / 2;
    const int t = (g.out[2] - 1) * 2 + 3 - H;
    g.pb[2] = g.pb[3] = t / 2, g.pe[2] = g.pe[3] = t - t / 2;
    return g;
}

void runPool(benchmark::State& state, int C, int H, int level) {
    const windowGeometry g = poolOf(C, H);
    const std::vector<float> X = randomValues(static_cast<size_t>(C) * H * H, 3);
    std::vector<float> Y(static_cast<size_t>(C) * g.out[2] * g.out[3]);
    if (level >= 0 && !kernels::setActiveIsa(kernels::isaLevel(level))) {
        state.SkipWithError("level not available");
        return;
    }
    for (auto _ : state) {
        if (level < 0) maxPoolReference(g, X.data(), Y.data());
        else maxPoolFast(g, X.data(), Y.data());
        benchmark::DoNotOptimize(Y.data());
        benchmark::ClobberMemory();
    }
    state.counters["GB/s in"] =
        benchmark::Counter(4.0 * X.size() * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

const char* levelName(int level) { return level < 0 ? "reference" : kernels::isaName(kernels::isaLevel(level)); }

const bool registered = [] {
    for (const convLayer& l : convLayers)
        for (int level = -1; level <= 2; ++level)
            benchmark::RegisterBenchmark((std::string("conv/") + l.name + "/" + levelName(level)).c_str(), runConv, l,
                                         level)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
    for (const auto& s : poolShapes)
        for (int level = -1; level <= 2; ++level) {
            benchmark::RegisterBenchmark(
                ("maxpool/" + std::to_string(s[0]) + "@" + std::to_string(s[1]) + "/" + levelName(level)).c_str(),
                runPool, s[0], s[1], level)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
        }
    return true;
}();

}  // namespace
