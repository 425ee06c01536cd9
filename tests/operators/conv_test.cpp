// Conv: attributes, every message with its stream, the attribute rewrites that
// persist, and the convolution against an independent double-precision loop.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/Conv"

using testing_support::bitsOf;
using testing_support::makeTensor;
using testing_support::tensorWithoutStorage;
using testing_support::valuesOf;
using vetra::tensor;

namespace {

typedef vetra::Conv<float, float, float> ConvF;

// Exposes the axis bookkeeping that compute rewrites.
struct ConvProbe : ConvF {
    using ConvF::ConvF;
    uint64_t lastAxis() const { return _lastAxis; }
    uint64_t maxRank() const { return _maxRank; }
};

ConvProbe makeConv(std::string name = "c") { return ConvProbe(name, "NOTSET", {}, 1, {}, {}, {}); }

typedef testing_support::captured<tensor<float>> Outcome;

Outcome run(ConvF& conv, tensor<float> X, tensor<float> W, tensor<float> B = vetra::NULL_TENSOR<float>()) {
    return testing_support::captureStreams([&] { return conv.compute(X, W, B); });
}

// Small integers, so that float sums are exact in any order.
std::vector<float> integerValues(size_t count, int salt) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = float(int((i * 7919 + size_t(salt) * 104729) % 9) - 4);
    return v;
}

// Values with fractions, for the comparison with a tolerance.
std::vector<float> fractionalValues(size_t count, int salt) {
    std::vector<float> v(count);
    uint32_t state = 2463534242u + uint32_t(salt);
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v[i] = float(state % 20001) / 10000.0f - 1.0f;
    }
    return v;
}

size_t countOf(const std::vector<size_t>& shape) {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    return n;
}

// What the expected output is built from, with everything given by hand: a
// rank-3 input is seen as (N, C, 1, L).
struct Reference {
    int N, C, H, Wd;  // input
    int M, KH, KW;    // W read as (M, C / group, KH, KW)
    int group;
    int sh, sw, dh, dw;   // strides, dilations
    int padTop, padLeft;  // begin pads
    int OH, OW;           // output extents
};

// Channels innermost, in double, reading through a zero-padded view: a
// different structure from the operator's loop.
std::vector<double> referenceConv(const Reference& r, const std::vector<float>& X, const std::vector<float>& W,
                                  const std::vector<float>* B) {
    const int Cg = r.C / r.group, Mg = r.M / r.group;
    auto input = [&](int n, int c, int h, int w) -> double {
        if (h < 0 || h >= r.H || w < 0 || w >= r.Wd) return 0.0;
        return X[((size_t(n) * r.C + c) * r.H + h) * r.Wd + w];
    };
    std::vector<double> Y(size_t(r.N) * r.M * r.OH * r.OW);
    for (int n = 0; n < r.N; ++n)
        for (int co = 0; co < r.M; ++co)
            for (int oh = 0; oh < r.OH; ++oh)
                for (int ow = 0; ow < r.OW; ++ow) {
                    double sum = B ? double((*B)[co]) : 0.0;
                    for (int kh = 0; kh < r.KH; ++kh)
                        for (int kw = 0; kw < r.KW; ++kw)
                            for (int c = 0; c < Cg; ++c) {
                                const double w = W[((size_t(co) * Cg + c) * r.KH + kh) * r.KW + kw];
                                sum += w * input(n, (co / Mg) * Cg + c, oh * r.sh - r.padTop + kh * r.dh,
                                                 ow * r.sw - r.padLeft + kw * r.dw);
                            }
                    Y[((size_t(n) * r.M + co) * r.OH + oh) * r.OW + ow] = sum;
                }
    return Y;
}

}  // namespace

