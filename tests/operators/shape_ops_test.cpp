// GlobalAveragePool, Reshape and Transpose: means as a running float sum
// divided once, views sharing elements, every element landing where an index
// computation of the test's own says, and failures that say why.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/GlobalAveragePool"
#include "operators/Reshape"
#include "operators/Transpose"

using namespace vetra;
using namespace testing_support;

namespace {

std::vector<float> iota(size_t count, float first = 1.0f) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

size_t countOf(const std::vector<size_t>& shape) {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    return n;
}

// ---------------------------------------------------------------- GlobalAveragePool

TEST(GlobalAveragePool, MeansPerChannel) {
    tensor<float> a = makeTensor<float>({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, "pool_in");
    GlobalAveragePool<float, float> pool("pooling");
    testing::internal::CaptureStderr();
    tensor<float> r = pool.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.shape(), (std::vector<size_t>{1, 2, 1, 1}));
    EXPECT_EQ(r.name(), "");
    EXPECT_EQ(valuesOf(r), (std::vector<float>{2.5f, 6.5f}));
    EXPECT_EQ(a.shape(), (std::vector<size_t>{1, 2, 2, 2}));
}

TEST(GlobalAveragePool, Rank3AveragesLastAxis) {
    // Row k holds 5k+1 ... 5k+5, whose mean is 5k+3.
    tensor<float> a = makeTensor<float>({2, 3, 5}, iota(30));
    GlobalAveragePool<float, float> pool("pooling");
    tensor<float> r = pool.compute(a);
    EXPECT_EQ(r.shape(), (std::vector<size_t>{2, 3, 1}));
    EXPECT_EQ(valuesOf(r), (std::vector<float>{3, 8, 13, 18, 23, 28}));
}

TEST(GlobalAveragePool, NetworkShapeKeepsCallersTensor) {
    // Channel c holds 64 copies of c/4 plus a symmetric ripple that averages out.
    tensor<float> a({1, 2048, 8, 8}, "xception_block14_sepconv2_act_Relu_0");
    for (size_t c = 0; c < 2048; ++c)
        for (size_t s = 0; s < 64; ++s) a.data()[c * 64 + s] = float(c) / 4.0f + (s % 2 ? 0.5f : -0.5f);
    GlobalAveragePool<float, float> pool("xception_block14_sepconv2_act_Relu_0_pooling");
    tensor<float> r = pool.compute(a);
    ASSERT_EQ(r.shape(), (std::vector<size_t>{1, 2048, 1, 1}));
    for (size_t c = 0; c < 2048; ++c) ASSERT_EQ(r.data()[c], float(c) / 4.0f) << "channel " << c;
    EXPECT_EQ(a.shape(), (std::vector<size_t>{1, 2048, 8, 8}));
    EXPECT_EQ(a.name(), "xception_block14_sepconv2_act_Relu_0");
}

// The mean is a running single-precision sum in storage order, divided once.
TEST(GlobalAveragePool, MeanIsSequentialFloatSumDividedOnce) {
    for (std::vector<size_t> shape : {std::vector<size_t>{2, 3, 7, 9}, std::vector<size_t>{1, 5, 8, 8}}) {
        std::mt19937 generator(11);
        std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
        tensor<float> a(shape);
        for (size_t i = 0; i < a.length(); ++i) a.data()[i] = uniform(generator);
        GlobalAveragePool<float, float> pool("pooling");
        tensor<float> r = pool.compute(a);
        const size_t planes = shape[0] * shape[1], S = shape[2] * shape[3];
        ASSERT_EQ(r.length(), planes);
        for (size_t plane = 0; plane < planes; ++plane) {
            float sum = 0.0f;
            for (size_t s = 0; s < S; ++s) sum += a.data()[plane * S + s];
            EXPECT_EQ(bitsOf(r.data()[plane]), bitsOf(sum / float(S))) << "plane " << plane;
        }
    }
}

TEST(GlobalAveragePool, NanStaysInItsChannel) {
    tensor<float> a = makeTensor<float>({1, 2, 1, 2}, {1, std::numeric_limits<float>::quiet_NaN(), 3, 5});
    GlobalAveragePool<float, float> pool("pooling");
    tensor<float> r = pool.compute(a);
    ASSERT_EQ(r.length(), 2u);
    EXPECT_TRUE(std::isnan(r.data()[0]));
    EXPECT_EQ(r.data()[1], 4.0f);
}

TEST(GlobalAveragePool, LowRanksComeBackUnchanged) {
    GlobalAveragePool<float, float> pool("pooling");
    tensor<float> matrix = makeTensor<float>({2, 2}, {1, 2, 3, 4}, "matrix");
    tensor<float> r = pool.compute(matrix);
    EXPECT_EQ(r.name(), "matrix");
    EXPECT_EQ(r.shape(), matrix.shape());
    EXPECT_EQ(r.data(), matrix.data());
    tensor<float> vector = makeTensor<float>({3}, {1, 2, 3}, "vector");
    EXPECT_EQ(pool.compute(vector).data(), vector.data());
    tensor<float> none = NULL_TENSOR<float>();
    testing::internal::CaptureStderr();
    tensor<float> fromNull = pool.compute(none);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fromNull.rank(), 0u);
    EXPECT_EQ(fromNull.data(), nullptr);
}

