// Whether the element-wise steps gain from hand-written vectors over what the
// compiler makes of the plain loops: batch normalisation, Relu and the input
// transpose, on the network's largest shapes.
#include <benchmark/benchmark.h>

#include "bench_support.h"

#include <cmath>
#include <random>
#include <vector>

#include "core/tensor"
#include "operators/Relu"
#include "operators/Transpose"
#include "operators/detail/kernels/kernel_config.h"
#include "operators/detail/kernels/f32_transpose_channels_first.h"

using namespace vetra;

namespace {

// The shape of the normalisation loop as the operator writes it.
void plainBatchNorm(int C, long plane, const float* x, const kernels::batchNormArgs& p, float* y) {
    for (int c = 0; c < C; ++c) {
        const float t = p.epsilon + p.var[c];
        const float root = std::sqrt(t);
        for (long i = 0; i < plane; ++i, ++x, ++y) {
            float u = *x - p.mean[c];
            u = u * p.scale[c];
            u = u / root;
            *y = u + p.bias[c];
        }
    }
}

// level < 0: the plain loop.
void batchNorm(benchmark::State& state, int C, int H, int level) {
    const long plane = long(H) * H;
    const std::vector<float> X = randomValues(C * plane, 1), s = randomValues(C, 2), b = randomValues(C, 3),
                             m = randomValues(C, 4);
    std::vector<float> v = randomValues(C, 5), Y(X.size());
    for (float& e : v) e = std::fabs(e);
    const kernels::batchNormArgs p{s.data(), b.data(), m.data(), v.data(), 1e-6f};
    if (level > kernels::supportedIsa()) return state.SkipWithError("level not available");
    const kernels::kernelConfig table =
        kernels::processorTable(kernels::isaLevel(level < 0 ? 0 : level), kernels::ARITH_EXACT, true);
    for (auto _ : state) {
        if (level < 0)
            plainBatchNorm(C, plane, X.data(), p, Y.data());
        else
            table.batchNorm.run(C, C, plane, X.data(), p, Y.data());
        benchmark::ClobberMemory();
    }
    state.counters["Gelem/s"] =
        benchmark::Counter(double(X.size()) * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

// Relu written with vectors, to compare with the compiler's code for the loop.
VETRA_AVX512_TARGET __attribute__((noinline)) void reluAvx512(const float* x, float* y, long n) {
    const __m512 zero = _mm512_setzero_ps();
    for (long i = 0; i < n; i += 16) {
        const long left = n - i;
        const __mmask16 k = left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1u);
        const __m512 v = _mm512_maskz_loadu_ps(k, x + i);
        _mm512_mask_storeu_ps(y + i, k, _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, zero, _CMP_LT_OQ), zero));
    }
}

__attribute__((noinline)) void reluLoop(const float* x, float* y, long n) {
    for (long i = 0; i < n; ++i) y[i] = x[i] < 0.0f ? 0.0f : x[i];
}

// 0: the operator; 1: the plain loop; 2: AVX-512.
void relu(benchmark::State& state, int C, int H, int way) {
    std::vector<size_t> shape{1, size_t(C), size_t(H), size_t(H)};
    tensor<float> X(shape, "x");
    const std::vector<float> values = randomValues(X.length(), 6);
    std::copy(values.begin(), values.end(), X.data());
    std::vector<float> Y(X.length());
    Relu<float, float> op("relu");
    for (auto _ : state) {
        if (way == 1)
            reluLoop(X.data(), Y.data(), long(X.length()));
        else if (way == 2)
            reluAvx512(X.data(), Y.data(), long(X.length()));
        else {
            tensor<float> out = op.compute(X);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["Gelem/s"] =
        benchmark::Counter(double(X.length()) * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

void transposeOperator(benchmark::State& state) {
    tensor<float> X({1, 256, 256, 3}, "input_2");
    const std::vector<float> values = randomValues(X.length(), 7);
    std::copy(values.begin(), values.end(), X.data());
    Transpose<float, float> op("Transpose163");
    op.setAttribute(perm, std::vector<int>{0, 3, 1, 2});
    for (auto _ : state) {
        tensor<float> out = op.compute(X);
        benchmark::DoNotOptimize(out.data());
    }
}

// The same permutation by the loop written for it.
void transposeChannelsFirstLoop(benchmark::State& state) {
    const std::vector<float> X = randomValues(256 * 256 * 3, 7);
    std::vector<float> Y(X.size());
    for (auto _ : state) {
        kernels::f32_transposeChannelsFirst(1, 256 * 256, 3, X.data(), Y.data(), 0, long(Y.size()));
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    const int shapes[][2] = {{128, 125}, {728, 16}, {2048, 8}};
    for (const auto& s : shapes) {
        const std::string tag = std::to_string(s[0]) + "@" + std::to_string(s[1]);
        benchmark::RegisterBenchmark(("batchnorm/" + tag + "/plain").c_str(), batchNorm, s[0], s[1], -1);
        for (kernels::isaLevel level : benchLevels())
            benchmark::RegisterBenchmark(("batchnorm/" + tag + "/" + kernels::isaName(level)).c_str(), batchNorm, s[0],
                                         s[1], level);
        benchmark::RegisterBenchmark(("relu/" + tag + "/operator").c_str(), relu, s[0], s[1], 0);
        benchmark::RegisterBenchmark(("relu/" + tag + "/plain_loop").c_str(), relu, s[0], s[1], 1);
        if (kernels::isaSupported(kernels::ISA_AVX512))
            benchmark::RegisterBenchmark(("relu/" + tag + "/avx512").c_str(), relu, s[0], s[1], 2);
    }
    benchmark::RegisterBenchmark("transpose/1x256x256x3/operator", transposeOperator);
    benchmark::RegisterBenchmark("transpose/1x256x256x3/channels_first_loop", transposeChannelsFirstLoop);
    return true;
}();

}  // namespace
