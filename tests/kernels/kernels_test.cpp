// The fast Conv and MaxPool kernels against the plain loops, bit for bit, at
// every instruction-set level this processor has and in both arithmetics
// (the fused kernels against the plain loops with std::fma): shapes at and around the
// register-tile and cache-block sizes, random geometries, the network's own
// layer shapes, and values with NaN, infinities and signed zeros.
// BRELO_TEST_SEED replays a run; the seed in use is printed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "operators/detail/kernels/conv_dispatch.h"

#include "operators/detail/conv_reference.h"
#include "operators/detail/max_pool_reference.h"
#include "kernel_configs.h"

using namespace vetra;
using kernels::isaLevel;
using testing_support::distinctConfigs;

namespace {

unsigned testSeed() {
    static const unsigned seed = [] {
        const char* text = std::getenv("BRELO_TEST_SEED");
        const unsigned s = text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
        std::printf("kernels_test seed: %u (set BRELO_TEST_SEED to replay)\n", s);
        return s;
    }();
    return seed;
}

const isaLevel everyLevel[] = {kernels::ISA_SCALAR, kernels::ISA_AVX2, kernels::ISA_AVX512, kernels::ISA_NEON};

// Whether the kernel of this name (its level after "__"; portable code has
// none) runs wherever level does.
bool runsAtLevel(const std::string& name, isaLevel level) {
    const size_t at = name.rfind("__");
    isaLevel used = kernels::ISA_SCALAR;
    if (at != std::string::npos && !kernels::isaFromName(name.substr(at + 2).c_str(), used)) return false;
    return kernels::isaWithin(used, level);
}

enum valueMix { PLAIN, SPECIALS, ZEROS, UNORDERED };

// Mostly ordinary values; SPECIALS sprinkles NaN, infinities and signed zeros,
// ZEROS makes most values signed zeros, so that a sum that started from a
// product instead of 0.0f, or a skipped tap that was added as w * 0, shows.
// UNORDERED makes a third NaNs of three sign and payload bit patterns and
// another third signed zeros, so that most windows start with a NaN or hold
// a tie of -0 and +0.
std::vector<float> values(std::mt19937& rng, size_t count, valueMix mix) {
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 999);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.0f,
                              0.0f,
                              1e-42f};
    const uint32_t nanBits[] = {0x7FC00000u, 0xFFC00000u, 0x7FC0BEEFu};
    std::vector<float> v(count);
    for (float& e : v) {
        const int r = pick(rng);
        if (mix == UNORDERED && r < 333)
            std::memcpy(&e, &nanBits[r % 3], sizeof e);
        else if (mix == UNORDERED && r < 666)
            e = (r & 1) ? -0.0f : 0.0f;
        else if (mix == SPECIALS && r < 15)
            e = specials[r % 6];
        else if (mix == ZEROS && r < 700)
            e = (r & 1) ? -0.0f : 0.0f;
        else
            e = u(rng);
    }
    return v;
}

// Output extent of one axis under explicit pads, as Conv and MaxPool compute it.
int extent(int x, int k, int s, int d, int pb, int pe) { return (x + pb + pe - ((k - 1) * d + 1)) / s + 1; }

// One convolution or pooling, built by naming what differs from one image of
// one channel in and out, a 1 x 1 window, stride and dilation 1 and no pads.
struct windowCase {
    int N = 1, C = 1, H = 1, W = 1, M = 1, group = 1;
    int KH = 1, KW = 1, sy = 1, sx = 1, dy = 1, dx = 1;
    int pt = 0, pl = 0, pbot = 0, pr = 0;  // top, left, bottom, right

    windowCase& batch(int n) {
        N = n;
        return *this;
    }
    windowCase& channels(int c) {
        C = c;
        return *this;
    }
    windowCase& input(int height, int width) {
        H = height, W = width;
        return *this;
    }
    windowCase& outputChannels(int m) {
        M = m;
        return *this;
    }
    windowCase& groups(int g) {
        group = g;
        return *this;
    }
    // One group a channel, one output channel a group.
    windowCase& depthwise(int channels) {
        C = M = group = channels;
        return *this;
    }
    windowCase& kernel(int height, int width) {
        KH = height, KW = width;
        return *this;
    }
    windowCase& stride(int y, int x) {
        sy = y, sx = x;
        return *this;
    }
    windowCase& dilation(int y, int x) {
        dy = y, dx = x;
        return *this;
    }
    windowCase& pads(int top, int left, int bottom, int right) {
        pt = top, pl = left, pbot = bottom, pr = right;
        return *this;
    }
};

windowGeometry convGeometry(const windowCase& c) {
    windowGeometry g;
    g.x[0] = c.N, g.x[1] = c.C, g.x[2] = c.H, g.x[3] = c.W;
    g.k[1] = c.C / c.group, g.k[2] = c.KH, g.k[3] = c.KW;
    g.s[2] = c.sy, g.s[3] = c.sx, g.d[2] = c.dy, g.d[3] = c.dx;
    g.pb[2] = c.pt, g.pb[3] = c.pl, g.pe[2] = c.pbot, g.pe[3] = c.pr;
    g.out[0] = c.N, g.out[1] = c.M;
    g.out[2] = extent(c.H, c.KH, c.sy, c.dy, c.pt, c.pbot);
    g.out[3] = extent(c.W, c.KW, c.sx, c.dx, c.pl, c.pr);
    return g;
}

std::string describe(const windowCase& c) {
    char text[200];
    std::snprintf(text, sizeof text, "N%d C%d %dx%d M%d group%d k%dx%d s%d,%d d%d,%d pads%d,%d,%d,%d", c.N, c.C, c.H,
                  c.W, c.M, c.group, c.KH, c.KW, c.sy, c.sx, c.dy, c.dx, c.pt, c.pl, c.pbot, c.pr);
    return text;
}