TEST(GlobalAveragePool, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 21, size_t(1) << 21, size_t(1) << 21});
    GlobalAveragePool<float, float> pool("pooling");
    testing::internal::CaptureStderr();
    tensor<float> r = pool.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(r.rank(), 0u);
}

// ---------------------------------------------------------------- Reshape

tensor<long> shapeTensor(std::vector<long> entries) {
    if (entries.empty()) return tensor<long>(std::vector<size_t>(), "shape");
    return makeTensor<long>({entries.size()}, entries, "shape");
}

struct ReshapeCase {
    const char* label;
    std::vector<size_t> input;
    std::vector<long> entries;
    std::vector<size_t> expected;
    bool isView;  // false: a itself
};

class ReshapeShapes : public testing::TestWithParam<ReshapeCase> {};

TEST_P(ReshapeShapes, GivesInputOrView) {
    const ReshapeCase& c = GetParam();
    tensor<float> a = makeTensor<float>(c.input, iota(countOf(c.input)), "a");
    Reshape<float, float, long> reshape("reshape");
    testing::internal::CaptureStderr();
    tensor<float> r = reshape.compute(a, shapeTensor(c.entries));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.shape(), c.expected);
    EXPECT_EQ(r.length(), a.length());
    EXPECT_EQ(r.data(), a.data());
    EXPECT_EQ(r.name(), c.isView ? "a_view" : "a");
    EXPECT_EQ(r.memFlags(), c.isView ? MEM_VIEW : 0);
    EXPECT_EQ(a.shape(), c.input);
}

