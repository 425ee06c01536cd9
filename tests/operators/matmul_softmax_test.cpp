// MatMul and Softmax, the network's head: products of every rank, each
// product rounded before it is added, the dense layer against a double
// reference, Softmax following its formula's float rounding (NaN included),
// and every failure saying why.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/MatMul"
#include "operators/Softmax"

using namespace vetra;
using namespace testing_support;

namespace {

// ---------------------------------------------------------------- MatMul

struct ProductCase {
    const char* label;
    std::vector<size_t> shapeA;
    std::vector<float> a;
    std::vector<size_t> shapeB;
    std::vector<float> b;
    std::vector<size_t> shape;
    std::vector<float> product;  // worked out by hand
};

class MatMulProducts : public testing::TestWithParam<ProductCase> {};

TEST_P(MatMulProducts, MultiplyExactly) {
    const ProductCase& c = GetParam();
    tensor<float> a = makeTensor(c.shapeA, c.a, "a");
    tensor<float> b = makeTensor(c.shapeB, c.b, "b");
    MatMul<float, float, float> matmul("dense");
    testing::internal::CaptureStderr();
    tensor<float> r = matmul.compute(a, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.shape(), c.shape);
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(valuesOf(r), c.product);
    EXPECT_EQ(valuesOf(a), c.a);
    EXPECT_EQ(valuesOf(b), c.b);
    EXPECT_EQ(a.shape(), c.shapeA);
}

INSTANTIATE_TEST_SUITE_P(
    MatMul, MatMulProducts,
    testing::Values(
        ProductCase{"Dot", {3}, {1, 2, 3}, {3}, {4, 5, 6}, {1}, {32}},
        ProductCase{"Matrices", {2, 3}, {1, 2, 3, 4, 5, 6}, {3, 2}, {7, 8, 9, 10, 11, 12}, {2, 2}, {58, 64, 139, 154}},
        ProductCase{"RowTimesColumn", {1, 4}, {1, 2, 3, 4}, {4, 1}, {1, 1, 1, 1}, {1, 1}, {10}},
        // Slice 0: [[1,2,3],[4,5,6]] x [[1,0,0,1],[0,1,0,1],[0,0,1,1]]; slice 1: 2I x all-ones.
        ProductCase{"Batch",
                    {2, 2, 3},
                    {1, 2, 3, 4, 5, 6, 2, 0, 0, 0, 2, 0},
                    {2, 3, 4},
                    {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                    {2, 2, 4},
                    {1, 2, 3, 6, 4, 5, 6, 15, 2, 2, 2, 2, 2, 2, 2, 2}},
        // (0,0): [[1,2,3],[4,5,6]] x (1,1,1)^T; (0,1): [[1,0,0],[0,1,0]] x (7,8,9)^T.
        ProductCase{"DoubleBatch",
                    {1, 2, 2, 3},
                    {1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 1, 0},
                    {1, 2, 3, 1},
                    {1, 1, 1, 7, 8, 9},
                    {1, 2, 2, 1},
                    {6, 15, 7, 8}},
        ProductCase{"DoubleBatchWide",
                    {2, 1, 1, 2},
                    {1, 2, 3, 4},
                    {2, 1, 2, 2},
                    {1, 0, 0, 1, 0, 1, 1, 0},
                    {2, 1, 1, 2},
                    {1, 2, 4, 3}}),
    [](const testing::TestParamInfo<ProductCase>& info) { return std::string(info.param.label); });

// A dot product of single-precision products, summed in order in single
// precision: the product is rounded before it is added.
TEST(MatMul, DotRoundsEachProduct) {
    // 1.0000001^2 rounds to 1.0000002 in float; exact arithmetic would carry more.
    const float x = 1.00000012f;
    tensor<float> a = makeTensor<float>({3}, {x, 16777216.0f, -16777216.0f});
    tensor<float> b = makeTensor<float>({3}, {x, 1.0f, 1.0f});
    MatMul<float, float, float> matmul("dot");
    tensor<float> r = matmul.compute(a, b);
    ASSERT_EQ(r.length(), 1u);
    float expected = 0.0f;
    expected += x * x;
    expected += 16777216.0f;
    expected += -16777216.0f;
    EXPECT_EQ(bitsOf(r.data()[0]), bitsOf(expected));
}

// In the fused arithmetic every rank's products are sums from 0 over the
// inner index, one std::fma per term in order: -1 + e * e keeps the 2^-24
// that rounding e * e first would lose.
TEST(MatMul, FusedArithmeticRoundsEachTermOnce) {
    const float e = 1.0f + std::ldexp(1.0f, -12);
    const float fused = std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24), exact = std::ldexp(1.0f, -11);
    const struct {
        std::vector<size_t> shapeA, shapeB;
    } ranks[] = {{{2}, {2}}, {{1, 2}, {2, 1}}, {{2, 1, 2}, {2, 2, 1}}, {{1, 2, 1, 2}, {1, 2, 2, 1}}};
    const kernels::kernelConfig& best = kernels::processorKernels();
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED}) {
        const runContext use(kernels::kernelTable(best.isa, best.family, arith));
        for (const auto& r : ranks) {
            // Every row of a is (-1, e), every column of b (1, e).
            size_t slices = 1;
            for (size_t d = 0; d + 2 < r.shapeA.size(); ++d) slices *= r.shapeA[d];
            std::vector<float> a, b;
            for (size_t i = 0; i < slices; ++i) a.insert(a.end(), {-1.0f, e}), b.insert(b.end(), {1.0f, e});
            tensor<float> ta = makeTensor(r.shapeA, a, "a"), tb = makeTensor(r.shapeB, b, "b");
            MatMul<float, float, float> matmul("dense");
            matmul.bind(use);
            tensor<float> product = matmul.compute(ta, tb);
            ASSERT_GT(product.length(), 0u);
            for (size_t i = 0; i < product.length(); ++i)
                EXPECT_EQ(bitsOf(product.data()[i]), bitsOf(arith == kernels::ARITH_FUSED ? fused : exact))
                    << kernels::arithmeticName(arith) << " rank " << r.shapeA.size() << " element " << i;
        }
    }
}