// First differing element, or -1. Sums compare bit for bit except that any
// two NaNs match: which NaN an addition or multiplication of two NaNs returns
// depends on the operand order the compiler picks for the instruction, which
// C++ leaves open (the plain loop's own NaN bits change between builds).
// Pooling moves values without arithmetic, so there NaNs must match exactly.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b, bool anyNaN = false) {
    if (a.size() != b.size()) return 0;
    if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0) return -1;
    for (size_t i = 0; i < a.size(); ++i) {
        if (anyNaN && std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    }
    return -1;
}

// Runs the case at every level; expectKernel is the prefix of the kernel that must take it.
void checkConv(const windowCase& c, valueMix mix, bool bias, const char* expectKernel, std::mt19937& rng) {
    const windowGeometry g = convGeometry(c);
    const std::vector<float> X = values(rng, static_cast<size_t>(c.N) * c.C * c.H * c.W, mix);
    const std::vector<float> W = values(rng, static_cast<size_t>(c.M) * g.k[1] * c.KH * c.KW, mix);
    const std::vector<float> B = values(rng, c.M, mix);
    const size_t outCount = static_cast<size_t>(c.N) * c.M * g.out[2] * g.out[3];
    std::vector<float> plain[2];  // by arithmetic
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED}) {
        plain[arith].resize(outCount);
        convReference(g, c.group, X.data(), W.data(), bias ? B.data() : nullptr, plain[arith].data(), arith);
    }
    for (const kernels::kernelConfig& config : distinctConfigs()) {
        const std::vector<float>& expected = plain[config.arith];
        const runContext use(config);
        const char* kernel = kernels::convFastKernel(use, g, c.group);
        ASSERT_NE(kernel, nullptr) << describe(c);
        EXPECT_EQ(std::string(kernel).rfind(expectKernel, 0), 0u) << kernel << " for " << describe(c);
        std::vector<float> got(outCount, 12345.0f);
        ASSERT_TRUE(convFast(use, g, c.group, X.data(), W.data(), bias ? B.data() : nullptr, got.data()));
        const long at = firstDifference(expected, got, true);
        EXPECT_EQ(at, -1) << kernel << " (" << testing_support::describe(config) << ") " << describe(c)
                          << (bias ? " bias" : "") << " mix " << mix << ": element " << at << " is "
                          << got[at < 0 ? 0 : at] << ", plain loop " << expected[at < 0 ? 0 : at];
    }
}

}  // namespace

TEST(PointwiseKernel, TileAndBlockEdges) {
    std::mt19937 rng(testSeed());
    // Output channels around the 6-channel tile; positions around the 8- and
    // 16-lane vectors, the 64-position tile and the 256-position block.
    const int channelsOut[] = {1, 5, 6, 7, 12, 13};
    const int positions[][2] = {{1, 1},  {3, 5},  {4, 4},   {1, 17},  {8, 8},  {5, 13},
                                {1, 64}, {5, 26}, {16, 16}, {20, 13}, {16, 32}};
    const int channelsIn[] = {1, 2, 95, 255, 256, 257, 513};
    int i = 0;
    for (int M : channelsOut)
        for (const auto& hw : positions) {
            const int C = channelsIn[i++ % 7];
            checkConv(windowCase().channels(C).input(hw[0], hw[1]).outputChannels(M), valueMix(i % 3), i % 2,
                      "f32_conv1x1_", rng);
        }
}

TEST(PointwiseKernel, TermPassesContinuePartialSums) {
    // Short passes over the input channels, which the network's layers never
    // need: every pass must continue the stored sums of the one before.
    std::mt19937 rng(testSeed() + 9);
    const kernels::termTileSet sets[] = {
        kernels::detail::makeTileSet<kernels::detail::scalarTile, 4, 4>(16, 7, 1),
        kernels::detail::makeTileSet<kernels::detail::scalarFusedTile, 4, 4>(16, 7, 1),
#if VETRA_X86
        kernels::detail::makeTileSet<kernels::detail::avx2Tile, 6, 2>(8, 7, 3),
        kernels::detail::makeTileSet<kernels::detail::avx2Tile, 4, 3>(8, 7, 2),
        kernels::detail::makeTileSet<kernels::detail::avx2FusedTile, 4, 3>(8, 7, 2),
        kernels::detail::makeTileSet<kernels::detail::avx512Tile, 6, 4>(16, 7, 2),
        kernels::detail::makeTileSet<kernels::detail::avx512Tile, 12, 2>(16, 7, 3),
        kernels::detail::makeTileSet<kernels::detail::avx512FusedTile, 12, 2>(16, 7, 3),
        kernels::detail::makeTileSet<kernels::detail::avx512RegisterTile, 6, 4>(16, 7, 2),
        kernels::detail::makeTileSet<kernels::detail::avx512RegisterFusedTile, 6, 4>(16, 7, 2),
#endif
#if VETRA_NEON
        kernels::detail::makeTileSet<kernels::detail::neonTile, 8, 2>(4, 7, 3),
        kernels::detail::makeTileSet<kernels::detail::neonFusedTile, 8, 2>(4, 7, 3),
        kernels::detail::makeTileSet<kernels::detail::neonTile, 6, 3>(4, 6, 2),
#endif
    };
    const int shapes[][3] = {{7, 5, 100}, {8, 13, 129}, {50, 6, 200}};
    for (const kernels::termTileSet& set : sets)
        for (const auto& s : shapes) {
            if (!kernels::isaSupported(set.isa)) continue;
            if (set.arith == kernels::ARITH_FUSED && set.isa > kernels::ISA_SCALAR && !kernels::fmaSupported())
                continue;
            const int C = s[0], M = s[1], P = s[2];
            const windowCase c = windowCase().channels(C).input(1, P).outputChannels(M);
            const std::vector<float> X = values(rng, size_t(C) * P, ZEROS), W = values(rng, size_t(M) * C, SPECIALS),
                                     B = values(rng, M, PLAIN);
            std::vector<float> expected(size_t(M) * P), got(expected.size(), 3.0f);
            convReference(convGeometry(c), 1, X.data(), W.data(), B.data(), expected.data(), set.arith);
            kernels::f32_conv1x1(set, C, M, P, X.data(), W.data(), B.data(), got.data());
            EXPECT_EQ(firstDifference(expected, got, true), -1)
                << kernels::isaName(set.isa) << " " << kernels::arithmeticName(set.arith) << " " << set.mr << "x"
                << set.nr << " " << describe(c);
        }
}

