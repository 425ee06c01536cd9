// Relu and Add: special values bit for bit, long odd-sized tensors against
// rules written independently of the operators, broadcasting, one rounding
// per element, and storage that is missing never read.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/Add"
#include "operators/Relu"

using namespace vetra;
using namespace testing_support;

namespace {

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// ---------------------------------------------------------------- Relu

TEST(Relu, SpecialValuesPassBitForBit) {
    const float negativeNan = -std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    const std::vector<float> input = {
        -1.5f, 0.0f, 2.0f, -0.0f, nan, -inf, inf, negativeNan, -tiny, tiny, -std::numeric_limits<float>::max()};
    const std::vector<float> expected = {0.0f, 0.0f, 2.0f, -0.0f, nan, 0.0f, inf, negativeNan, 0.0f, tiny, 0.0f};
    tensor<float> a = makeTensor<float>({input.size()}, input, "x");
    Relu<float, float> relu("Relu");
    tensor<float> r = relu.compute(a);
    ASSERT_EQ(r.shape(), a.shape());
    std::vector<float> got = valuesOf(r);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(bitsOf(got[i]), bitsOf(expected[i])) << "element " << i << " from " << input[i];
}

// Long and odd-sized, so that any vectorised body and its remainder are both
// exercised; checked against a formulation of the rule that does not use x < 0.
TEST(Relu, LargeTensorMatchesIndependentRule) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
    tensor<float> a({1, 3, 37, 41}, "activations");
    for (size_t i = 0; i < a.length(); ++i) a.data()[i] = uniform(generator);
    a.data()[5] = -0.0f;
    a.data()[100] = nan;
    a.data()[a.length() - 1] = -inf;
    const std::vector<float> before = valuesOf(a);

    Relu<float, float> relu("Relu7");
    tensor<float> r = relu.compute(a);
    ASSERT_EQ(r.shape(), (std::vector<size_t>{1, 3, 37, 41}));
    for (size_t i = 0; i < a.length(); ++i) {
        const float x = before[i];
        const float expected = (std::isnan(x) || x >= 0.0f) ? x : 0.0f;
        ASSERT_EQ(bitsOf(r.data()[i]), bitsOf(expected)) << "element " << i;
    }
    EXPECT_EQ(valuesOf(a).size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(bitsOf(a.data()[i]), bitsOf(before[i]));
}

TEST(Relu, ResultIsNewStorageNamedAfterInput) {
    tensor<float> a = makeTensor<float>({2, 2}, {-1, 1, -2, 2}, "block1_conv1_bn");
    Relu<float, float> relu("Relu");
    tensor<float> r = relu.compute(a);
    EXPECT_EQ(r.name(), "block1_conv1_bn");
    EXPECT_NE(r.data(), a.data());
    r.data()[1] = 42.0f;
    EXPECT_EQ(valuesOf(a), (std::vector<float>{-1, 1, -2, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<float>{0, 42, 0, 2}));
}

TEST(Relu, TensorWithoutElements) {
    tensor<float> empty(std::vector<size_t>(), "nothing");
    Relu<float, float> relu("Relu");
    testing::internal::CaptureStderr();
    tensor<float> r = relu.compute(empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.length(), 0u);
    EXPECT_EQ(r.name(), "nothing");
    EXPECT_EQ(r.data(), nullptr);
}

TEST(Relu, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 62});
    Relu<float, float> relu("Relu");
    testing::internal::CaptureStderr();
    tensor<float> r = relu.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
}

// ---------------------------------------------------------------- Add

struct AddCase {
    const char* label;
    std::vector<size_t> shapeA;
    std::vector<float> a;
    std::vector<size_t> shapeB;
    std::vector<float> b;
    std::vector<size_t> shape;
    std::vector<float> sum;
};

class AddSums : public testing::TestWithParam<AddCase> {};

TEST_P(AddSums, BroadcastsAndSums) {
    const AddCase& c = GetParam();
    tensor<float> a = makeTensor(c.shapeA, c.a, "left");
    tensor<float> b = makeTensor(c.shapeB, c.b, "right");
    Add<float, float, float> add("Add1");
    testing::internal::CaptureStderr();
    tensor<float> r = add.compute(a, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.shape(), c.shape);
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(valuesOf(r), c.sum);
    // The caller's handles keep their shapes and elements.
    EXPECT_EQ(a.shape(), c.shapeA);
    EXPECT_EQ(b.shape(), c.shapeB);
    EXPECT_EQ(valuesOf(a), c.a);
    EXPECT_EQ(valuesOf(b), c.b);
    EXPECT_EQ(a.name(), "left");
    EXPECT_EQ(b.name(), "right");
}