TEST(ConvAttributes, ConstructorValuesAndTypedAccessors) {
    ConvProbe conv("block1_conv1", "VALID", {1, 2}, 3, {3, 3}, {1, 1, 1, 1}, {2, 2});
    EXPECT_EQ(conv.symbol(), vetra::opConv);
    EXPECT_EQ(int(conv.symbol()), 25);
    EXPECT_EQ(conv.name(), "block1_conv1");
    EXPECT_EQ(conv.maxRank(), 4u);
    EXPECT_EQ(conv.lastAxis(), 3u);

    std::string text;
    int number = 0;
    std::vector<int> list;
    EXPECT_TRUE(conv.getAttribute(vetra::auto_pad, text));
    EXPECT_EQ(text, "VALID");
    EXPECT_TRUE(conv.getAttribute(vetra::group, number));
    EXPECT_EQ(number, 3);
    const std::pair<vetra::OPATTR, std::vector<int>> lists[] = {{vetra::dilations, {1, 2}},
                                                                {vetra::kernel_shape, {3, 3}},
                                                                {vetra::pads, {1, 1, 1, 1}},
                                                                {vetra::strides, {2, 2}}};
    for (const auto& entry : lists) {
        EXPECT_TRUE(conv.getAttribute(entry.first, list)) << entry.first;
        EXPECT_EQ(list, entry.second) << entry.first;
        EXPECT_TRUE(conv.setAttribute(entry.first, std::vector<int>{7}));
        EXPECT_TRUE(conv.getAttribute(entry.first, list));
        EXPECT_EQ(list, std::vector<int>{7});
    }

    // group is an int only; the float overload neither answers nor changes it.
    float f = -1.0f;
    EXPECT_FALSE(conv.setAttribute(vetra::group, 2.0f));
    EXPECT_FALSE(conv.getAttribute(vetra::group, f));
    EXPECT_EQ(f, -1.0f);
    EXPECT_TRUE(conv.getAttribute(vetra::group, number));
    EXPECT_EQ(number, 3);
    EXPECT_TRUE(conv.setAttribute(vetra::group, 2));
    EXPECT_TRUE(conv.getAttribute(vetra::group, number));
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(conv.setAttribute(vetra::auto_pad, std::string("SAME_LOWER")));
    EXPECT_TRUE(conv.getAttribute(vetra::auto_pad, text));
    EXPECT_EQ(text, "SAME_LOWER");

    // Identifiers Conv does not have, and known ones through the wrong type.
    number = 99;
    list = {99};
    text = "unchanged";
    EXPECT_FALSE(conv.getAttribute(vetra::ceil_mode, number));
    EXPECT_FALSE(conv.setAttribute(vetra::storage_order, 1));
    EXPECT_FALSE(conv.getAttribute(vetra::perm, list));
    EXPECT_FALSE(conv.setAttribute(vetra::perm, std::vector<int>{0, 1}));
    EXPECT_FALSE(conv.getAttribute(vetra::group, text));
    EXPECT_FALSE(conv.setAttribute(vetra::pads, std::string("1")));
    EXPECT_FALSE(conv.getAttribute(vetra::auto_pad, list));
    EXPECT_FALSE(conv.setAttribute(vetra::epsilon, 0.5f));
    EXPECT_EQ(number, 99);
    EXPECT_EQ(list, std::vector<int>{99});
    EXPECT_EQ(text, "unchanged");
}

TEST(ConvAttributes, OtherComputeShapesAreNotSupported) {
    ConvProbe conv = makeConv();
    tensor<float> X = makeTensor<float>({1, 1, 1, 1}, {1});
    typedef vetra::baseOperator<float, float, float> BaseF;
    tensor<float> (BaseF::*byReference)(tensor<float>&) = &BaseF::compute;
    testing::internal::CaptureStderr();
    tensor<float> a = conv.compute(tensor<float>(X));
    tensor<float> b = (conv.*byReference)(X);
    tensor<float> c = conv.compute(X, X);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: operator not supported.\nError: operator not supported.\n"
              "Error: operator not supported.\n");
    EXPECT_EQ(a.rank(), 0u);
    EXPECT_EQ(b.rank(), 0u);
    EXPECT_EQ(c.rank(), 0u);
}