TEST(TileChoices, EdgesOfEveryTablesTiles) {
    // Through every kernel table: channels around tiles of 4, 6, 8 and 12;
    // positions around tiles of 16 to 64 and their blocks, read in place (at
    // most 64) or packed; strided gathers with rows ending on and beside a
    // vector; weight rows 4 KiB apart (1024 terms), where tall tiles are halved;
    // full convolutions summed in rows as wide as their input: a kernel one
    // column wide (nothing to drop), strides split into phases of unequal
    // widths, one output row, a row wider than a block;
    // 512 terms and more, where tiles fetch the next channel tile's weights
    // (none after the last, a short one), in place and packed.
    std::mt19937 rng(testSeed() + 10);
    struct named {
        windowCase c;
        const char* kernel;
    } cases[] = {
        {windowCase().channels(9).input(8, 8).outputChannels(13), "f32_conv1x1_"},
        {windowCase().channels(20).input(5, 13).outputChannels(25), "f32_conv1x1_"},
        {windowCase().channels(33).input(16, 16).outputChannels(12), "f32_conv1x1_"},
        {windowCase().channels(7).input(17, 31).outputChannels(7), "f32_conv1x1_"},
        {windowCase().channels(1024).input(2, 20).outputChannels(20), "f32_conv1x1_"},
        {windowCase().channels(1024).input(1, 7).outputChannels(30), "f32_conv1x1_"},
        {windowCase().channels(512).input(5, 13).outputChannels(25), "f32_conv1x1_"},
        {windowCase().channels(728).input(16, 17).outputChannels(20), "f32_conv1x1_"},
        {windowCase().channels(728).input(7, 9).outputChannels(12).stride(2, 2), "f32_conv1x1s_"},
        {windowCase().channels(5).input(33, 33).outputChannels(11).stride(2, 2), "f32_conv1x1s_"},
        {windowCase().channels(6).input(16, 65).outputChannels(9).stride(2, 2), "f32_conv1x1s_"},
        {windowCase().channels(4).input(9, 35).outputChannels(5).stride(3, 3), "f32_conv1x1s_"},
        {windowCase().channels(3).input(35, 35).outputChannels(32).kernel(3, 3).stride(2, 2), "f32_convValid_"},
        {windowCase().channels(4).input(20, 21).outputChannels(9).kernel(3, 3), "f32_convValid_"},
        {windowCase().channels(2).input(11, 70).outputChannels(17).kernel(2, 3).stride(1, 2), "f32_convValid_"},
        {windowCase().channels(3).input(14, 37).outputChannels(10).kernel(3, 1), "f32_convValid_"},
        {windowCase().channels(2).input(23, 47).outputChannels(9).kernel(3, 3).stride(3, 2), "f32_convValid_"},
        {windowCase().channels(5).input(3, 100).outputChannels(16).kernel(3, 3), "f32_convValid_"},
        {windowCase().channels(2).input(6, 900).outputChannels(8).kernel(3, 3), "f32_convValid_"},
    };
    int i = 0;
    for (const named& n : cases) {
        checkConv(n.c, valueMix(i % 3), i % 2, n.kernel, rng);
        ++i;
    }
}

namespace {

// Splits [0, count) into three uneven ranges and runs the last first, the
// way threads may finish: each output must still be summed once, in order.
struct shuffledRanges {
    template <class F>
    void operator()(long count, long grain, F&& fn) const {
        const long a = std::min(count, std::max(grain, count / 5));
        const long b = std::min(count, a + std::max(grain, count / 2));
        if (b < count) fn(b, count);
        if (a < b) fn(a, b);
        if (a > 0) fn(0L, a);
    }
    int threads() const { return 3; }  // as if the pieces ran side by side
};

}  // namespace