INSTANTIATE_TEST_SUITE_P(
    Add, AddSums,
    testing::Values(
        AddCase{"SameShapeRank4",
                {1, 2, 2, 2},
                {1, 2, 3, 4, 5, 6, 7, 8},
                {1, 2, 2, 2},
                {10, 20, 30, 40, 50, 60, 70, 80},
                {1, 2, 2, 2},
                {11, 22, 33, 44, 55, 66, 77, 88}},
        AddCase{"BiasOfShape3", {1, 3}, {1, 2, 3}, {3}, {0.5f, 0.5f, 0.5f}, {1, 3}, {1.5f, 2.5f, 3.5f}},
        AddCase{"RowPlusColumn", {2, 1}, {10, 20}, {1, 3}, {1, 2, 3}, {2, 3}, {11, 12, 13, 21, 22, 23}},
        AddCase{"ScalarLeft", {1}, {100}, {2, 2}, {1, 2, 3, 4}, {2, 2}, {101, 102, 103, 104}},
        AddCase{"RowsOfLongerLeft", {2, 3}, {1, 2, 3, 4, 5, 6}, {3}, {10, 20, 30}, {2, 3}, {11, 22, 33, 14, 25, 36}},
        AddCase{"OddLength",
                {7},
                {1, 2, 3, 4, 5, 6, 7},
                {7},
                {-1, -2, -3, -4, -5, -6, 0.25f},
                {7},
                {0, 0, 0, 0, 0, 0, 7.25f}},
        AddCase{"BothWithoutElements", {}, {}, {}, {}, {}, {}}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.label); });

TEST(Add, InfinitiesAndNanGiveNan) {
    tensor<float> a = makeTensor<float>({3}, {inf, nan, 1.0f});
    tensor<float> b = makeTensor<float>({3}, {-inf, 1.0f, inf});
    Add<float, float, float> add("Add");
    tensor<float> r = add.compute(a, b);
    ASSERT_EQ(r.length(), 3u);
    EXPECT_TRUE(std::isnan(r.data()[0]));
    EXPECT_TRUE(std::isnan(r.data()[1]));
    EXPECT_EQ(r.data()[2], inf);
}

TEST(Add, SumIsRoundedOncePerElement) {
    // 2^24 + 1 is not a float: the single-precision sum rounds it to even.
    tensor<float> a = makeTensor<float>({2}, {16777216.0f, 0.1f});
    tensor<float> b = makeTensor<float>({2}, {1.0f, 0.2f});
    Add<float, float, float> add("Add");
    tensor<float> r = add.compute(a, b);
    ASSERT_EQ(r.length(), 2u);
    EXPECT_EQ(r.data()[0], 16777216.0f);
    EXPECT_EQ(bitsOf(r.data()[1]), bitsOf(0.1f + 0.2f));
}

TEST(Add, ShapesThatDoNotBroadcastGiveBothLinesAndNull) {
    tensor<float> a = makeTensor<float>({2, 3}, {1, 2, 3, 4, 5, 6}, "a");
    tensor<float> b = makeTensor<float>({4}, {1, 2, 3, 4}, "b");
    Add<float, float, float> add("Add");
    testing::internal::CaptureStderr();
    tensor<float> r = add.compute(a, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: operands could not be broadcast together with shapes (2,3) (4)\n\n"
              "Error: tensor dimenions not appropriate for Add operator.\n");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(a.shape(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(valuesOf(b), (std::vector<float>{1, 2, 3, 4}));
}

TEST(Add, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 62});
    tensor<float> b = tensorWithoutStorage({size_t(1) << 62});
    Add<float, float, float> add("Add");
    testing::internal::CaptureStderr();
    tensor<float> r = add.compute(a, b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
    // The result's own allocation fails the same way; nothing else is said.
    EXPECT_EQ(err, "Error: Could not allocate memory for tensor.\n");
}

}  // namespace