// Every check, with its exact line and stream. Rows that are failures give
// the null tensor unless they say otherwise.
TEST(ConvMessages, EachCheckWritesItsLine) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape, wShape;
        std::function<void(ConvF&)> configure;
        std::string err, out;
        std::vector<size_t> resultShape;  // empty: the null tensor
    };
    auto set = [](vetra::OPATTR a, std::vector<int> v) { return [=](ConvF& c) { c.setAttribute(a, v); }; };
    auto none = [](ConvF&) {};
    const std::string pre = "Error: c";
    // clang-format off
    const Row rows[] = {
        {"X without shape", {}, {1, 1, 1, 1}, none, "", "", {}},
        {"W without shape", {1, 1, 3, 3}, {}, none, "", "", {}},
        {"kernel larger than W", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::kernel_shape, {5, 5}),
         pre + ": kernel shape is not compatible with W shape. kernel shape: 5, 5,  W shape: 8, 3, 3, 3, \n", "", {}},
        {"kernel longer than X", {1, 1, 2, 2}, {1, 1, 1, 1, 1, 1, 1}, set(vetra::kernel_shape, {1, 1, 1, 1, 1}),
         pre + ": invalid kernel rank (higher than input tensor).\n", "", {}},
        // A negative entry compares as a number: it is not larger than W's.
        {"kernel entry negative", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::kernel_shape, {-1, 3}),
         pre + ": atribute kernel_shape has zero/negative elements.\n", "", {}},
        {"kernel entry zero", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::kernel_shape, {3, 0}),
         pre + ": atribute kernel_shape has zero/negative elements.\n", "", {}},
        {"dilation zero", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::dilations, {1, 0}),
         pre + ": atribute dilation has zero/negative elements.\n", "", {}},
        {"unknown auto_pad", {1, 3, 5, 5}, {8, 3, 3, 3},
         [](ConvF& c) { c.setAttribute(vetra::auto_pad, std::string("SAME")); },
         pre + ": auto_pad must be either \"NOTSET\", \"SAME_UPPER\", \"SAME_LOWER\" or \"VALID\".\n\n", "", {}},
        {"auto_pad checked before pads", {1, 3, 5, 5}, {8, 3, 3, 3},
         [](ConvF& c) {
             c.setAttribute(vetra::auto_pad, std::string(""));
             c.setAttribute(vetra::pads, std::vector<int>{-1, 0, 0, 0});
         },
         pre + ": auto_pad must be either \"NOTSET\", \"SAME_UPPER\", \"SAME_LOWER\" or \"VALID\".\n\n", "", {}},
        {"pad negative", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::pads, {1, 1, -1, 1}),
         pre + ": atribute pads has negative elements.\n", "", {}},
        {"stride zero", {1, 3, 5, 5}, {8, 3, 3, 3}, set(vetra::strides, {0, 1}),
         pre + ": atribute strides has zero/negative elements.\n", "", {}},
        {"group against C", {1, 6, 4, 4}, {4, 3, 1, 1}, [](ConvF& c) { c.setAttribute(vetra::group, 3); },
         pre + ": inconsistent value of group with second dimension of X and W. X_shape[1] != W_shape[1] * "
               "group.\n\t6 != 3 * 3\n",
         "", {}},
        {"group against M", {1, 4, 4, 4}, {5, 2, 1, 1}, [](ConvF& c) { c.setAttribute(vetra::group, 2); },
         pre + ": inconsistent value of group and first dimension of W. W_shape[0] is not divisible by "
               "group.\n\t5 % 2 != 0.\n",
         "", {}},
        // Choices for what the checks above leave open.
        {"group zero", {1, 4, 4, 4}, {4, 4, 1, 1}, [](ConvF& c) { c.setAttribute(vetra::group, 0); },
         pre + ": inconsistent value of group with second dimension of X and W. X_shape[1] != W_shape[1] * "
               "group.\n\t4 != 4 * 0\n",
         "", {}},
        {"group negative", {1, 4, 4, 4}, {4, 4, 1, 1}, [](ConvF& c) { c.setAttribute(vetra::group, -1); },
         pre + ": inconsistent value of group with second dimension of X and W. X_shape[1] != W_shape[1] * "
               "group.\n\t4 != 4 * -1\n",
         "", {}},
        {"X of rank 2", {2, 3}, {4, 3}, none, pre + ": input with rank less than 3 is not supported.\n", "", {}},
        {"W of rank 1", {1, 3, 4, 4}, {3}, none, pre + ": invalid kernel rank (higher than spatial rank of W).\n", "",
         {}},
        {"kernel longer than W's spatial axes", {1, 3, 4, 4}, {4, 3, 3, 3}, set(vetra::kernel_shape, {1, 3, 3}),
         pre + ": invalid kernel rank (higher than spatial rank of W).\n", "", {}},
        {"kernel longer than padded input", {1, 1, 2, 2}, {1, 1, 3, 3}, none,
         pre + ": dilated kernel is larger than the padded input on axis 2.\n", "", {}},
        {"dilated kernel longer than input", {1, 1, 6, 4}, {1, 1, 3, 3}, set(vetra::dilations, {2, 2}),
         pre + ": dilated kernel is larger than the padded input on axis 3.\n", "", {}},
        {"pads beyond 32 bits", {1, 1, 4, 4}, {1, 1, 3, 3}, set(vetra::pads, {0, INT_MAX, 0, 1}),
         pre + ": padded extent of axis 3 is beyond the supported range.\n", "", {}},
        {"output beyond 2^31 elements", {1, 1, 4, 4}, {1, 1, 1, 1}, set(vetra::pads, {0, 0, 50000, 50000}),
         pre + ": output of 2^31 or more elements is not supported.\n", "", {}},
        // Warnings: the computation goes on.
        {"VALID with pads", {1, 3, 5, 5}, {4, 3, 3, 3},
         [](ConvF& c) {
             c.setAttribute(vetra::auto_pad, std::string("VALID"));
             c.setAttribute(vetra::pads, std::vector<int>{1, 1, 1, 1});
         },
         "", "Warn: c: auto_pad and pads attribute can't be used together. attribute pads will be ignored.\n",
         {1, 4, 3, 3}},
        {"pads of length 3", {1, 3, 5, 5}, {4, 3, 3, 3}, set(vetra::pads, {1, 1, 1}), "",
         "Warn: c: incorrect pads format. pads are ignored.\n", {1, 4, 3, 3}},
        {"SAME_UPPER keeps pads silently", {1, 3, 5, 5}, {4, 3, 3, 3},
         [](ConvF& c) {
             c.setAttribute(vetra::auto_pad, std::string("SAME_UPPER"));
             c.setAttribute(vetra::pads, std::vector<int>{2, 2, 2, 2});
         },
         "", "", {1, 4, 5, 5}},
        {"short pads: begin only", {1, 3, 5, 5}, {4, 3, 3, 3}, set(vetra::pads, {1, 1}), "", "", {1, 4, 4, 4}},
        {"pads beyond the kernel", {1, 1, 2, 2}, {1, 1, 1, 1}, set(vetra::pads, {3, 3, 3, 3}), "", "", {1, 1, 8, 8}},
    };
    // clang-format on
    for (const Row& row : rows) {
        ConvProbe conv = makeConv();
        row.configure(conv);
        tensor<float> X(row.xShape, "x", vetra::INIT_ONE);
        tensor<float> W(row.wShape, "w", vetra::INIT_ONE);
        Outcome o = run(conv, X, W);
        EXPECT_EQ(o.err, row.err) << row.what;
        EXPECT_EQ(o.out, row.out) << row.what;
        EXPECT_EQ(o.y.shape(), row.resultShape) << row.what;
        if (row.resultShape.empty()) {
            EXPECT_EQ(o.y.data(), nullptr) << row.what;
        }
    }
}

