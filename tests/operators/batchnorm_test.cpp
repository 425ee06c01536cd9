// BatchNormalization: the epsilon attribute, the rank and parameter messages,
// and the per-channel arithmetic in its fixed order of float operations.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/BatchNormalization"

using testing_support::bitsOf;
using testing_support::makeTensor;
using testing_support::tensorWithoutStorage;
using testing_support::valuesOf;
using vetra::tensor;

namespace {

typedef vetra::BatchNormalization<float, float, float> BatchNormF;

typedef testing_support::captured<std::vector<tensor<float>>> Outcome;

Outcome run(BatchNormF& bn, tensor<float> X, tensor<float> scale, tensor<float> B, tensor<float> mean,
            tensor<float> var) {
    return testing_support::captureStreams([&] { return bn.compute(X, scale, B, mean, var); });
}

tensor<float> channels(std::vector<float> values) { return makeTensor<float>({values.size()}, values); }

std::vector<float> spread(size_t count, uint32_t seed, float low, float high) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        v[i] = low + (high - low) * float(seed % 1000003) / 1000003.0f;
    }
    return v;
}

}  // namespace

TEST(BatchNormAttributes, EpsilonIsTheOnlyAttribute) {
    BatchNormF bn("block1_conv1_bn", 0.00001f, 0.9f);
    EXPECT_EQ(int(bn.symbol()), 13);
    EXPECT_EQ(bn.name(), "block1_conv1_bn");
    float value = 0;
    EXPECT_TRUE(bn.getAttribute(vetra::epsilon, value));
    EXPECT_EQ(value, 0.00001f);
    EXPECT_TRUE(bn.setAttribute(vetra::epsilon, 0.000001f));
    EXPECT_TRUE(bn.getAttribute(vetra::epsilon, value));
    EXPECT_EQ(bitsOf(value), 0x358637BDu);

    // Other types and identifiers neither answer nor change epsilon.
    int number = 7;
    EXPECT_FALSE(bn.setAttribute(vetra::epsilon, 1));
    EXPECT_FALSE(bn.getAttribute(vetra::epsilon, number));
    EXPECT_FALSE(bn.setAttribute(vetra::axis, 0.5f));
    EXPECT_FALSE(bn.getAttribute(vetra::ceil_mode, value));
    EXPECT_EQ(number, 7);
    EXPECT_EQ(bitsOf(value), 0x358637BDu);
    EXPECT_TRUE(bn.getAttribute(vetra::epsilon, value));
    EXPECT_EQ(bitsOf(value), 0x358637BDu);

    vetra::baseOperator<float, float, float>& base = bn;
    tensor<float> X({1, 1, 1, 1}, "", vetra::INIT_ONE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(base.compute(tensor<float>(X)).rank(), 0u);
    EXPECT_EQ(base.compute(X, X, X).rank(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: operator not supported.\nError: operator not supported.\n");
}

TEST(BatchNormValues, WorkedExampleByHand) {
    BatchNormF bn("bn", 0.0f, 0.9f);
    tensor<float> X = makeTensor<float>({1, 2, 2, 2}, {1, 2, 3, 4, 1, 2, 3, 4}, "conv");
    Outcome o = run(bn, X, channels({2, 3}), channels({1, -1}), channels({0, 0}), channels({1, 1}));
    EXPECT_EQ(o.err + o.out, "");
    ASSERT_EQ(o.y.size(), 1u);
    EXPECT_EQ(o.y[0].shape(), (std::vector<size_t>{1, 2, 2, 2}));
    EXPECT_EQ(o.y[0].name(), "conv");
    EXPECT_EQ(valuesOf(o.y[0]), (std::vector<float>{3, 5, 7, 9, 2, 5, 8, 11}));
    EXPECT_NE(o.y[0].data(), X.data());
    EXPECT_EQ(valuesOf(X), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));

    // Mean and variance per channel, a batch of two: (x - mean) * scale / 2 + B.
    tensor<float> X2 = makeTensor<float>({2, 2, 1, 2}, {5, 7, 1, 3, 9, 11, 5, -3});
    Outcome o2 = run(bn, X2, channels({1, 4}), channels({0, 10}), channels({5, 1}), channels({4, 16}));
    EXPECT_EQ(valuesOf(o2.y[0]), (std::vector<float>{0, 1, 10, 12, 2, 3, 14, 6}));
}

TEST(BatchNormValues, RankThreeGainsATrailingAxis) {
    BatchNormF bn("bn", 0.0f, 0.9f);
    const std::vector<float> x{1, -2, 3, 4, 5, -6};
    tensor<float> scale = channels({2, 0.5f}), B = channels({1, 2}), mean = channels({1, -1}), var = channels({4, 1});
    Outcome three = run(bn, makeTensor<float>({1, 2, 3}, x), scale, B, mean, var);
    Outcome four = run(bn, makeTensor<float>({1, 2, 3, 1}, x), scale, B, mean, var);
    EXPECT_EQ(three.y[0].shape(), (std::vector<size_t>{1, 2, 3, 1}));
    EXPECT_EQ(valuesOf(three.y[0]), (std::vector<float>{1, -2, 3, 4.5f, 5, -0.5f}));
    EXPECT_EQ(valuesOf(three.y[0]), valuesOf(four.y[0]));
}

TEST(BatchNormMessages, RankAndParametersHandBackX) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape;
        tensor<float> scale, B, mean, var;
        std::string err;
    };
    const tensor<float> four = channels({1, 1, 1, 1}), three = channels({1, 1, 1});
    const tensor<float> row14 = makeTensor<float>({1, 4}, {1, 1, 1, 1});
    const std::string must4 = " rank (must be 1) or length (must be 4) is not valid.\n";
    // clang-format off
    const Row rows[] = {
        {"rank 2", {2, 3}, four, four, four, four, "Error: bn: input with rank more than 4 is not supported.\n"},
        {"rank 5", {1, 4, 1, 1, 2}, four, four, four, four, "Error: bn: input with rank more than 4 is not supported.\n"},
        {"rank 0", {}, four, four, four, four, "Error: bn: input with rank more than 4 is not supported.\n"},
        {"scale too short", {1, 4, 2, 2}, three, four, four, four, "Error: bn: parameter scale" + must4},
        {"scale first of several", {1, 4, 2, 2}, three, four, three, three, "Error: bn: parameter scale" + must4},
        {"mean of rank 2", {1, 4, 2, 2}, four, four, row14, four, "Error: bn: parameter mean" + must4},
        {"var too long", {1, 4, 2, 2}, four, four, four, channels({1, 1, 1, 1, 1}),
         "Error: bn: parameter variration" + must4},
        {"C in the text", {1, 3, 2}, four, three, three, three,
         "Error: bn: parameter scale rank (must be 1) or length (must be 3) is not valid.\n"},
        // Choices for what the checks above leave open.
        {"B too short", {1, 4, 2, 2}, four, three, four, four,
         "Error: bn: parameter B length (must be at least 4) is not valid.\n"},
        {"B absent", {1, 4, 2, 2}, four, vetra::NULL_TENSOR<float>(), four, four,
         "Error: bn: parameter B length (must be at least 4) is not valid.\n"},
        {"B without storage", {1, 4, 2, 2}, four, tensorWithoutStorage({SIZE_MAX / 2}), four, four,
         "Error: bn: parameter B has no element storage.\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        BatchNormF bn("bn", 0.00001f, 0.9f);
        tensor<float> X(row.xShape, "x", vetra::INIT_ONE);
        Outcome o = run(bn, X, row.scale, row.B, row.mean, row.var);
        EXPECT_EQ(o.err, row.err) << row.what;
        EXPECT_EQ(o.out, "") << row.what;
        ASSERT_EQ(o.y.size(), 1u) << row.what;
        EXPECT_EQ(o.y[0].data(), X.data()) << row.what;
        EXPECT_EQ(o.y[0].shape(), X.shape()) << row.what;
        // Parameters compute refuses are never taken behind a Conv either.
        if (row.err.find("parameter") != std::string::npos) {
            EXPECT_FALSE(BatchNormF::usableParameters(row.xShape[1], row.scale, row.B, row.mean, row.var)) << row.what;
        }
    }
    EXPECT_TRUE(BatchNormF::usableParameters(4, four, four, four, four));

    BatchNormF bn("bn", 0.00001f, 0.9f);
    tensor<float> two = channels({1, 1});
    tensor<float> missing = tensorWithoutStorage({1, 2, SIZE_MAX / 6, 3});
    Outcome o = run(bn, missing, two, two, two, two);
    EXPECT_EQ(o.err, "Error: bn: input X has no element storage.\n");
    EXPECT_EQ(o.y[0].length(), missing.length());
    EXPECT_EQ(o.y[0].data(), nullptr);
}

TEST(BatchNormValues, LongerBiasIsAcceptedAndOnlyItsFirstValuesUsed) {
    BatchNormF bn("bn", 0.0f, 0.9f);
    Outcome o = run(bn, makeTensor<float>({1, 2, 1, 1}, {1, 1}), channels({1, 1}),
                    makeTensor<float>({2, 2}, {10, 20, 30, 40}), channels({0, 0}), channels({1, 1}));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(valuesOf(o.y[0]), (std::vector<float>{11, 21}));
    EXPECT_TRUE(BatchNormF::usableParameters(2, channels({1, 1}), makeTensor<float>({2, 2}, {10, 20, 30, 40}),
                                             channels({0, 0}), channels({1, 1})));
}

TEST(BatchNormValues, ZeroAndNegativeDenominators) {
    const float inf = std::numeric_limits<float>::infinity();
    BatchNormF bn("bn", 0.5f, 0.9f);
    // var = -epsilon: t = 0, so u / 0 by IEEE rules; var below that: NaN.
    Outcome o = run(bn, makeTensor<float>({1, 2, 1, 3}, {3, -1, 1, 1, 2, 3}), channels({1, 1}), channels({0, 0}),
                    channels({1, 1}), channels({-0.5f, -1.5f}));
    const std::vector<float> y = valuesOf(o.y[0]);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(y[0], inf);
    EXPECT_EQ(y[1], -inf);
    EXPECT_TRUE(std::isnan(y[2]));
    for (int i = 3; i < 6; ++i) EXPECT_TRUE(std::isnan(y[i])) << i;
}

// Each element is ((x - mean) * scale) / sqrt(epsilon + var) + B, rounded
// after every step. The data is chosen so that dividing before multiplying
// changes some results, which the comparison would then catch.
TEST(BatchNormValues, FloatStepsInTheirOrder) {
    const size_t C = 32, plane = 127 * 127;  // the shape of block1_conv1_bn
    const std::vector<float> x = spread(C * plane, 11, -30, 30);
    const std::vector<float> scale = spread(C, 12, 0.1f, 3), bias = spread(C, 13, -1, 1);
    const std::vector<float> mean = spread(C, 14, -2, 2), var = spread(C, 15, 0.001f, 5);
    const float epsilon = 0.000001f;
    BatchNormF bn("bn", 0.00001f, 0.9f);
    bn.setAttribute(vetra::epsilon, epsilon);
    Outcome o =
        run(bn, makeTensor<float>({1, C, 127, 127}, x), channels(scale), channels(bias), channels(mean), channels(var));
    const std::vector<float> y = valuesOf(o.y[0]);
    ASSERT_EQ(y.size(), x.size());
    size_t wrong = 0, orderMatters = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const size_t c = i / plane;
        const float root = sqrtf(epsilon + var[c]);
        const float difference = x[i] - mean[c];
        const float expected = (difference * scale[c]) / root + bias[c];
        const float otherOrder = (difference / root) * scale[c] + bias[c];
        wrong += bitsOf(y[i]) != bitsOf(expected);
        orderMatters += bitsOf(otherOrder) != bitsOf(expected);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(orderMatters, 1000u);
}