TEST(TileChoices, SplitWorkGivesTheSameBits) {
    // Whatever ranges the work is split into and in whatever order they run:
    // channel tiles of a shared panel (few blocks), whole blocks (many),
    // channel tiles of an input read in place, and the full convolutions;
    // the passes after (a Relu here) see each range's finished sums.
    std::mt19937 rng(testSeed() + 11);
    const windowCase cases[] = {
        windowCase().channels(30).input(20, 20).outputChannels(50),
        windowCase().channels(5).input(95, 93).outputChannels(14),
        windowCase().channels(40).input(4, 16).outputChannels(40),
        windowCase().channels(6).input(160, 150).outputChannels(7).stride(2, 2),
        windowCase().channels(2).input(100, 97).outputChannels(10).kernel(3, 3),
        windowCase().channels(3).input(41, 41).outputChannels(20).kernel(3, 3).stride(2, 2),
        windowCase().channels(3).input(30, 29).outputChannels(9).kernel(3, 1),
    };
    int i = 0;
    for (const kernels::kernelConfig& config : distinctConfigs())
        for (const windowCase& c : cases) {
            const windowGeometry g = convGeometry(c);
            const int OH = g.out[2], OW = g.out[3];
            const long plane = static_cast<long>(OH) * OW;
            const std::vector<float> X = values(rng, static_cast<size_t>(c.C) * c.H * c.W, valueMix(i++ % 3));
            const std::vector<float> W = values(rng, static_cast<size_t>(c.M) * c.C * c.KH * c.KW, PLAIN);
            const std::vector<float> B = values(rng, c.M, PLAIN);
            std::vector<float> expected(c.M * plane), got(expected.size(), 12345.0f), relu(expected.size(), 7.0f);
            convReference(g, 1, X.data(), W.data(), B.data(), expected.data(), config.arith);
            const kernels::followingPass pass{kernels::PASS_RELU, relu.data(), nullptr, false, {}};
            const kernels::convEpilogue after{&kernels::f32_passes__scalar, &pass, 1, got.data(), plane};
            switch (kernels::classifyConv(g, 1)) {
                case kernels::CONV_1X1:
                    kernels::f32_conv1x1(*config.pointwise.tiles, c.C, c.M, c.H * c.W, X.data(), W.data(), B.data(),
                                         got.data(), &after, shuffledRanges());
                    break;
                case kernels::CONV_1X1_STRIDED:
                    kernels::f32_conv1x1s(*config.pointwiseStrided.tiles, c.C, c.M, c.H, c.W, c.sy, c.sx, OH, OW,
                                          X.data(), W.data(), B.data(), got.data(), &after, shuffledRanges());
                    break;
                default:
                    kernels::f32_convValid(*config.validConv.tiles, c.C, c.M, c.H, c.W, c.KH, c.KW, c.sy, c.sx, OH, OW,
                                           X.data(), W.data(), B.data(), got.data(), &after, shuffledRanges());
            }
            std::vector<float> expectedRelu(expected);
            for (float& v : expectedRelu) v = v < 0.0f ? 0.0f : v;
            const std::string label = std::string(testing_support::describe(config)) + " " + describe(c);
            EXPECT_EQ(firstDifference(expected, got, true), -1) << label;
            EXPECT_EQ(firstDifference(expectedRelu, relu, true), -1) << label << " relu";
        }
}

TEST(PointwiseKernel, StridedAndBatched) {
    std::mt19937 rng(testSeed() + 1);
    const windowCase cases[] = {
        windowCase().channels(7).input(9, 9).outputChannels(5).stride(2, 2),
        windowCase().batch(2).channels(16).input(16, 16).outputChannels(13).stride(2, 2),
        windowCase().channels(3).input(10, 7).outputChannels(6).stride(3, 1),
        windowCase().channels(100).input(33, 31).outputChannels(7).stride(2, 2),
        windowCase().batch(3).channels(20).input(5, 6).outputChannels(9),
        windowCase().channels(5).input(4, 4).outputChannels(3).stride(1, 2).dilation(2, 2),
    };
    int i = 0;
    for (const windowCase& c : cases) {
        const bool strided = c.sy > 1 || c.sx > 1;
        checkConv(c, valueMix(i % 3), i % 2, strided ? "f32_conv1x1s_" : "f32_conv1x1_", rng);
        ++i;
    }
}

TEST(ValidConvKernel, RandomGeometries) {
    std::mt19937 rng(testSeed() + 2);
    std::uniform_int_distribution<int> small(1, 4), wide(1, 40), chans(1, 20), stride(1, 3);
    for (int i = 0; i < 40; ++i) {
        // One draw a statement, so that a seed always gives the same cases.
        windowCase c;
        c.N = 1 + (i % 5 == 0);
        c.C = chans(rng);
        c.M = chans(rng);
        c.KH = small(rng);
        c.KW = small(rng) + 1;
        c.sy = stride(rng);
        c.sx = stride(rng);
        c.H = c.KH + small(rng) * 3;
        c.W = c.KW + wide(rng);
        checkConv(c, valueMix(i % 3), i % 2, "f32_convValid_", rng);
    }
}

TEST(DepthwiseKernel, RandomGeometries) {
    std::mt19937 rng(testSeed() + 3);
    // From two channels: with one, group 1 makes it a plain convolution, which
    // the pointwise or valid kernel rightly takes when it fits.
    std::uniform_int_distribution<int> kern(1, 5), pad(0, 2), dil(1, 2), wide(1, 40), chans(2, 9);
    for (int i = 0; i < 60; ++i) {
        windowCase c;
        c.N = 1 + (i % 7 == 0);
        c.depthwise(chans(rng));
        c.H = wide(rng);
        c.W = wide(rng);
        c.KH = kern(rng);
        c.KW = kern(rng);
        c.dy = dil(rng);
        c.dx = dil(rng);
        c.pt = pad(rng);
        c.pl = pad(rng);
        c.pbot = pad(rng);
        c.pr = pad(rng);
        // Keep the padded extent at least the dilated kernel.
        c.H = std::max(c.H, (c.KH - 1) * c.dy + 1);
        c.W = std::max(c.W, (c.KW - 1) * c.dx + 1);
        checkConv(c, valueMix(i % 3), i % 2, "f32_dwconv_", rng);
    }
}

TEST(DepthwiseKernel, RowWidthsAroundTheVectorSplit) {
    // Rows narrower than, equal to and just past one or more 8- and 16-lane
    // vectors, so that border vectors, plain inner vectors and a last vector
    // overlapping its neighbour all occur; pads larger than the kernel reach
    // leave whole border columns without a tap.
    std::mt19937 rng(testSeed() + 6);
    struct rowCase {
        int K, d, padL, padR;
    } rows[] = {{3, 1, 1, 1}, {3, 1, 0, 0}, {5, 2, 2, 2}, {1, 1, 3, 2}, {3, 1, 2, 0}};
    const int widths[] = {7, 8, 9, 10, 15, 16, 17, 18, 23, 24, 25, 26, 31, 32, 33, 40, 41, 63};
    int i = 0;
    for (const rowCase& r : rows)
        for (int w : widths) {
            if (w < (r.K - 1) * r.d + 1) continue;
            const windowCase c =
                windowCase().depthwise(3).input(4, w).kernel(3, r.K).dilation(1, r.d).pads(1, r.padL, 1, r.padR);
            checkConv(c, valueMix(1 + i % 2), i % 3 == 0, "f32_dwconv_", rng);
            ++i;
        }
}