TEST(ConvMessages, RankAboveFourGivesBackX) {
    ConvProbe conv = makeConv();
    tensor<float> X({1, 2, 2, 2, 2}, "x5", vetra::INIT_ONE);
    Outcome o = run(conv, X, tensor<float>({1, 2, 1, 1}, "w", vetra::INIT_ONE));
    EXPECT_EQ(o.err, "Error: c: input with rank more than 4 is not supported.\n");
    EXPECT_EQ(o.y.data(), X.data());
    EXPECT_EQ(o.y.shape(), X.shape());
    EXPECT_EQ(o.y.name(), "x5");
    EXPECT_EQ(conv.lastAxis(), 4u);
}

TEST(ConvMessages, MissingStorageAndShortBiasAreRefused) {
    tensor<float> X({1, 2, 3, 3}, "x", vetra::INIT_ONE), W({4, 2, 2, 2}, "w", vetra::INIT_ONE);
    struct Row {
        const char* what;
        tensor<float> X, W, B;
        std::string err;
    };
    // clang-format off
    const Row rows[] = {
        {"B shorter than M", X, W, makeTensor<float>({3}, {1, 2, 3}),
         "Error: c: bias B holds 3 values, fewer than W_shape[0] (4).\n"},
        {"X without storage", tensorWithoutStorage({1, 2, SIZE_MAX / 6, 3}), W, vetra::NULL_TENSOR<float>(),
         "Error: c: input X has no element storage.\n"},
        {"W without storage", X, tensorWithoutStorage({4, 2, SIZE_MAX / 16, 2}), vetra::NULL_TENSOR<float>(),
         "Error: c: input W has no element storage.\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        ConvProbe conv = makeConv();
        conv.setAttribute(vetra::kernel_shape, std::vector<int>{2, 2});
        Outcome o = run(conv, row.X, row.W, row.B);
        EXPECT_EQ(o.err, row.err) << row.what;
        EXPECT_EQ(o.y.rank(), 0u) << row.what;
    }
    // A B whose storage is missing counts as absent, as the null tensor does.
    ConvProbe conv = makeConv();
    Outcome o = run(conv, X, W, tensorWithoutStorage({SIZE_MAX / 2}));
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(valuesOf(o.y), std::vector<float>(16, 8.0f));
}

TEST(ConvState, RewrittenAttributesPersist) {
    ConvProbe conv = makeConv();
    tensor<float> X({1, 3, 5, 5}, "x", vetra::INIT_ONE);
    Outcome first = run(conv, X, tensor<float>({8, 3, 3, 3}, "w", vetra::INIT_ONE));
    EXPECT_EQ(first.y.shape(), (std::vector<size_t>{1, 8, 3, 3}));
    std::vector<int> kernel;
    ASSERT_TRUE(conv.getAttribute(vetra::kernel_shape, kernel));
    EXPECT_EQ(kernel, (std::vector<int>{3, 3}));
    // The kernel taken from the first W stays: a smaller W no longer fits it.
    Outcome second = run(conv, X, tensor<float>({8, 3, 2, 2}, "w", vetra::INIT_ONE));
    EXPECT_EQ(second.err,
              "Error: c: kernel shape is not compatible with W shape. kernel shape: 3, 3,  W shape: 8, 3, 2, 2, \n");

    ConvProbe valid = makeConv();
    valid.setAttribute(vetra::auto_pad, std::string("VALID"));
    valid.setAttribute(vetra::pads, std::vector<int>{1, 1, 1, 1});
    tensor<float> W({4, 3, 3, 3}, "w", vetra::INIT_ONE);
    EXPECT_NE(run(valid, X, W).out, "");
    std::vector<int> pads{9};
    ASSERT_TRUE(valid.getAttribute(vetra::pads, pads));
    EXPECT_TRUE(pads.empty());
    Outcome again = run(valid, X, W);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.y.shape(), (std::vector<size_t>{1, 4, 3, 3}));

    ConvProbe badFormat = makeConv();
    badFormat.setAttribute(vetra::pads, std::vector<int>{1, 1, 1});
    run(badFormat, X, W);
    ASSERT_TRUE(badFormat.getAttribute(vetra::pads, pads));
    EXPECT_TRUE(pads.empty());

    ConvProbe rank3 = makeConv();
    run(rank3, tensor<float>({1, 3, 5}, "", vetra::INIT_ONE), tensor<float>({2, 3, 3}, "", vetra::INIT_ONE));
    EXPECT_EQ(rank3.lastAxis(), 2u);
    run(rank3, X, W);
    EXPECT_EQ(rank3.lastAxis(), 3u);
}