INSTANTIATE_TEST_SUITE_P(Reshape, ReshapeShapes,
                         testing::Values(ReshapeCase{"KeepThenInfer", {2, 3, 4}, {0, -1}, {2, 12}, true},
                                         ReshapeCase{"ExplicitKeepInfer", {2, 3, 4}, {4, 0, -1}, {4, 3, 2}, true},
                                         ReshapeCase{"SameShape", {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, false},
                                         ReshapeCase{"AllKept", {2, 3, 4}, {0, 0, 0}, {2, 3, 4}, false},
                                         ReshapeCase{"Flatten", {2, 12}, {-1}, {24}, true},
                                         ReshapeCase{"NetworkHead", {1, 1, 1, 2048}, {0, -1}, {1, 2048}, true},
                                         ReshapeCase{"InferFirst", {2, 3, 4}, {-1, 6}, {4, 6}, true},
                                         ReshapeCase{"Explicit", {2, 3, 4}, {6, 2, 2}, {6, 2, 2}, true}),
                         [](const testing::TestParamInfo<ReshapeCase>& info) { return std::string(info.param.label); });

TEST(Reshape, ViewSharesElementsAndOutlivesNothing) {
    tensor<float> a = makeTensor<float>({2, 3, 4}, iota(24), "a");
    Reshape<float, float, long> reshape("reshape");
    {
        tensor<float> view = reshape.compute(a, shapeTensor({0, -1}));
        view.data()[13] = -7.0f;
    }
    // The view is gone; the source's storage was not freed with it.
    EXPECT_EQ(a.data()[13], -7.0f);
    EXPECT_EQ(a.data()[23], 24.0f);
}

struct ReshapeFailure {
    const char* label;
    std::vector<size_t> input;
    std::vector<long> entries;
    const char* message;
};

class ReshapeFailures : public testing::TestWithParam<ReshapeFailure> {};

TEST_P(ReshapeFailures, SayWhyAndGiveNull) {
    const ReshapeFailure& c = GetParam();
    tensor<float> a = c.input.empty() ? NULL_TENSOR<float>() : makeTensor<float>(c.input, iota(countOf(c.input)), "a");
    Reshape<float, float, long> reshape("reshape");
    testing::internal::CaptureStderr();
    tensor<float> r = reshape.compute(a, shapeTensor(c.entries));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: ") + c.message + "\n");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.length(), 0u);
    EXPECT_EQ(r.data(), nullptr);
    EXPECT_EQ(a.shape(), c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Reshape, ReshapeFailures,
    testing::Values(
        ReshapeFailure{"CountNotDivisible",
                       {2, 3, 4},
                       {5, -1},
                       "view can't be creted with a shape with different tensor length."},
        ReshapeFailure{"CountDiffers",
                       {2, 3, 4},
                       {5, 5},
                       "view can't be creted with a shape with different tensor length."},
        ReshapeFailure{"InferredFromLargerProduct",
                       {2, 3},
                       {7, -1},
                       "view can't be creted with a shape with different tensor length."},
        ReshapeFailure{"ZeroBeyondRank",
                       {2, 12},
                       {2, 12, 0},
                       "reshape entry 0 at position 2 is beyond the tensor's rank 2."},
        ReshapeFailure{"ZeroBeyondRankWithInference",
                       {24},
                       {-1, 0},
                       "reshape entry 0 at position 1 is beyond the tensor's rank 1."},
        ReshapeFailure{"TwoInferred", {2, 3, 4}, {-1, 2, -1}, "reshape shape can't have more than one -1 entry."},
        ReshapeFailure{"NegativeEntry", {2, 3, 4}, {-2, -12}, "reshape entry -2 is not a dimension."},
        ReshapeFailure{"InferenceOverflows",
                       {2, 3, 4},
                       {1L << 32, 1L << 32, -1},
                       "reshape -1 can't be inferred from a shape with too many elements."},
        ReshapeFailure{"InferOnNullTensor", {}, {-1}, "reshape -1 can't be inferred for a tensor without elements."},
        ReshapeFailure{"EmptyShapeOnTensor",
                       {2, 3},
                       {},
                       "view can't be creted with a shape with different tensor length."}),
    [](const testing::TestParamInfo<ReshapeFailure>& info) { return std::string(info.param.label); });

TEST(Reshape, NullTensorWithEmptyShapeIsItself) {
    Reshape<float, float, long> reshape("reshape");
    testing::internal::CaptureStderr();
    tensor<float> r = reshape.compute(NULL_TENSOR<float>(), shapeTensor({}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
}

TEST(Reshape, ShapeTensorWithoutStorageIsNeverRead) {
    testing::internal::CaptureStderr();
    tensor<long> shape({size_t(1) << 62}, "shape");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Could not allocate memory for tensor.\n");
    ASSERT_EQ(shape.data(), nullptr);
    tensor<float> a = makeTensor<float>({2, 2}, {1, 2, 3, 4}, "a");
    Reshape<float, float, long> reshape("reshape");
    testing::internal::CaptureStderr();
    tensor<float> r = reshape.compute(a, shape);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.data(), nullptr);
}

// ---------------------------------------------------------------- Transpose

// Input element at index idx, by an index computation of its own.
float elementAt(const tensor<float>& t, const std::vector<size_t>& idx) {
    const std::vector<size_t> shape = t.shape();
    size_t p = 0;
    for (size_t k = 0; k < shape.size(); ++k) p = p * shape[k] + idx[k];
    return t.data()[p];
}

// Checks out(j) == in(i) where j[d] = i[perm[d]], over every input index.
void expectPermuted(const tensor<float>& in, const tensor<float>& out, const std::vector<int>& perm) {
    const std::vector<size_t> shape = in.shape();
    std::vector<size_t> expectedShape;
    for (int p : perm) expectedShape.push_back(shape[p]);
    ASSERT_EQ(out.shape(), expectedShape);
    std::vector<size_t> i(shape.size(), 0), j(shape.size());
    for (size_t m = 0; m < in.length(); ++m) {
        for (size_t d = 0; d < perm.size(); ++d) j[d] = i[perm[d]];
        ASSERT_EQ(elementAt(out, j), elementAt(in, i)) << "input position " << m;
        for (size_t k = shape.size(); k-- > 0;) {
            if (++i[k] < shape[k]) break;
            i[k] = 0;
        }
    }
}

TEST(Transpose, EmptyPermReversesAndIsFilledIn) {
    tensor<float> a = makeTensor<float>({2, 3}, {1, 2, 3, 4, 5, 6}, "x");
    Transpose<float, float> transpose("Transpose");
    tensor<float> r = transpose.compute(a);
    EXPECT_EQ(r.shape(), (std::vector<size_t>{3, 2}));
    EXPECT_EQ(valuesOf(r), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(r.name(), "x");
    std::vector<int> perm;
    EXPECT_TRUE(transpose.getAttribute(OPATTR::perm, perm));
    EXPECT_EQ(perm, (std::vector<int>{1, 0}));
    // The filled permutation now refuses a tensor of another rank.
    tensor<float> cube = makeTensor<float>({2, 2, 2}, iota(8));
    EXPECT_EQ(transpose.compute(cube).data(), nullptr);
}

TEST(Transpose, ChannelsLastToFirstAndBack) {
    tensor<float> a = makeTensor<float>({1, 2, 2, 3}, iota(12), "input_2");
    Transpose<float, float> toFirst("Transpose163");
    ASSERT_TRUE(toFirst.setAttribute(OPATTR::perm, std::vector<int>{0, 3, 1, 2}));
    tensor<float> first = toFirst.compute(a);
    EXPECT_EQ(first.shape(), (std::vector<size_t>{1, 3, 2, 2}));
    // (0, c, h, w) of the output is (0, h, w, c) of the input: written out by hand.
    EXPECT_EQ(valuesOf(first), (std::vector<float>{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));
    EXPECT_EQ(first.name(), "input_2");

    Transpose<float, float> toLast("xception_block14_sepconv2_act_Relu_0_transpose");
    ASSERT_TRUE(toLast.setAttribute(OPATTR::perm, std::vector<int>{0, 2, 3, 1}));
    tensor<float> back = toLast.compute(first);
    EXPECT_EQ(back.shape(), a.shape());
    EXPECT_EQ(valuesOf(back), valuesOf(a));
    EXPECT_EQ(valuesOf(a), iota(12));
}

struct PermCase {
    const char* label;
    std::vector<size_t> shape;
    std::vector<int> perm;
};

class TransposePermutes : public testing::TestWithParam<PermCase> {};

TEST_P(TransposePermutes, EveryElementLandsWhereItsIndexSays) {
    const PermCase& c = GetParam();
    tensor<float> a = makeTensor<float>(c.shape, iota(countOf(c.shape)), "t");
    Transpose<float, float> transpose("Transpose");
    transpose.setAttribute(OPATTR::perm, c.perm);
    testing::internal::CaptureStderr();
    tensor<float> r = transpose.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(r.data(), a.data());
    expectPermuted(a, r, c.perm);
}

INSTANTIATE_TEST_SUITE_P(Transpose, TransposePermutes,
                         testing::Values(PermCase{"LastAxisToFront", {2, 3, 4}, {2, 0, 1}},
                                         PermCase{"Rank3Identity", {2, 3, 4}, {0, 1, 2}},
                                         PermCase{"Rank3Swap", {3, 1, 5}, {1, 0, 2}},
                                         PermCase{"Rank4Reverse", {2, 3, 4, 5}, {3, 2, 1, 0}},
                                         PermCase{"Rank4Mixed", {3, 2, 5, 4}, {1, 3, 0, 2}},
                                         PermCase{"Rank5", {2, 3, 1, 4, 2}, {4, 0, 3, 1, 2}},
                                         PermCase{"Rank6", {2, 1, 3, 2, 2, 3}, {5, 3, 1, 0, 4, 2}}),
                         [](const testing::TestParamInfo<PermCase>& info) { return std::string(info.param.label); });

TEST(Transpose, WrongLengthPermGivesNullSilently) {
    tensor<float> a = makeTensor<float>({1, 2, 2, 3}, iota(12));
    Transpose<float, float> transpose("Transpose");
    transpose.setAttribute(OPATTR::perm, std::vector<int>{0, 1, 2});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    tensor<float> r = transpose.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.rank(), 0u);
    EXPECT_EQ(r.data(), nullptr);
    std::vector<int> perm;
    transpose.getAttribute(OPATTR::perm, perm);
    EXPECT_EQ(perm, (std::vector<int>{0, 1, 2}));
}

TEST(Transpose, RankOneSharesStorage) {
    tensor<float> a = makeTensor<float>({4}, {1, 2, 3, 4}, "v");
    Transpose<float, float> transpose("Transpose");
    tensor<float> r = transpose.compute(a);
    EXPECT_EQ(r.name(), "v");
    EXPECT_EQ(r.shape(), (std::vector<size_t>{4}));
    r.data()[0] = 9.0f;
    EXPECT_EQ(a.data()[0], 9.0f);
    std::vector<int> perm;
    transpose.getAttribute(OPATTR::perm, perm);
    EXPECT_EQ(perm, (std::vector<int>{0}));
}

TEST(Transpose, NullTensorComesBackAndPermStaysEmpty) {
    Transpose<float, float> transpose("Transpose");
    tensor<float> none = NULL_TENSOR<float>();
    tensor<float> r = transpose.compute(none);
    EXPECT_EQ(r.rank(), 0u);
    std::vector<int> perm = {7};
    EXPECT_TRUE(transpose.getAttribute(OPATTR::perm, perm));
    EXPECT_TRUE(perm.empty());
}

TEST(Transpose, MissingStorageIsNeverRead) {
    tensor<float> a = tensorWithoutStorage({size_t(1) << 31, size_t(1) << 31});
    Transpose<float, float> transpose("Transpose");
    testing::internal::CaptureStderr();
    tensor<float> r = transpose.compute(a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.data(), nullptr);
}

void transposeWithPerm(const std::vector<int>& perm) {
    tensor<float> a = makeTensor<float>({2, 3, 4}, iota(24));
    Transpose<float, float> transpose("Transpose");
    transpose.setAttribute(OPATTR::perm, perm);
    transpose.compute(a);
}

struct brokenPermutation {
    std::vector<int> perm;
    const char* assertion;  // the failed expression, as a pattern
};

void PrintTo(const brokenPermutation& b, std::ostream* os) { *os << testing::PrintToString(b.perm); }

using TransposeDeathTest = testing::TestWithParam<brokenPermutation>;

// Also in release builds: the check does not depend on NDEBUG. A repeated
// entry passes the range check but names no permutation.
TEST_P(TransposeDeathTest, BrokenPermutationStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        transposeWithPerm(GetParam().perm),
        std::string("operators/Transpose:[0-9]+: .*compute.*: Assertion `") + GetParam().assertion + "' failed\\.");
}

const char* const outOfRange = "_perm\\[i\\] < rank";
const char* const repeated = "!taken\\[_perm\\[i\\]\\]";

INSTANTIATE_TEST_SUITE_P(
    Transpose, TransposeDeathTest,
    testing::Values(brokenPermutation{{0, 1, 3}, outOfRange}, brokenPermutation{{-1, 0, 1}, outOfRange},
                    brokenPermutation{{2, 0, 7}, outOfRange}, brokenPermutation{{0, 0, 1}, repeated},
                    brokenPermutation{{2, 1, 2}, repeated}, brokenPermutation{{1, 1, 1}, repeated},
                    // Entries are checked in their order.
                    brokenPermutation{{0, 0, 5}, repeated}, brokenPermutation{{1, 7, 1}, outOfRange}));

}  // namespace
