// Batch normalisation and the channels-last to channels-first transpose
// kernels of every table against the operations written out element by
// element: the normalisation with its square root taken for every element in
// the stated order, the transpose by its index formula. BRELO_TEST_SEED
// replays a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel_configs.h"
#include "operators/detail/kernels/f32_transpose_channels_first.h"

using namespace vetra;

namespace {

unsigned testSeed() {
    static const unsigned seed = [] {
        const char* text = std::getenv("BRELO_TEST_SEED");
        const unsigned s = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
        std::printf("kernels_elementwise_test seed: %u (set BRELO_TEST_SEED to replay)\n", s);
        return s;
    }();
    return seed;
}

std::vector<float> values(std::mt19937& rng, size_t count, bool specials) {
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         -0.0f,
                         0.0f,
                         1e-40f};
    std::vector<float> v(count);
    for (float& e : v) {
        const int r = pick(rng);
        e = specials && r < 6 ? odd[r] : u(rng);
    }
    return v;
}

// Equal bits, or both NaN (which NaN an operation on two NaNs yields is the
// compiler's choice of operand order).
bool sameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

}  // namespace

TEST(BatchNormKernel, MatchesElementwiseFormulaAtEveryLevel) {
    std::mt19937 rng(testSeed());
    const long planes[] = {1, 7, 8, 9, 15, 16, 17, 63, 64, 256, 15625};
    int i = 0;
    for (long plane : planes) {
        const int N = 1 + (i % 3 == 2), C = 1 + static_cast<int>(rng() % 9);
        const bool specials = i++ % 2 == 0;
        const std::vector<float> X = values(rng, size_t(N) * C * plane, specials), scale = values(rng, C, specials),
                                 bias = values(rng, C, specials), mean = values(rng, C, specials);
        std::vector<float> var = values(rng, C, specials);
        const float epsilon = 9.99999997e-07f;
        var[0] = -epsilon;  // a zero root: infinities or NaN by IEEE rules
        std::vector<float> expected(X.size());
        for (int n = 0; n < N; ++n)
            for (int c = 0; c < C; ++c)
                for (long k = 0; k < plane; ++k) {
                    const long at = (long(n) * C + c) * plane + k;
                    const float t = epsilon + var[c];
                    float u = X[at] - mean[c];
                    u = u * scale[c];
                    u = u / std::sqrt(t);
                    expected[at] = u + bias[c];
                }
        const kernels::batchNormArgs p{scale.data(), bias.data(), mean.data(), var.data(), epsilon};
        for (const kernels::kernelConfig& config : testing_support::distinctConfigs()) {
            std::vector<float> got(X.size(), 7.0f);
            config.batchNorm.run(long(N) * C, C, plane, X.data(), p, got.data());
            long bad = -1;
            for (size_t e = 0; e < got.size() && bad < 0; ++e)
                if (!sameValue(got[e], expected[e])) bad = long(e);
            EXPECT_EQ(bad, -1) << testing_support::describe(config) << " plane " << plane << " C " << C << " N " << N
                               << ": element " << bad;
        }
    }
}

TEST(TransposeKernel, ChannelsLastToChannelsFirst) {
    std::mt19937 rng(testSeed() + 1);
    // Three and four channels, which vector loads split, with rows of whole
    // vectors and with a few positions left over.
    const long shapes[][4] = {{1, 256, 256, 3}, {2, 3, 5, 4}, {1, 1, 1, 1}, {1, 7, 1, 2}, {2, 3, 7, 3}, {1, 4, 4, 4}};
    std::vector<kernels::namedKernel<kernels::transposeFn>> transposes;
    for (const kernels::kernelConfig& config : testing_support::distinctConfigs()) {
        bool seen = false;
        for (const auto& t : transposes) seen = seen || t.run == config.transposeChannelsFirst.run;
        if (!seen) transposes.push_back(config.transposeChannelsFirst);
    }
    for (const auto& s : shapes) {
        const long N = s[0], H = s[1], W = s[2], C = s[3];
        const std::vector<float> X = values(rng, size_t(N * H * W * C), true);
        std::vector<float> expected(X.size()), got(X.size(), 7.0f);
        for (long n = 0; n < N; ++n)
            for (long c = 0; c < C; ++c)
                for (long h = 0; h < H; ++h)
                    for (long w = 0; w < W; ++w)
                        expected[((n * C + c) * H + h) * W + w] = X[((n * H + h) * W + w) * C + c];
        // Whole, and in pieces cut anywhere, as threads take it: each piece
        // writes its own output elements and nothing else.
        const long total = long(X.size());
        for (const auto& transpose : transposes)
            for (long pieces : {1L, 3L, 7L}) {
                std::fill(got.begin(), got.end(), 7.0f);
                std::vector<long> cuts{0, total};
                for (long k = 1; k < pieces; ++k) cuts.push_back(long(rng() % (total + 1)));
                std::sort(cuts.begin(), cuts.end());
                for (size_t k = 0; k + 1 < cuts.size(); ++k)
                    transpose.run(N, H * W, C, X.data(), got.data(), cuts[k], cuts[k + 1]);
                EXPECT_EQ(std::memcmp(expected.data(), got.data(), X.size() * sizeof(float)), 0)
                    << transpose.name << " " << N << "x" << H << "x" << W << "x" << C << " in " << pieces << " pieces";
            }
    }
}