TEST(DepthwiseKernel, SkipsOutsideTapsRatherThanAddingZeros) {
    // Infinite weights on the border taps: an added w * 0 would turn the
    // border outputs into NaN, while the plain loop leaves those taps out.
    std::mt19937 rng(testSeed() + 4);
    const windowCase c = windowCase().depthwise(2).input(5, 19).kernel(3, 3).pads(1, 1, 1, 1);
    const windowGeometry g = convGeometry(c);
    std::vector<float> X(2 * 5 * 19, 1.0f), W(18, std::numeric_limits<float>::infinity()), got(2 * 5 * 19);
    W[4] = W[13] = 1.0f;  // centre taps finite
    for (const kernels::kernelConfig& config : distinctConfigs()) {
        std::vector<float> expected(got.size());
        convReference(g, 2, X.data(), W.data(), nullptr, expected.data(), config.arith);
        const runContext use(config);
        ASSERT_TRUE(convFast(use, g, 2, X.data(), W.data(), nullptr, got.data()));
        EXPECT_EQ(firstDifference(expected, got, true), -1) << testing_support::describe(config);
        EXPECT_FALSE(std::isnan(got[0])) << testing_support::describe(config);
    }
}

TEST(DepthwiseKernel, InPlaceRowBlocksAndRowPairs) {
    // The 3 x 3 case with one padding column reads its input in place, in
    // blocks of several output rows and vectors, or two rows a vector for rows
    // of half a vector; heights and widths around the 2-, 4- and 8-row blocks
    // and the 4-, 8- and 16-lane vectors, with other pads above and below.
    std::mt19937 rng(testSeed() + 7);
    // {width, height, top pad, bottom pad}; output height = height + pads - 2.
    const int shapes[][4] = {{2, 9, 1, 1},  {2, 3, 0, 0},  {2, 4, 0, 1},   {3, 5, 1, 1},   {4, 12, 0, 2},
                             {4, 3, 1, 0},  {5, 17, 1, 1}, {5, 2, 1, 1},   {8, 8, 1, 1},   {8, 11, 2, 1},
                             {8, 1, 1, 1},  {9, 6, 0, 2},  {15, 12, 2, 1}, {16, 17, 1, 1}, {16, 3, 0, 0},
                             {17, 9, 1, 1}, {24, 5, 0, 0}, {31, 7, 2, 1},  {32, 17, 1, 1}, {32, 2, 1, 1},
                             {33, 8, 0, 0}, {48, 9, 2, 1}, {49, 12, 0, 2}, {49, 3, 1, 1}};
    int i = 0;
    for (const auto& sh : shapes) {
        const windowCase c = windowCase().depthwise(3).input(sh[1], sh[0]).kernel(3, 3).pads(sh[2], 1, sh[3], 1);
        checkConv(c, valueMix(i % 3), i % 2, "f32_dwconv_", rng);
        ++i;
    }
}

TEST(DepthwiseKernel, ChannelsWithNonFiniteWeightsAmongFiniteOnes) {
    // Channel 1 has infinite border weights (its border taps must be skipped,
    // not added as w * 0), its neighbours finite ones, in the in-place case,
    // its two-rows-a-vector form and the padded-copy case.
    std::mt19937 rng(testSeed() + 8);
    const windowCase cases[] = {windowCase().depthwise(3).input(9, 33).kernel(3, 3).pads(1, 1, 1, 1),
                                windowCase().depthwise(3).input(8, 8).kernel(3, 3).pads(1, 1, 1, 1),
                                windowCase().depthwise(3).input(7, 20).kernel(5, 5).pads(2, 2, 2, 2)};
    for (const windowCase& c : cases) {
        const windowGeometry g = convGeometry(c);
        const int taps = c.KH * c.KW;
        const std::vector<float> X = values(rng, size_t(c.C) * c.H * c.W, SPECIALS), B = values(rng, c.C, PLAIN);
        std::vector<float> W = values(rng, size_t(c.C) * taps, PLAIN);
        for (int t = 0; t < taps; ++t)
            if (t != taps / 2) W[taps + t] = std::numeric_limits<float>::infinity();
        for (const kernels::kernelConfig& config : distinctConfigs()) {
            std::vector<float> expected(size_t(c.C) * g.out[2] * g.out[3]);
            convReference(g, c.group, X.data(), W.data(), B.data(), expected.data(), config.arith);
            const runContext use(config);
            std::vector<float> got(expected.size(), 7.0f);
            ASSERT_TRUE(convFast(use, g, c.group, X.data(), W.data(), B.data(), got.data()));
            EXPECT_EQ(firstDifference(expected, got, true), -1)
                << testing_support::describe(config) << " " << describe(c);
        }
    }
}

TEST(DepthwiseKernel, ChannelRangesGiveTheWholeCallsBits) {
    // Threads will split a call by channels: every range, run on its own,
    // must write exactly the outputs of the whole call.
    std::mt19937 rng(testSeed() + 9);
    const kernels::dwGeometry shapes[] = {{7, 16, 16, 3, 3, 1, 1, 1, 1, 16, 16},
                                          {7, 8, 8, 3, 3, 1, 1, 1, 1, 8, 8},
                                          {7, 6, 11, 5, 5, 1, 1, 2, 2, 6, 11}};
    const int ranges[][2] = {{0, 2}, {2, 3}, {3, 7}};
    for (const kernels::dwGeometry& g : shapes) {
        const std::vector<float> X = values(rng, size_t(g.C) * g.H * g.Wd, PLAIN);
        const std::vector<float> W = values(rng, size_t(g.C) * g.KH * g.KW, PLAIN), B = values(rng, g.C, PLAIN);
        for (const kernels::kernelConfig& config : distinctConfigs()) {
            std::vector<float> whole(size_t(g.C) * g.OH * g.OW), parts(whole.size(), 5.0f);
            config.depthwise.run(g, X.data(), W.data(), B.data(), whole.data());
            for (const auto& r : ranges)
                kernels::dwChannelRange(config.depthwise.run, g, r[0], r[1], X.data(), W.data(), B.data(),
                                        parts.data());
            EXPECT_EQ(firstDifference(whole, parts), -1)
                << config.depthwise.name << " " << g.C << "x" << g.H << "x" << g.Wd;
        }
    }
}