TEST(ConvValues, WorkedExampleByHand) {
    // 1..9 in a 3 x 3 image, a 2 x 2 kernel of ones: each output is the sum
    // of a 2 x 2 block; the bias goes on top.
    ConvProbe conv = makeConv();
    tensor<float> X = makeTensor<float>({1, 1, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, "image");
    tensor<float> W = makeTensor<float>({1, 1, 2, 2}, {1, 1, 1, 1});
    Outcome o = run(conv, X, W);
    EXPECT_EQ(o.y.shape(), (std::vector<size_t>{1, 1, 2, 2}));
    EXPECT_EQ(o.y.name(), "image");
    EXPECT_EQ(valuesOf(o.y), (std::vector<float>{12, 16, 24, 28}));
    Outcome biased = run(conv, X, W, makeTensor<float>({1}, {0.5f}));
    EXPECT_EQ(valuesOf(biased.y), (std::vector<float>{12.5f, 16.5f, 24.5f, 28.5f}));
    EXPECT_NE(o.y.data(), X.data());
    EXPECT_EQ(valuesOf(X), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The output against the independent loop, for a table of geometries. With
// integer values both sides are exact, so they must agree exactly.
TEST(ConvValues, GeometriesAgreeWithAnIndependentLoop) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape, wShape;
        int group;
        std::vector<int> kernel, strides, dilations, pads;
        std::string autoPad;
        bool bias;
        Reference expected;  // everything by hand, including the output extents
    };
    // clang-format off
    const Row rows[] = {
        {"3x3 pads 1, stride 1", {1, 2, 5, 5}, {3, 2, 3, 3}, 1, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, "NOTSET", true,
         {1, 2, 5, 5, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 5, 5}},
        {"stride 2, VALID", {1, 3, 9, 8}, {4, 3, 3, 3}, 1, {3, 3}, {2, 2}, {}, {}, "VALID", false,
         {1, 3, 9, 8, 4, 3, 3, 1, 2, 2, 1, 1, 0, 0, 4, 3}},
        {"SAME_UPPER 2x2, stride 1", {1, 1, 5, 5}, {2, 1, 2, 2}, 1, {}, {}, {}, {}, "SAME_UPPER", false,
         {1, 1, 5, 5, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 5, 5}},
        {"SAME_LOWER 2x2, stride 1", {1, 1, 5, 5}, {2, 1, 2, 2}, 1, {}, {}, {}, {}, "SAME_LOWER", false,
         {1, 1, 5, 5, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 5, 5}},
        {"SAME_UPPER 3x3, stride 2 on 5x5", {1, 1, 5, 5}, {1, 1, 3, 3}, 1, {}, {2, 2}, {}, {}, "SAME_UPPER", false,
         {1, 1, 5, 5, 1, 3, 3, 1, 2, 2, 1, 1, 1, 1, 3, 3}},
        {"SAME_UPPER 3x3, stride 2 on 6x6", {1, 1, 6, 6}, {1, 1, 3, 3}, 1, {}, {2, 2}, {}, {}, "SAME_UPPER", false,
         {1, 1, 6, 6, 1, 3, 3, 1, 2, 2, 1, 1, 0, 0, 3, 3}},
        {"SAME_LOWER 3x3, stride 2 on 6x6", {1, 1, 6, 6}, {1, 1, 3, 3}, 1, {}, {2, 2}, {}, {}, "SAME_LOWER", false,
         {1, 1, 6, 6, 1, 3, 3, 1, 2, 2, 1, 1, 1, 1, 3, 3}},
        {"dilation 2 on 7x7", {1, 1, 7, 7}, {1, 1, 3, 3}, 1, {3, 3}, {1, 1}, {2, 2}, {}, "NOTSET", false,
         {1, 1, 7, 7, 1, 3, 3, 1, 1, 1, 2, 2, 0, 0, 3, 3}},
        {"mixed strides and dilations", {1, 2, 9, 10}, {2, 2, 2, 3}, 1, {}, {2, 3}, {3, 2}, {1, 0, 2, 1}, "NOTSET",
         true, {1, 2, 9, 10, 2, 2, 3, 1, 2, 3, 3, 2, 1, 0, 5, 3}},
        {"short pads: begin only", {1, 3, 5, 5}, {4, 3, 3, 3}, 1, {}, {}, {}, {1, 1}, "NOTSET", false,
         {1, 3, 5, 5, 4, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, 4}},
        {"grouped, 2 groups", {1, 6, 5, 5}, {4, 3, 3, 3}, 2, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, "NOTSET", true,
         {1, 6, 5, 5, 4, 3, 3, 2, 1, 1, 1, 1, 1, 1, 5, 5}},
        {"depthwise, 8 channels", {1, 8, 6, 6}, {8, 1, 3, 3}, 8, {3, 3}, {1, 1}, {1, 1}, {1, 1, 1, 1}, "NOTSET",
         false, {1, 8, 6, 6, 8, 3, 3, 8, 1, 1, 1, 1, 1, 1, 6, 6}},
        {"depthwise, multiplier 2", {1, 4, 5, 5}, {8, 1, 3, 3}, 4, {}, {2, 2}, {}, {1, 1, 1, 1}, "NOTSET", true,
         {1, 4, 5, 5, 8, 3, 3, 4, 2, 2, 1, 1, 1, 1, 3, 3}},
        {"batch of two", {2, 3, 4, 4}, {2, 3, 3, 3}, 1, {}, {}, {}, {1, 1, 1, 1}, "NOTSET", false,
         {2, 3, 4, 4, 2, 3, 3, 1, 1, 1, 1, 1, 1, 1, 4, 4}},
        {"rank 3", {1, 2, 9}, {3, 2, 3}, 1, {}, {2}, {}, {1, 0}, "NOTSET", true,
         {1, 2, 1, 9, 3, 1, 3, 1, 1, 2, 1, 1, 0, 1, 1, 4}},
        {"pads beyond the kernel", {1, 1, 3, 3}, {1, 1, 2, 2}, 1, {}, {1, 1}, {}, {3, 3, 3, 3}, "NOTSET", true,
         {1, 1, 3, 3, 1, 2, 2, 1, 1, 1, 1, 1, 3, 3, 8, 8}},
        // W (8, 3, 3, 3) read as if it had shape (8, 3, 2, 2).
        {"kernel smaller than W", {1, 3, 4, 4}, {8, 3, 3, 3}, 1, {2, 2}, {}, {}, {}, "NOTSET", false,
         {1, 3, 4, 4, 8, 2, 2, 1, 1, 1, 1, 1, 0, 0, 3, 3}},
        // The network's first layers, with fewer output channels.
        {"block1_conv1 geometry", {1, 3, 256, 256}, {2, 3, 3, 3}, 1, {3, 3}, {2, 2}, {1, 1}, {}, "VALID", false,
         {1, 3, 256, 256, 2, 3, 3, 1, 2, 2, 1, 1, 0, 0, 127, 127}},
        {"shortcut geometry", {1, 8, 125, 125}, {3, 8, 1, 1}, 1, {1, 1}, {2, 2}, {1, 1}, {0, 0, 0, 0}, "NOTSET",
         false, {1, 8, 125, 125, 3, 1, 1, 1, 2, 2, 1, 1, 0, 0, 63, 63}},
    };
    // clang-format on
    for (const Row& row : rows) {
        ConvProbe conv = makeConv("geometry");
        conv.setAttribute(vetra::auto_pad, row.autoPad);
        conv.setAttribute(vetra::dilations, row.dilations);
        conv.setAttribute(vetra::group, row.group);
        conv.setAttribute(vetra::kernel_shape, row.kernel);
        conv.setAttribute(vetra::pads, row.pads);
        conv.setAttribute(vetra::strides, row.strides);
        const std::vector<float> x = integerValues(countOf(row.xShape), 1), w = integerValues(countOf(row.wShape), 2);
        const std::vector<float> b = integerValues(size_t(row.wShape[0]), 3);
        tensor<float> B = row.bias ? makeTensor<float>({row.wShape[0]}, b) : vetra::NULL_TENSOR<float>();
        Outcome o = run(conv, makeTensor<float>(row.xShape, x), makeTensor<float>(row.wShape, w), B);
        const Reference& r = row.expected;
        std::vector<size_t> shape{size_t(r.N), size_t(r.M), size_t(r.OH), size_t(r.OW)};
        if (row.xShape.size() == 3) shape = {size_t(r.N), size_t(r.M), size_t(r.OW)};
        EXPECT_EQ(o.err + o.out, "") << row.what;
        ASSERT_EQ(o.y.shape(), shape) << row.what;
        const std::vector<double> expected = referenceConv(r, x, w, row.bias ? &b : nullptr);
        const std::vector<float> actual = valuesOf(o.y);
        ASSERT_EQ(actual.size(), expected.size()) << row.what;
        size_t wrong = 0;
        for (size_t i = 0; i < actual.size(); ++i) wrong += double(actual[i]) != expected[i];
        EXPECT_EQ(wrong, 0u) << row.what;
    }
}

TEST(ConvValues, FractionalValuesAgreeWithinRounding) {
    ConvProbe conv = makeConv();
    conv.setAttribute(vetra::group, 2);
    conv.setAttribute(vetra::pads, std::vector<int>{1, 1, 1, 1});
    const std::vector<float> x = fractionalValues(1 * 4 * 7 * 7, 1), w = fractionalValues(6 * 2 * 3 * 3, 2);
    const std::vector<float> b = fractionalValues(6, 3);
    Outcome o =
        run(conv, makeTensor<float>({1, 4, 7, 7}, x), makeTensor<float>({6, 2, 3, 3}, w), makeTensor<float>({6}, b));
    const std::vector<double> expected = referenceConv({1, 4, 7, 7, 6, 3, 3, 2, 1, 1, 1, 1, 1, 1, 7, 7}, x, w, &b);
    const std::vector<float> actual = valuesOf(o.y);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5) << i;
}

