// Fast Conv and MaxPool kernels against the plain loops on each distinct
// layer shape of the network, at every instruction-set level this processor
// has (it says which it leaves out).
// GFLOP/s counts a multiplication and an addition as two operations.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "network_layers.h"

#include <random>
#include <string>
#include <vector>

#include "operators/detail/conv_reference.h"
#include "operators/detail/kernels/conv_dispatch.h"
#include "operators/detail/max_pool_reference.h"

using namespace vetra;

namespace {

// One image's values: the input of a layer, or room for its output.
size_t inputSize(const windowGeometry& g) { return static_cast<size_t>(g.x[1]) * g.x[2] * g.x[3]; }
size_t outputSize(const windowGeometry& g) { return static_cast<size_t>(g.out[1]) * g.out[2] * g.out[3]; }

// False, with the run skipped, when the processor lacks the level (only
// levels it has are registered).
bool useLevel(benchmark::State& state, int level) {
    if (level <= kernels::supportedIsa()) return true;
    state.SkipWithError("level not available");
    return false;
}

// The processor's kernels at level (the plain loops' run ignores it).
const runContext& contextAt(int level) {
    static const runContext levels[] = {
        runContext(kernels::processorTable(kernels::ISA_SCALAR, kernels::ARITH_EXACT, true)),
        runContext(kernels::processorTable(kernels::ISA_AVX2, kernels::ARITH_EXACT, true)),
        runContext(kernels::processorTable(kernels::ISA_AVX512, kernels::ARITH_EXACT, true))};
    return levels[level < 0 ? 0 : level];
}

// level < 0: the plain loop.
void runConv(benchmark::State& state, windowGeometry g, int group, int level) {
    const size_t kernelTaps = size_t(g.k[1]) * g.k[2] * g.k[3];
    const std::vector<float> X = randomValues(inputSize(g), 1);
    const std::vector<float> W = randomValues(g.out[1] * kernelTaps, 2);
    std::vector<float> Y(outputSize(g));
    if (!useLevel(state, level)) return;
    for (auto _ : state) {
        if (level < 0)
            convReference(g, group, X.data(), W.data(), nullptr, Y.data());
        else if (!convFast(contextAt(level), g, group, X.data(), W.data(), nullptr, Y.data()))
            state.SkipWithError("no fast path");
        benchmark::DoNotOptimize(Y.data());
        benchmark::ClobberMemory();
    }
    const double macs = double(Y.size()) * kernelTaps;
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * macs * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

void runPool(benchmark::State& state, windowGeometry g, int level) {
    const std::vector<float> X = randomValues(inputSize(g), 3);
    std::vector<float> Y(outputSize(g));
    if (!useLevel(state, level)) return;
    for (auto _ : state) {
        if (level < 0)
            maxPoolReference(g, X.data(), Y.data());
        else
            maxPoolFast(contextAt(level).kernels(), g, X.data(), Y.data());
        benchmark::DoNotOptimize(Y.data());
        benchmark::ClobberMemory();
    }
    state.counters["GB/s in"] =
        benchmark::Counter(4.0 * X.size() * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

// "dw 728@16 (x26)": depthwise, pointwise or full, channels in and out, the
// stride when it is not 1, the input extent, how often the network has it.
std::string convLabel(const bench::windowedLayer& l) {
    const windowGeometry& g = l.first.window;
    const std::string at = "@" + std::to_string(g.x[2]);
    std::string label;
    if (l.first.group == g.x[1] && l.first.group > 1)
        label = "dw " + std::to_string(g.x[1]) + at;
    else
        label = std::string(g.k[2] == 1 && g.k[3] == 1 ? "pw " : "conv ") + std::to_string(g.x[1]) + ">" +
                std::to_string(g.out[1]) + (g.s[2] == 1 ? "" : " s" + std::to_string(g.s[2])) + at;
    return l.count > 1 ? label + " (x" + std::to_string(l.count) + ")" : label;
}

const char* levelName(int level) { return level < 0 ? "reference" : kernels::isaName(kernels::isaLevel(level)); }

// The plain loop (-1), then every level the processor runs.
std::vector<int> measuredLevels() {
    std::vector<int> levels{-1};
    for (kernels::isaLevel l : benchLevels()) levels.push_back(l);
    return levels;
}

const bool registered = [] {
    for (const bench::windowedLayer& l : bench::distinctLayers(brelo::operatorKind::Conv))
        for (int level : measuredLevels())
            benchmark::RegisterBenchmark(("conv/" + convLabel(l) + "/" + levelName(level)).c_str(), runConv,
                                         l.first.window, l.first.group, level)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
    for (const bench::windowedLayer& l : bench::distinctLayers(brelo::operatorKind::MaxPool))
        for (int level : measuredLevels()) {
            const windowGeometry& g = l.first.window;
            benchmark::RegisterBenchmark(
                ("maxpool/" + std::to_string(g.x[1]) + "@" + std::to_string(g.x[2]) + "/" + levelName(level)).c_str(),
                runPool, g, level)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.2);
        }
    return true;
}();

}  // namespace