// The network's dense layer: 1 x 2048 times 2048 x 3, against a double
// reference with a bound that covers float rounding.
TEST(MatMul, DenseLayerShape) {
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    tensor<float> features({1, 2048}, "xception_block14_sepconv2_act_Relu_0_reshape");
    tensor<float> kernel({2048, 3}, "dense_kernel_0");
    for (size_t i = 0; i < features.length(); ++i) features.data()[i] = uniform(generator);
    for (size_t i = 0; i < kernel.length(); ++i) kernel.data()[i] = uniform(generator);
    MatMul<float, float, float> matmul("dense");
    tensor<float> r = matmul.compute(features, kernel);
    ASSERT_EQ(r.shape(), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(r.name(), "");
    for (size_t j = 0; j < 3; ++j) {
        double exact = 0, magnitude = 0;
        for (size_t k = 0; k < 2048; ++k) {
            exact += double(features.data()[k]) * kernel.data()[k * 3 + j];
            magnitude += std::fabs(double(features.data()[k]) * kernel.data()[k * 3 + j]);
        }
        EXPECT_NEAR(r.data()[j], exact, magnitude * 2048 * 6e-8) << "column " << j;
    }
}

struct MatMulFailure {
    const char* label;
    std::vector<size_t> shapeA;
    std::vector<size_t> shapeB;
    const char* message;
};

class MatMulFailures : public testing::TestWithParam<MatMulFailure> {};

TEST_P(MatMulFailures, SayWhyAndGiveNull) {
    const MatMulFailure& c = GetParam();
    tensor<float> a = c.shapeA.empty() ? NULL_TENSOR<float>() : tensor<float>(c.shapeA, "a", INIT_ONE);
    tensor<float> b = c.shapeB.empty() ? NULL_TENSOR<float>() : tensor<float>(c.shapeB, "b", INIT_VALUE, 2.0f);
    MatMul<float, float, float> matmul("dense");
    testing::internal::CaptureStderr();
    tensor<float> r = matmul.compute(a, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: ") + c.message + "\n");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(a.shape(), c.shapeA);
    EXPECT_EQ(b.shape(), c.shapeB);
    for (size_t i = 0; i < a.length(); ++i) ASSERT_EQ(a.data()[i], 1.0f);
    for (size_t i = 0; i < b.length(); ++i) ASSERT_EQ(b.data()[i], 2.0f);
}

INSTANTIATE_TEST_SUITE_P(
    MatMul, MatMulFailures,
    testing::Values(
        MatMulFailure{"VectorTimesMatrix", {3}, {3, 1}, "invalid tensor rank."},
        MatMulFailure{"VectorLengths", {3}, {4}, "vector dimensions not appropriate for multiplication operator."},
        MatMulFailure{"MatrixTimesVector", {2, 3}, {3}, "invalid tensor rank."},
        MatMulFailure{"MatrixInner",
                      {2, 3},
                      {4, 2},
                      "matrix dimensions not appropriate for 2D multiplication operator."},
        MatMulFailure{"BatchCount",
                      {2, 2, 3},
                      {3, 2, 4},
                      "tensor dimensions not appropriate for 3D multiplication operator."},
        MatMulFailure{"BatchInner",
                      {2, 2, 3},
                      {2, 2, 4},
                      "tensor dimensions not appropriate for 3D multiplication operator."},
        MatMulFailure{"BatchTimesMatrix", {2, 2, 3}, {3, 4}, "invalid tensor rank."},
        MatMulFailure{"BatchTimesDoubleBatch", {2, 2, 3}, {2, 3, 4, 1}, "invalid tensor rank."},
        MatMulFailure{"DoubleBatchOuter",
                      {1, 2, 2, 3},
                      {2, 2, 3, 1},
                      "tensor dimenions not appropriate for multiplication operator."},
        MatMulFailure{"DoubleBatchMiddle",
                      {1, 2, 2, 3},
                      {1, 3, 3, 1},
                      "tensor dimenions not appropriate for multiplication operator."},
        MatMulFailure{"DoubleBatchInner",
                      {1, 2, 2, 3},
                      {1, 2, 2, 1},
                      "tensor dimenions not appropriate for multiplication operator."},
        MatMulFailure{"DoubleBatchTimesBatch", {1, 2, 2, 3}, {2, 3, 1}, "invalid tensor rank."},
        MatMulFailure{"NullTensors", {}, {}, "invalid tensor rank."},
        MatMulFailure{"RankFive", {1, 1, 1, 2, 2}, {1, 1, 1, 2, 2}, "invalid tensor rank."}),
    [](const testing::TestParamInfo<MatMulFailure>& info) { return std::string(info.param.label); });

TEST(MatMul, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 62, 2});
    tensor<float> b = makeTensor<float>({2, 1}, {1, 1});
    MatMul<float, float, float> matmul("dense");
    testing::internal::CaptureStderr();
    tensor<float> r = matmul.compute(a, b);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.data(), nullptr);
}