// The order of the float operations is part of the result.
TEST(ConvValues, SingleRoundingsInTheGivenOrder) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape, wShape;
        std::vector<float> x, w, b;
        float expected;
    };
    const float e = 1.0f + 1.0f / 4096.0f;  // e * e = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11
    // clang-format off
    const Row rows[] = {
        // Channels outside the kernel taps: 1e8 + 1 is lost, -1e8 cancels, 1 is added last.
        {"input channels are the outer loop", {1, 2, 1, 2}, {1, 2, 1, 2}, {1e8f, 1, -1e8f, 1}, {1, 1, 1, 1}, {}, 1.0f},
        {"kernel rows before columns", {1, 1, 2, 2}, {1, 1, 2, 2}, {1e8f, 1, -1e8f, 1}, {1, 1, 1, 1}, {}, 1.0f},
        // The bias is the last addition, not the first.
        {"bias comes last", {1, 1, 1, 2}, {1, 1, 1, 2}, {1e8f, 1}, {1, 1}, {-1e8f}, 0.0f},
        // A fused multiply-add would keep the 2^-24.
        {"product rounded before the sum", {1, 1, 1, 2}, {1, 1, 1, 2}, {-1, e}, {1, e}, {}, 1.0f / 2048.0f},
    };
    // clang-format on
    for (const Row& row : rows) {
        ConvProbe conv = makeConv();
        tensor<float> B = row.b.empty() ? vetra::NULL_TENSOR<float>() : makeTensor<float>({row.b.size()}, row.b);
        Outcome o = run(conv, makeTensor<float>(row.xShape, row.x), makeTensor<float>(row.wShape, row.w), B);
        ASSERT_EQ(o.y.length(), 1u) << row.what;
        EXPECT_EQ(bitsOf(o.y.data()[0]), bitsOf(row.expected)) << row.what << ": " << o.y.data()[0];
    }
}