TEST(DepthwiseKernel, EveryFamilysChoiceRunsAtItsLevel) {
    // A family may take a lower level's kernel, never a higher one: that
    // would stop with an illegal instruction on a processor without it.
    for (isaLevel level : everyLevel)
        for (int family = 0; family < kernels::coreFamilyCount; ++family) {
            const std::string name = kernels::depthwiseKernelFor(level, kernels::coreFamily(family)).name;
            EXPECT_TRUE(runsAtLevel(name, level)) << name << " for family " << family;
        }
}

TEST(ConvDispatch, DeclinesGeometriesWithoutFastPath) {
    const windowCase declined[] = {
        // full conv with padding
        windowCase().channels(8).input(9, 9).outputChannels(8).kernel(3, 3).pads(1, 1, 1, 1),
        // full conv with dilation
        windowCase().channels(8).input(9, 9).outputChannels(8).kernel(3, 3).dilation(2, 2),
        // pointwise with padding
        windowCase().channels(8).input(9, 9).outputChannels(8).pads(1, 0, 0, 0),
        // depthwise with stride
        windowCase().depthwise(8).input(9, 9).kernel(3, 3).stride(2, 2).pads(1, 1, 1, 1),
        // two groups
        windowCase().channels(8).input(9, 9).outputChannels(8).groups(2).kernel(3, 3).pads(1, 1, 1, 1),
        // depthwise with a channel multiplier
        windowCase().channels(8).input(9, 9).outputChannels(16).groups(8).kernel(3, 3).pads(1, 1, 1, 1),
    };
    for (const kernels::kernelConfig& config : distinctConfigs()) {
        const runContext use(config);
        for (const windowCase& c : declined) {
            EXPECT_EQ(kernels::convFastKernel(use, convGeometry(c), c.group), nullptr) << describe(c);
            EXPECT_FALSE(convFast(use, convGeometry(c), c.group, nullptr, nullptr, nullptr, nullptr)) << describe(c);
        }
    }
}

TEST(ConvKernels, NetworkLayerShapes) {
    std::mt19937 rng(testSeed() + 5);
    struct named {
        windowCase c;
        const char* kernel;
    } layers[] = {
        // block1_conv1
        {windowCase().channels(3).input(256, 256).outputChannels(32).kernel(3, 3).stride(2, 2), "f32_convValid_"},
        // block1_conv2, 8 of 64 outputs
        {windowCase().channels(32).input(127, 127).outputChannels(8).kernel(3, 3), "f32_convValid_"},
        // block2_sepconv10
        {windowCase().depthwise(64).input(125, 125).kernel(3, 3).pads(1, 1, 1, 1), "f32_dwconv_"},
        // block3_sepconv20
        {windowCase().depthwise(256).input(63, 63).kernel(3, 3).pads(1, 1, 1, 1), "f32_dwconv_"},
        // middle flow depthwise
        {windowCase().depthwise(728).input(16, 16).kernel(3, 3).pads(1, 1, 1, 1), "f32_dwconv_"},
        // block14_sepconv20
        {windowCase().depthwise(1536).input(8, 8).kernel(3, 3).pads(1, 1, 1, 1), "f32_dwconv_"},
        // block2_sepconv11, 20 of 128
        {windowCase().channels(64).input(125, 125).outputChannels(20), "f32_conv1x1_"},
        // middle flow pointwise
        {windowCase().channels(728).input(16, 16).outputChannels(728), "f32_conv1x1_"},
        // block14_sepconv11, 300 of 1536
        {windowCase().channels(1024).input(8, 8).outputChannels(300), "f32_conv1x1_"},
        // conv2d
        {windowCase().channels(64).input(125, 125).outputChannels(128).stride(2, 2), "f32_conv1x1s_"},
        // conv2d_3, 100 of 1024
        {windowCase().channels(728).input(16, 16).outputChannels(100).stride(2, 2), "f32_conv1x1s_"},
    };
    int i = 0;
    for (const named& l : layers) checkConv(l.c, valueMix(i++ % 2), false, l.kernel, rng);
}