// ---------------------------------------------------------------- Softmax

TEST(Softmax, NetworkRow) {
    tensor<float> a = makeTensor<float>({1, 3}, {1, 2, 3}, "dense_out");
    Softmax<float, float> softmax("Softmax");
    ASSERT_TRUE(softmax.setAttribute(OPATTR::axis, -1));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tensor<float> r = softmax.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(r.shape(), (std::vector<size_t>{1, 3}));
    EXPECT_EQ(r.name(), "");
    EXPECT_NEAR(r.data()[0], 0.0900306, 1e-7);
    EXPECT_NEAR(r.data()[1], 0.244728, 1e-6);
    EXPECT_NEAR(r.data()[2], 0.665241, 1e-6);
    EXPECT_EQ(valuesOf(a), (std::vector<float>{1, 2, 3}));
}

// Each element is expf(x - max) / (sum of expf(x - max) in order), in float.
TEST(Softmax, ElementsFollowTheRoundingOfTheFormula) {
    const std::vector<float> x = {0.3f, -1.7f, 2.9f, 2.9f, 0.0f};
    tensor<float> a = makeTensor<float>({1, 5}, x);
    Softmax<float, float> softmax("Softmax");
    tensor<float> r = softmax.compute(a);
    const float m = 2.9f;
    float s = 0.0f;
    for (float v : x) s += expf(v - m);
    ASSERT_EQ(r.length(), 5u);
    for (size_t c = 0; c < 5; ++c) EXPECT_EQ(bitsOf(r.data()[c]), bitsOf(expf(x[c] - m) / s)) << "column " << c;
}

TEST(Softmax, MaximumIsSubtractedFirst) {
    tensor<float> a = makeTensor<float>({1, 2}, {1000, 1000});
    Softmax<float, float> softmax("Softmax");
    EXPECT_EQ(valuesOf(softmax.compute(a)), (std::vector<float>{0.5f, 0.5f}));
}

struct RowCase {
    const char* label;
    std::vector<size_t> shape;
    int axis;
    size_t rowLength;
};

class SoftmaxRows : public testing::TestWithParam<RowCase> {};