TEST(ConvValues, SignedZeroNaNAndInfinity) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    ConvProbe conv = makeConv();
    // Every product is -0.0; the float sum from +0.0 and the final + 0.0 give +0.0.
    Outcome zero = run(conv, makeTensor<float>({1, 1, 1, 2}, {0.0f, -0.0f}), makeTensor<float>({1, 1, 1, 2}, {-1, 1}));
    EXPECT_EQ(bitsOf(zero.y.data()[0]), bitsOf(0.0f));
    Outcome negZeroBias = run(conv, makeTensor<float>({1, 1, 1, 2}, {0.0f, -0.0f}),
                              makeTensor<float>({1, 1, 1, 2}, {-1, 1}), makeTensor<float>({1}, {-0.0f}));
    EXPECT_EQ(bitsOf(negZeroBias.y.data()[0]), bitsOf(0.0f));

    Outcome withNaN = run(conv, makeTensor<float>({1, 1, 1, 3}, {1, nan, 2}), makeTensor<float>({1, 1, 1, 2}, {1, 1}));
    EXPECT_TRUE(std::isnan(withNaN.y.data()[0]));
    EXPECT_TRUE(std::isnan(withNaN.y.data()[1]));
    Outcome infinities =
        run(conv, makeTensor<float>({1, 1, 1, 3}, {inf, -inf, 1}), makeTensor<float>({1, 1, 1, 2}, {1, 1}));
    EXPECT_TRUE(std::isnan(infinities.y.data()[0]));
    EXPECT_EQ(infinities.y.data()[1], -inf);
    // A NaN in the padding's place is never read: padding contributes nothing.
    ConvProbe padded = makeConv();
    padded.setAttribute(vetra::pads, std::vector<int>{0, 1, 0, 0});
    Outcome edge = run(padded, makeTensor<float>({1, 1, 1, 2}, {3, 4}), makeTensor<float>({1, 1, 1, 2}, {nan, 1}));
    EXPECT_EQ(edge.y.length(), 2u);
    EXPECT_EQ(edge.y.data()[0], 3.0f);
}

TEST(ConvValues, DepthwiseChannelsSeeOnlyTheirOwnInput) {
    // Channel c holds the value c + 1 everywhere and its kernel is all ones,
    // so output c is (c + 1) times the number of taps inside the input.
    ConvProbe conv = makeConv();
    conv.setAttribute(vetra::group, 64);
    conv.setAttribute(vetra::pads, std::vector<int>{1, 1, 1, 1});
    std::vector<float> x(64 * 8 * 8);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i / 64 + 1);
    Outcome o = run(conv, makeTensor<float>({1, 64, 8, 8}, x), tensor<float>({64, 1, 3, 3}, "", vetra::INIT_ONE));
    ASSERT_EQ(o.y.shape(), (std::vector<size_t>{1, 64, 8, 8}));
    for (int c = 0; c < 64; ++c)
        for (int h = 0; h < 8; ++h)
            for (int w = 0; w < 8; ++w) {
                const int rows = 3 - (h == 0) - (h == 7), cols = 3 - (w == 0) - (w == 7);
                ASSERT_EQ(o.y.data()[(c * 8 + h) * 8 + w], float((c + 1) * rows * cols)) << c << " " << h << " " << w;
            }
}