namespace {

// A pooling window of a case; its output channel count and group play no part.
windowGeometry poolGeometry(const windowCase& c) {
    windowGeometry g = convGeometry(c);
    g.k[1] = 1;
    g.out[1] = c.C;
    return g;
}

// The network's pooling: 3 x 3, stride 2, padding split with the odd unit at the end.
windowGeometry sameUpperPool(int N, int C, int H, int W) {
    const int oh = (H + 1) / 2, ow = (W + 1) / 2;
    const int th = std::max(0, (oh - 1) * 2 + 3 - H), tw = std::max(0, (ow - 1) * 2 + 3 - W);
    windowGeometry g = poolGeometry(windowCase().batch(N).channels(C).input(H, W).kernel(3, 3).stride(2, 2).pads(
        th / 2, tw / 2, th - th / 2, tw - tw / 2));
    g.out[2] = oh, g.out[3] = ow;
    return g;
}

void checkPool(const windowGeometry& g, valueMix mix, std::mt19937& rng) {
    const std::vector<float> X = values(rng, static_cast<size_t>(g.x[0]) * g.x[1] * g.x[2] * g.x[3], mix);
    const size_t outCount = static_cast<size_t>(g.x[0]) * g.x[1] * g.out[2] * g.out[3];
    std::vector<float> expected(outCount);
    maxPoolReference(g, X.data(), expected.data());
    for (const kernels::kernelConfig& config : distinctConfigs()) {
        const runContext use(config);
        ASSERT_NE(kernels::maxPoolFastKernel(config, g), nullptr);
        std::vector<float> got(outCount, 12345.0f);
        ASSERT_TRUE(maxPoolFast(config, g, X.data(), got.data()));
        const long at = firstDifference(expected, got);
        EXPECT_EQ(at, -1) << testing_support::describe(config) << " pool " << g.x[2] << "x" << g.x[3] << " k" << g.k[2]
                          << "x" << g.k[3] << " s" << g.s[2] << "," << g.s[3] << " pads " << g.pb[2] << "," << g.pb[3]
                          << "," << g.pe[2] << "," << g.pe[3] << ": element " << at;
    }
}

}  // namespace

TEST(MaxPoolKernel, NetworkShapesAndNaNOrder) {
    std::mt19937 rng(testSeed() + 6);
    const int shapes[][2] = {{128, 125}, {256, 63}, {728, 32}, {1024, 16}};
    for (const auto& s : shapes) checkPool(sameUpperPool(1, s[0], s[1], s[1]), SPECIALS, rng);
    // NaN-dense inputs: a NaN met first must stay, a later one must never win.
    for (int w : {1, 2, 15, 16, 17, 33, 34}) checkPool(sameUpperPool(2, 3, w, w + 1), SPECIALS, rng);
    checkPool(sameUpperPool(1, 4, 40, 40), ZEROS, rng);
}

// 3-wide windows at column stride 2, where positions outside the input read
// the nearest inside one: begin and end pads up to 2, extents around the
// 16-lane blocks and the 3 rows the inside loop needs, window heights and row
// strides that do and do not carry a row to the next window.
TEST(MaxPoolKernel, ThreeWideStrideTwoEdgesNaNAndSignedZero) {
    std::mt19937 rng(testSeed() + 9);
    const int pads[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 0, 0},
                           {2, 2, 2, 2}, {2, 1, 0, 2}, {0, 2, 2, 0}};
    const int rowWindows[][2] = {{3, 2}, {1, 1}, {2, 2}, {3, 1}, {4, 3}, {3, 3}};  // height, stride
    const int widths[] = {1, 2, 3, 4, 29, 30, 31, 32, 33, 34, 35, 63, 64, 65, 66};
    const int heights[] = {1, 2, 3, 4, 5, 8, 9};
    int n = 0;
    for (const auto& pad : pads)
        for (const auto& rows : rowWindows)
            for (int w : widths) {
                const int h = heights[n++ % 7];
                const windowCase c = windowCase()
                                         .batch(1 + n % 2)
                                         .channels(2)
                                         .input(h, w)
                                         .kernel(rows[0], 3)
                                         .stride(rows[1], 2)
                                         .pads(pad[0], pad[1], pad[2], pad[3]);
                if (h + pad[0] + pad[2] < rows[0] || w + pad[1] + pad[3] < 3) continue;
                checkPool(poolGeometry(c), n % 4 == 3 ? ZEROS : UNORDERED, rng);
            }
}

TEST(MaxPoolKernel, RandomGeometries) {
    // Pads up to one more than the kernel also make windows with no input
    // position, which give 0.
    std::mt19937 rng(testSeed() + 7);
    std::uniform_int_distribution<int> kern(1, 4), step(1, 3), dil(1, 2), wide(1, 40);
    for (int i = 0; i < 40; ++i) {
        // One draw a statement, so that a seed always gives the same cases.
        windowCase p;
        p.N = 1 + (i % 6 == 0);
        p.C = 3;
        p.KH = kern(rng);
        p.KW = kern(rng);
        p.dy = dil(rng);
        p.dx = dil(rng);
        std::uniform_int_distribution<int> padH(0, i % 4 == 0 ? p.KH : p.KH - 1), padW(0, i % 4 == 0 ? p.KW : p.KW - 1);
        p.H = std::max(wide(rng), (p.KH - 1) * p.dy + 1);
        p.W = std::max(wide(rng), (p.KW - 1) * p.dx + 1);
        p.sy = step(rng);
        p.sx = step(rng);
        p.pt = padH(rng);
        p.pl = padW(rng);
        p.pbot = padH(rng);
        p.pr = padW(rng);
        checkPool(poolGeometry(p), valueMix(i % 3), rng);
    }
}

TEST(MaxPoolKernel, EmptyWindowsGiveZero) {
    // Begin pads of 2 with a 2 x 2 window: the first output row and column see no input.
    std::mt19937 rng(testSeed() + 8);
    const windowGeometry g = poolGeometry(windowCase().channels(2).input(5, 6).kernel(2, 2).pads(2, 2, 0, 0));
    checkPool(g, PLAIN, rng);
    std::vector<float> X(2 * 5 * 6, -1.0f), Y(2 * g.out[2] * g.out[3], 5.0f);
    ASSERT_TRUE(maxPoolFast(kernels::processorKernels(), g, X.data(), Y.data()));
    EXPECT_EQ(Y[0], 0.0f);
    EXPECT_EQ(Y[g.out[3]], 0.0f);
    EXPECT_EQ(Y[2 * g.out[3] + 2], -1.0f);
}

TEST(MaxPoolDispatch, DeclinesKernelsOverChannels) {
    windowGeometry g = poolGeometry(windowCase().channels(4).input(5, 5).kernel(2, 2));
    g.k[1] = 2;
    EXPECT_EQ(kernels::maxPoolFastKernel(kernels::processorKernels(), g), nullptr);
    EXPECT_FALSE(maxPoolFast(kernels::processorKernels(), g, nullptr, nullptr));
}