TEST_P(SoftmaxRows, EveryRowSumsToOneAndShapeIsKept) {
    const RowCase& c = GetParam();
    tensor<float> a(c.shape, "scores");
    for (size_t i = 0; i < a.length(); ++i) a.data()[i] = float(i % 5) * 0.5f - float(i % 3);
    const std::vector<float> before = valuesOf(a);
    Softmax<float, float> softmax("Softmax");
    softmax.setAttribute(OPATTR::axis, c.axis);
    tensor<float> r = softmax.compute(a);
    EXPECT_EQ(r.shape(), c.shape);
    EXPECT_EQ(a.shape(), c.shape);
    EXPECT_EQ(valuesOf(a), before);
    ASSERT_EQ(r.length(), a.length());
    for (size_t row = 0; row < a.length() / c.rowLength; ++row) {
        double sum = 0, reference = 0;
        double m = -INFINITY;
        for (size_t k = 0; k < c.rowLength; ++k) m = std::max(m, double(before[row * c.rowLength + k]));
        for (size_t k = 0; k < c.rowLength; ++k) reference += std::exp(double(before[row * c.rowLength + k]) - m);
        for (size_t k = 0; k < c.rowLength; ++k) {
            const size_t i = row * c.rowLength + k;
            sum += r.data()[i];
            EXPECT_NEAR(r.data()[i], std::exp(double(before[i]) - m) / reference, 1e-6) << "element " << i;
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << row;
    }
}

INSTANTIATE_TEST_SUITE_P(Softmax, SoftmaxRows,
                         testing::Values(RowCase{"TwoRows", {2, 3}, 1, 3}, RowCase{"AxisZeroOneRow", {2, 3}, 0, 6},
                                         RowCase{"NegativeAxisOneRow", {2, 3}, -1, 6},
                                         RowCase{"FourRowsOfTwo", {2, 2, 2}, 2, 2},
                                         RowCase{"DefaultAxis", {3, 2, 2}, 1, 4}),
                         [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.label); });

TEST(Softmax, DefaultAxisIsOne) {
    Softmax<float, float> softmax("Softmax");
    int value = 99;
    EXPECT_TRUE(softmax.getAttribute(OPATTR::axis, value));
    EXPECT_EQ(value, 1);
}

TEST(Softmax, NanHandlingOfTheMaximum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Softmax<float, float> softmax("Softmax");
    // A NaN after the first element is never the maximum; the row still turns NaN
    // through the sum.
    tensor<float> later = makeTensor<float>({1, 3}, {0, nan, 0});
    tensor<float> r = softmax.compute(later);
    for (size_t c = 0; c < 3; ++c) EXPECT_TRUE(std::isnan(r.data()[c]));
    // Rows are independent: a NaN in one row leaves the other alone.
    tensor<float> twoRows = makeTensor<float>({2, 2}, {nan, 1, 3, 3});
    r = softmax.compute(twoRows);
    EXPECT_TRUE(std::isnan(r.data()[0]));
    EXPECT_TRUE(std::isnan(r.data()[1]));
    EXPECT_EQ(r.data()[2], 0.5f);
    EXPECT_EQ(r.data()[3], 0.5f);
}

struct AxisFailure {
    const char* label;
    std::vector<size_t> shape;
    int axis;
    const char* message;
};

class SoftmaxFailures : public testing::TestWithParam<AxisFailure> {};

TEST_P(SoftmaxFailures, RaiseInvalidArgument) {
    const AxisFailure& c = GetParam();
    tensor<float> a = c.shape.empty() ? NULL_TENSOR<float>() : tensor<float>(c.shape, "scores", INIT_ONE);
    Softmax<float, float> softmax("Softmax");
    softmax.setAttribute(OPATTR::axis, c.axis);
    testing::internal::CaptureStderr();
    try {
        softmax.compute(a);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(a.shape(), c.shape);
}

INSTANTIATE_TEST_SUITE_P(Softmax, SoftmaxFailures,
                         testing::Values(AxisFailure{"AxisEqualsRank", {2, 3}, 2, "Reshaping failed"},
                                         AxisFailure{"AxisAboveRank", {2, 3}, 5, "Reshaping failed"},
                                         AxisFailure{"AxisZeroOnNull", {}, 0, "Reshaping failed"},
                                         AxisFailure{"NegativeAxisOnNull", {}, -1, "Reshaping failed.Check Axis"}),
                         [](const testing::TestParamInfo<AxisFailure>& info) { return std::string(info.param.label); });

TEST(Softmax, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 31, size_t(1) << 31});
    Softmax<float, float> softmax("Softmax");
    testing::internal::CaptureStderr();
    tensor<float> r = softmax.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.data(), nullptr);
}

}  // namespace