TEST(Arithmetic, FusedKernelsRoundEachTermOnce) {
    // w0 x0 + w1 x1 with w0 x0 = -1 and w1 x1 = 1 + 2^-11 + 2^-24, which a
    // float rounds to 1 + 2^-11: the exact sum is 2^-11, the fused one keeps
    // the 2^-24. Every kind of convolution, every table of each arithmetic.
    const float e = 1.0f + std::ldexp(1.0f, -12);
    const float exactSum = std::ldexp(1.0f, -11), fusedSum = std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24);
    ASSERT_NE(exactSum, fusedSum);
    struct kind {
        windowCase c;
        std::vector<float> X, W;  // terms -1 then e (pointwise, valid) or taps of one channel
    } kinds[] = {
        {windowCase().channels(2).input(3, 20).outputChannels(9), {}, {}},
        {windowCase().channels(2).input(3, 21).outputChannels(9).stride(2, 2), {}, {}},
        {windowCase().channels(1).input(3, 20).outputChannels(9).kernel(1, 2), {}, {}},
        {windowCase().depthwise(3).input(4, 20).kernel(1, 2), {}, {}},
    };
    for (kind& k : kinds) {
        const windowGeometry g = convGeometry(k.c);
        const size_t plane = size_t(k.c.H) * k.c.W, taps = size_t(g.k[1]) * k.c.KH * k.c.KW;
        const bool byChannel = k.c.KW == 1;  // the two terms are two input channels
        k.X.assign(size_t(k.c.C) * plane, e);
        k.W.assign(size_t(k.c.M) * taps, e);
        for (size_t i = 0; i < k.X.size(); ++i)
            if (byChannel ? i < plane : i % 2 == 0) k.X[i] = -1.0f;  // term 0 reads -1
        for (size_t i = 0; i < k.W.size(); i += taps) k.W[i] = 1.0f;
        const size_t outCount = size_t(k.c.M) * g.out[2] * g.out[3];
        for (const kernels::kernelConfig& config : distinctConfigs()) {
            const runContext use(config);
            const float want = config.arith == kernels::ARITH_FUSED ? fusedSum : exactSum;
            std::vector<float> got(outCount, 7.0f), plain(outCount, 7.0f);
            ASSERT_TRUE(convFast(use, g, k.c.group, k.X.data(), k.W.data(), nullptr, got.data())) << describe(k.c);
            convReference(g, k.c.group, k.X.data(), k.W.data(), nullptr, plain.data(), config.arith);
            for (size_t i = 0; i < outCount; ++i) {
                // Depthwise rows: the even columns' left tap reads -1.
                if (!byChannel && (i % g.out[3]) % 2 == 1) continue;
                ASSERT_EQ(got[i], want) << kernels::convFastKernel(use, g, k.c.group) << " " << describe(k.c) << " at "
                                        << i;
                ASSERT_EQ(plain[i], want) << "plain loop " << describe(k.c) << " at " << i;
            }
        }
    }
}

TEST(KernelConfig, EveryTableHasAKernelForEveryCaseAndTheReferenceNone) {
    // An empty entry quietly falls back to the plain loops, a hundred times slower.
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED})
        for (isaLevel level : everyLevel)
            for (int family = 0; family < kernels::coreFamilyCount; ++family) {
                const kernels::kernelConfig k = kernels::kernelTable(level, kernels::coreFamily(family), arith);
                const char* what = testing_support::describe(k);
                EXPECT_TRUE(k.fast) << what;
                EXPECT_EQ(k.arith, arith) << what;
                // The product-sum kernels say their arithmetic in their names.
                for (const char* name : {k.pointwise.name, k.pointwiseStrided.name, k.validConv.name, k.depthwise.name})
                    EXPECT_EQ(std::string(name).find("_fused__") != std::string::npos, arith == kernels::ARITH_FUSED)
                        << name;
                for (const kernels::tiledKernel& t : {k.pointwise, k.pointwiseStrided, k.validConv})
                    EXPECT_TRUE(t.tiles == nullptr || t.tiles->arith == arith) << t.name;
                for (const kernels::tiledKernel& t : {k.pointwise, k.pointwiseStrided, k.validConv})
                    EXPECT_TRUE(t.name != nullptr && t.tiles != nullptr) << what;
                EXPECT_TRUE(k.depthwise.name != nullptr && k.depthwise.run != nullptr) << what;
                EXPECT_TRUE(k.maxPool.name != nullptr && k.maxPool.run != nullptr) << what;
                EXPECT_TRUE(k.batchNorm.name != nullptr && k.batchNorm.run != nullptr) << what;
                EXPECT_TRUE(k.transposeChannelsFirst.run != nullptr && k.passes.run != nullptr) << what;
                // A table never runs code above its own level, nor another architecture's.
                for (const char* name :
                     {k.pointwise.name, k.pointwiseStrided.name, k.validConv.name, k.depthwise.name, k.maxPool.name,
                      k.batchNorm.name, k.passes.name, k.transposeChannelsFirst.name})
                    EXPECT_TRUE(runsAtLevel(name, level)) << name << " in " << what;
            }
    const kernels::kernelConfig r =
        kernels::kernelTable(kernels::ISA_AVX2, kernels::FAMILY_ZEN4, kernels::ARITH_EXACT, false);
    EXPECT_FALSE(r.fast);
    EXPECT_TRUE(r.pointwise.tiles == nullptr && r.depthwise.run == nullptr && r.maxPool.run == nullptr &&
                r.batchNorm.run == nullptr && r.transposeChannelsFirst.run == nullptr && r.passes.run == nullptr);
}
