// MaxPool: attributes, every message with its stream, the rewrites that
// persist, the extents and pads of "SAME_*" and ceil_mode, and the pooling
// against an independent gather-then-reduce computation.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/MaxPool"

using testing_support::bitsOf;
using testing_support::makeTensor;
using testing_support::tensorWithoutStorage;
using testing_support::valuesOf;
using vetra::tensor;

namespace {

typedef vetra::MaxPool<float, float> MaxPoolF;

struct MaxPoolProbe : MaxPoolF {
    using MaxPoolF::MaxPoolF;
    uint64_t lastAxis() const { return _lastAxis; }
    uint64_t maxRank() const { return _maxRank; }
};

MaxPoolProbe makePool(std::vector<int> kernel = {}, std::vector<int> strides = {}, std::string autoPad = "NOTSET") {
    MaxPoolProbe pool("p", 0, 0, {}, {}, {}, {}, "NOTSET");
    pool.setAttribute(vetra::auto_pad, autoPad);
    pool.setAttribute(vetra::kernel_shape, kernel);
    pool.setAttribute(vetra::strides, strides);
    return pool;
}

typedef testing_support::captured<tensor<float>> Outcome;

Outcome run(MaxPoolF& pool, tensor<float> X) {
    return testing_support::captureStreams([&] { return pool.compute(X); });
}

std::vector<float> distinctValues(size_t count, int salt) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = float(int((i * 7919 + size_t(salt) * 104729) % 1013) - 506) / 8.0f;
    return v;
}

// Everything given by hand; a rank-3 input is seen as (N, C, 1, L).
struct Reference {
    int planes, H, Wd, KH, KW, sh, sw, dh, dw, padTop, padLeft, OH, OW;
};

// Gathers the window's values that lie inside the input, then takes
// std::max_element, which keeps the first of equal or unordered values.
std::vector<float> referencePool(const Reference& r, const std::vector<float>& X) {
    std::vector<float> Y;
    for (int p = 0; p < r.planes; ++p)
        for (int oh = 0; oh < r.OH; ++oh)
            for (int ow = 0; ow < r.OW; ++ow) {
                std::vector<float> window;
                for (int i = 0; i < r.KH; ++i)
                    for (int j = 0; j < r.KW; ++j) {
                        const int h = oh * r.sh + i * r.dh - r.padTop, w = ow * r.sw + j * r.dw - r.padLeft;
                        if (h >= 0 && h < r.H && w >= 0 && w < r.Wd) window.push_back(X[(p * r.H + h) * r.Wd + w]);
                    }
                Y.push_back(window.empty() ? 0.0f : *std::max_element(window.begin(), window.end()));
            }
    return Y;
}

size_t countOf(const std::vector<size_t>& shape) {
    size_t n = 1;
    for (size_t d : shape) n *= d;
    return n;
}

}  // namespace

TEST(MaxPoolAttributes, ConstructorValuesAndTypedAccessors) {
    MaxPoolProbe pool("pool4", 1, 0, {3, 3}, {1, 1}, {0, 0, 1, 1}, {2, 2}, "SAME_UPPER");
    EXPECT_EQ(int(pool.symbol()), 72);
    EXPECT_EQ(pool.name(), "pool4");
    EXPECT_EQ(pool.maxRank(), 4u);
    EXPECT_EQ(pool.lastAxis(), 3u);

    int number = -1;
    std::string text;
    std::vector<int> list;
    EXPECT_TRUE(pool.getAttribute(vetra::ceil_mode, number));
    EXPECT_EQ(number, 1);
    EXPECT_TRUE(pool.getAttribute(vetra::storage_order, number));
    EXPECT_EQ(number, 0);
    EXPECT_TRUE(pool.setAttribute(vetra::storage_order, 1));
    EXPECT_TRUE(pool.getAttribute(vetra::storage_order, number));
    EXPECT_EQ(number, 1);
    EXPECT_TRUE(pool.getAttribute(vetra::auto_pad, text));
    EXPECT_EQ(text, "SAME_UPPER");
    const std::pair<vetra::OPATTR, std::vector<int>> lists[] = {{vetra::kernel_shape, {3, 3}},
                                                                {vetra::dilations, {1, 1}},
                                                                {vetra::pads, {0, 0, 1, 1}},
                                                                {vetra::strides, {2, 2}}};
    for (const auto& entry : lists) {
        EXPECT_TRUE(pool.getAttribute(entry.first, list)) << entry.first;
        EXPECT_EQ(list, entry.second) << entry.first;
        EXPECT_TRUE(pool.setAttribute(entry.first, std::vector<int>{5}));
        EXPECT_TRUE(pool.getAttribute(entry.first, list));
        EXPECT_EQ(list, std::vector<int>{5});
    }

    number = 99;
    float f = 9.0f;
    list = {99};
    EXPECT_FALSE(pool.getAttribute(vetra::group, number));
    EXPECT_FALSE(pool.setAttribute(vetra::group, 2));
    EXPECT_FALSE(pool.setAttribute(vetra::ceil_mode, 1.0f));
    EXPECT_FALSE(pool.getAttribute(vetra::ceil_mode, f));
    EXPECT_FALSE(pool.getAttribute(vetra::perm, list));
    EXPECT_FALSE(pool.setAttribute(vetra::auto_pad, std::vector<int>{1}));
    EXPECT_FALSE(pool.getAttribute(vetra::strides, text));
    EXPECT_EQ(number, 99);
    EXPECT_EQ(f, 9.0f);
    EXPECT_EQ(list, std::vector<int>{99});
    EXPECT_TRUE(pool.getAttribute(vetra::ceil_mode, number));
    EXPECT_EQ(number, 1);

    tensor<float> X({1, 1, 2, 2}, "", vetra::INIT_ONE);
    vetra::baseOperator<float, float, float>& base = pool;
    testing::internal::CaptureStderr();
    tensor<float> a = base.compute(tensor<float>(X));
    tensor<float> b = base.compute(X, X);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: operator not supported.\nError: operator not supported.\n");
    EXPECT_EQ(a.rank(), 0u);
    EXPECT_EQ(b.rank(), 0u);
}

TEST(MaxPoolMessages, EachCheckWritesItsLine) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape;
        std::function<void(MaxPoolF&)> configure;
        std::string err, out;
        std::vector<size_t> resultShape;  // empty: the null tensor
    };
    auto set = [](vetra::OPATTR a, std::vector<int> v) { return [=](MaxPoolF& p) { p.setAttribute(a, v); }; };
    auto none = [](MaxPoolF&) {};
    const std::string pre = "Error: p";
    // clang-format off
    const Row rows[] = {
        {"X without shape", {}, none, "", "", {}},
        {"no kernel", {1, 1, 4, 4}, set(vetra::kernel_shape, {}), pre + ": kernel shape is not given.\n", "", {}},
        {"kernel longer than X", {1, 1, 4, 4}, set(vetra::kernel_shape, {1, 1, 1, 1, 1}),
         pre + ": invalid kernel rank (higher than input tensor).\n", "", {}},
        {"kernel entry zero", {1, 1, 4, 4}, set(vetra::kernel_shape, {0, 2}),
         pre + ": atribute kernel_shape has zero/negative elements.\n", "", {}},
        {"kernel entry negative", {1, 1, 4, 4}, set(vetra::kernel_shape, {2, -2}),
         pre + ": atribute kernel_shape has zero/negative elements.\n", "", {}},
        {"dilation zero", {1, 1, 4, 4}, set(vetra::dilations, {0, 1}),
         pre + ": atribute dilation has zero/negative elements.\n", "", {}},
        {"pad negative", {1, 1, 4, 4}, set(vetra::pads, {0, 0, 0, -1}), pre + ": atribute pads has negative elements.\n",
         "", {}},
        {"stride negative", {1, 1, 4, 4}, set(vetra::strides, {1, -2}),
         pre + ": atribute strides has zero/negative elements.\n", "", {}},
        {"storage order", {1, 1, 4, 4}, [](MaxPoolF& p) { p.setAttribute(vetra::storage_order, 1); }, "",
         "Warn: p: non zero storage_order (column major) is not supported, it'll be ignored.\n", {1, 1, 2, 2}},
        {"pads of length 3", {1, 1, 4, 4}, set(vetra::pads, {1, 1, 1}), "",
         "Warn: p: incorrect pads format. pads are ignored.\n", {1, 1, 2, 2}},
        {"both warnings in order", {1, 1, 4, 4},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::storage_order, -3);
             p.setAttribute(vetra::pads, std::vector<int>{1});
         },
         "",
         "Warn: p: non zero storage_order (column major) is not supported, it'll be ignored.\n"
         "Warn: p: incorrect pads format. pads are ignored.\n",
         {1, 1, 2, 2}},
        {"ceil_mode on 6x6", {1, 1, 6, 6},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::kernel_shape, std::vector<int>{3, 3});
             p.setAttribute(vetra::ceil_mode, 1);
         },
         "",
         "Warn: p: ceil_mode is causing application of partial kernel at the end of axis 2.\n"
         "Warn: p: ceil_mode is causing application of partial kernel at the end of axis 3.\n",
         {1, 1, 3, 3}},
        {"ceil_mode on 6x5: one axis", {1, 1, 6, 5},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::kernel_shape, std::vector<int>{3, 3});
             p.setAttribute(vetra::ceil_mode, 1);
         },
         "", "Warn: p: ceil_mode is causing application of partial kernel at the end of axis 2.\n", {1, 1, 3, 2}},
        {"ceil_mode on 5x5: exact", {1, 1, 5, 5},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::kernel_shape, std::vector<int>{3, 3});
             p.setAttribute(vetra::ceil_mode, 1);
         },
         "", "", {1, 1, 2, 2}},
        {"ceil_mode on a rank-3 input", {1, 1, 6},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::kernel_shape, std::vector<int>{3});
             p.setAttribute(vetra::strides, std::vector<int>{2});
             p.setAttribute(vetra::ceil_mode, 1);
         },
         "", "Warn: p: ceil_mode is causing application of partial kernel at the end of axis 2.\n", {1, 1, 3}},
        {"SAME_UPPER ignores ceil_mode", {1, 1, 6, 6},
         [](MaxPoolF& p) {
             p.setAttribute(vetra::kernel_shape, std::vector<int>{3, 3});
             p.setAttribute(vetra::ceil_mode, 1);
             p.setAttribute(vetra::auto_pad, std::string("SAME_UPPER"));
         },
         "", "", {1, 1, 3, 3}},
        {"VALID keeps pads", {1, 1, 4, 4}, set(vetra::pads, {1, 1, 1, 1}), "", "", {1, 1, 3, 3}},
        {"auto_pad is not checked", {1, 1, 4, 4},
         [](MaxPoolF& p) { p.setAttribute(vetra::auto_pad, std::string("anything")); }, "", "", {1, 1, 2, 2}},
        // Choices for what the checks above leave open.
        {"X of rank 2", {4, 4}, set(vetra::kernel_shape, {2}), pre + ": input with rank less than 3 is not supported.\n",
         "", {}},
        {"kernel on the channel axis", {1, 1, 4, 4}, set(vetra::kernel_shape, {1, 2, 2}),
         pre + ": invalid kernel rank (higher than spatial rank of input tensor).\n", "", {}},
        {"kernel longer than the input", {1, 1, 4, 2}, set(vetra::kernel_shape, {3, 3}),
         pre + ": dilated kernel is larger than the padded input on axis 3.\n", "", {}},
        {"pads beyond 32 bits", {1, 1, 4, 4}, set(vetra::pads, {INT_MAX, 0, 1, 0}),
         pre + ": padded extent of axis 2 is beyond the supported range.\n", "", {}},
        {"output beyond 2^31 elements", {1, 1, 4, 4}, set(vetra::pads, {0, 0, 100000, 100000}),
         pre + ": output of 2^31 or more elements is not supported.\n", "", {}},
        {"pads beyond the kernel", {1, 1, 2, 2}, set(vetra::pads, {3, 3, 3, 3}), "", "", {1, 1, 4, 4}},
    };
    // clang-format on
    for (const Row& row : rows) {
        MaxPoolProbe pool = makePool({2, 2}, {2, 2}, "VALID");
        row.configure(pool);
        tensor<float> X(row.xShape, "x", vetra::INIT_ONE);
        Outcome o = run(pool, X);
        EXPECT_EQ(o.err, row.err) << row.what;
        EXPECT_EQ(o.out, row.out) << row.what;
        EXPECT_EQ(o.y.shape(), row.resultShape) << row.what;
        if (row.resultShape.empty()) {
            EXPECT_EQ(o.y.data(), nullptr) << row.what;
        }
    }
}

TEST(MaxPoolMessages, RankAboveFourAndMissingStorage) {
    MaxPoolProbe pool = makePool({2, 2});
    tensor<float> X5({1, 1, 2, 2, 2}, "x5", vetra::INIT_ONE);
    Outcome o = run(pool, X5);
    EXPECT_EQ(o.err, "Error: p: input with rank more than 4 is not supported.\n");
    EXPECT_EQ(o.y.data(), X5.data());
    EXPECT_EQ(o.y.shape(), X5.shape());
    EXPECT_EQ(pool.lastAxis(), 4u);

    Outcome missing = run(pool, tensorWithoutStorage({1, 2, SIZE_MAX / 6, 3}));
    EXPECT_EQ(missing.err, "Error: p: input X has no element storage.\n");
    EXPECT_EQ(missing.y.rank(), 0u);
}

TEST(MaxPoolState, RewrittenAttributesPersist) {
    MaxPoolProbe pool = makePool({2, 2}, {1, 1});
    pool.setAttribute(vetra::pads, std::vector<int>{1, 1, 1});
    tensor<float> X = makeTensor<float>({1, 1, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Outcome first = run(pool, X);
    EXPECT_EQ(first.out, "Warn: p: incorrect pads format. pads are ignored.\n");
    EXPECT_EQ(valuesOf(first.y), (std::vector<float>{5, 6, 8, 9}));
    std::vector<int> pads{7};
    ASSERT_TRUE(pool.getAttribute(vetra::pads, pads));
    EXPECT_TRUE(pads.empty());
    Outcome second = run(pool, X);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(valuesOf(second.y), (std::vector<float>{5, 6, 8, 9}));

    pool.setAttribute(vetra::kernel_shape, std::vector<int>{2});
    run(pool, makeTensor<float>({1, 1, 3}, {1, 2, 3}));
    EXPECT_EQ(pool.lastAxis(), 2u);
}

TEST(MaxPoolValues, WorkedExamplesByHand) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape;
        std::vector<float> x;
        std::vector<int> kernel, strides, dilations, pads;
        std::string autoPad;
        std::vector<size_t> shape;
        std::vector<float> y;
    };
    std::vector<float> ramp16(16), ramp25(25), negative(9), twoImages(8);
    for (int i = 0; i < 16; ++i) ramp16[i] = float(i);
    for (int i = 0; i < 25; ++i) ramp25[i] = float((i * 7) % 25);
    for (int i = 0; i < 9; ++i) negative[i] = -float(10 + (i * 4) % 9);
    for (int i = 0; i < 8; ++i) twoImages[i] = i < 4 ? float(i) : float(-i);
    // clang-format off
    const Row rows[] = {
        {"2x2 windows, stride 2", {1, 1, 4, 4}, ramp16, {2, 2}, {2, 2}, {}, {}, "NOTSET", {1, 1, 2, 2}, {5, 7, 13, 15}},
        // Inputs at (0,0) 0, (0,2) 14, (2,0) 20, (2,2) 9 for the first output.
        {"dilation 2", {1, 1, 5, 5}, ramp25, {2, 2}, {1, 1}, {2, 2}, {}, "NOTSET", {1, 1, 3, 3},
         {20, 21, 23, 24, 17, 24, 20, 22, 23}},
        {"all negative: the largest, not 0", {1, 1, 3, 3}, negative, {3, 3}, {1, 1}, {}, {}, "NOTSET", {1, 1, 1, 1},
         {-10}},
        {"padding is never a value", {1, 1, 3, 3}, negative, {2, 2}, {2, 2}, {}, {1, 1, 1, 1}, "NOTSET",
         {1, 1, 2, 2}, {-10, -14, -13, -11}},
        {"batch of two", {2, 1, 2, 2}, twoImages, {2, 2}, {1, 1}, {}, {}, "NOTSET", {2, 1, 1, 1}, {3, -4}},
        {"rank 3", {1, 2, 5}, {1, 5, 2, 4, 3, -1, -5, -2, -4, -3}, {2}, {2}, {}, {}, "NOTSET", {1, 2, 2},
         {5, 4, -1, -2}},
    };
    // clang-format on
    for (const Row& row : rows) {
        MaxPoolProbe pool = makePool(row.kernel, row.strides, row.autoPad);
        pool.setAttribute(vetra::dilations, row.dilations);
        pool.setAttribute(vetra::pads, row.pads);
        Outcome o = run(pool, makeTensor<float>(row.xShape, row.x, "image"));
        EXPECT_EQ(o.err + o.out, "") << row.what;
        EXPECT_EQ(o.y.shape(), row.shape) << row.what;
        EXPECT_EQ(o.y.name(), "image") << row.what;
        EXPECT_EQ(valuesOf(o.y), row.y) << row.what;
    }
}

// The network's pools and their neighbours, against the independent loop with
// the extents and begin pads worked out by hand.
TEST(MaxPoolValues, GeometriesAgreeWithAnIndependentLoop) {
    struct Row {
        const char* what;
        std::vector<size_t> xShape;
        std::vector<int> kernel, strides, dilations, pads;
        std::string autoPad;
        int ceilMode;
        Reference expected;
    };
    // clang-format off
    const Row rows[] = {
        {"SAME_UPPER 125", {1, 2, 125, 125}, {3, 3}, {2, 2}, {}, {}, "SAME_UPPER", 0,
         {2, 125, 125, 3, 3, 2, 2, 1, 1, 1, 1, 63, 63}},
        {"SAME_UPPER 63", {1, 2, 63, 63}, {3, 3}, {2, 2}, {}, {}, "SAME_UPPER", 0, {2, 63, 63, 3, 3, 2, 2, 1, 1, 1, 1, 32, 32}},
        {"SAME_UPPER 32", {1, 2, 32, 32}, {3, 3}, {2, 2}, {}, {}, "SAME_UPPER", 0, {2, 32, 32, 3, 3, 2, 2, 1, 1, 0, 0, 16, 16}},
        {"SAME_UPPER 16", {1, 2, 16, 16}, {3, 3}, {2, 2}, {}, {}, "SAME_UPPER", 0, {2, 16, 16, 3, 3, 2, 2, 1, 1, 0, 0, 8, 8}},
        {"SAME_LOWER 125", {1, 2, 125, 125}, {3, 3}, {2, 2}, {}, {}, "SAME_LOWER", 0,
         {2, 125, 125, 3, 3, 2, 2, 1, 1, 1, 1, 63, 63}},
        {"SAME_LOWER 63", {1, 2, 63, 63}, {3, 3}, {2, 2}, {}, {}, "SAME_LOWER", 0, {2, 63, 63, 3, 3, 2, 2, 1, 1, 1, 1, 32, 32}},
        {"SAME_LOWER 32", {1, 2, 32, 32}, {3, 3}, {2, 2}, {}, {}, "SAME_LOWER", 0, {2, 32, 32, 3, 3, 2, 2, 1, 1, 1, 1, 16, 16}},
        {"SAME_LOWER 16", {1, 2, 16, 16}, {3, 3}, {2, 2}, {}, {}, "SAME_LOWER", 0, {2, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 8, 8}},
        {"SAME_UPPER ignores pads", {1, 1, 9, 9}, {3, 3}, {2, 2}, {}, {2, 2, 2, 2}, "SAME_UPPER", 0,
         {1, 9, 9, 3, 3, 2, 2, 1, 1, 1, 1, 5, 5}},
        {"explicit pads, mixed", {2, 3, 9, 10}, {2, 3}, {2, 3}, {3, 2}, {1, 0, 2, 1}, "NOTSET", 0,
         {6, 9, 10, 2, 3, 2, 3, 3, 2, 1, 0, 5, 3}},
        {"ceil_mode, partial windows", {1, 2, 6, 7}, {3, 3}, {2, 2}, {}, {}, "NOTSET", 1,
         {2, 6, 7, 3, 3, 2, 2, 1, 1, 0, 0, 3, 3}},
        {"short pads: begin only", {1, 1, 5, 5}, {3, 3}, {1, 1}, {}, {1, 1}, "NOTSET", 0,
         {1, 5, 5, 3, 3, 1, 1, 1, 1, 1, 1, 4, 4}},
        {"rank 3 with SAME_LOWER", {1, 3, 10}, {4}, {3}, {}, {}, "SAME_LOWER", 0, {3, 1, 10, 1, 4, 1, 3, 1, 1, 0, 2, 1, 4}},
    };
    // clang-format on
    for (const Row& row : rows) {
        MaxPoolProbe pool = makePool(row.kernel, row.strides, row.autoPad);
        pool.setAttribute(vetra::ceil_mode, row.ceilMode);
        pool.setAttribute(vetra::dilations, row.dilations);
        pool.setAttribute(vetra::pads, row.pads);
        const std::vector<float> x = distinctValues(countOf(row.xShape), 5);
        Outcome o = run(pool, makeTensor<float>(row.xShape, x));
        const Reference& r = row.expected;
        std::vector<size_t> shape(row.xShape.begin(), row.xShape.begin() + 2);
        if (row.xShape.size() == 4) shape.push_back(size_t(r.OH));
        shape.push_back(size_t(r.OW));
        EXPECT_EQ(o.err, "") << row.what;
        ASSERT_EQ(o.y.shape(), shape) << row.what;
        EXPECT_EQ(valuesOf(o.y), referencePool(r, x)) << row.what;
    }
}

// Windows with no position inside the input (pads at least the kernel, or a
// rounded-up last window past the end) give 0.
TEST(MaxPoolValues, WindowsOutsideTheInputGiveZero) {
    MaxPoolProbe padded = makePool({1, 1}, {1, 1});
    padded.setAttribute(vetra::pads, std::vector<int>{1, 1, 1, 1});
    Outcome o = run(padded, makeTensor<float>({1, 1, 1, 2}, {-5, -6}));
    EXPECT_EQ(o.y.shape(), (std::vector<size_t>{1, 1, 3, 4}));
    EXPECT_EQ(valuesOf(o.y), (std::vector<float>{0, 0, 0, 0, 0, -5, -6, 0, 0, 0, 0, 0}));
    for (float v : valuesOf(o.y))
        if (v == 0.0f) {
            EXPECT_EQ(bitsOf(v), bitsOf(0.0f));
        }

    // Extent 4, end pad 2, kernel 2, stride 3: (4 + 2 - 2) / 3 + 1 = 2.33,
    // rounded up to 3 windows, the last at positions 6 and 7.
    MaxPoolProbe ceil = makePool({2}, {3});
    ceil.setAttribute(vetra::ceil_mode, 1);
    ceil.setAttribute(vetra::pads, std::vector<int>{0, 2});
    Outcome c = run(ceil, makeTensor<float>({1, 1, 4}, {-1, -2, -3, -4}));
    EXPECT_EQ(c.out, "Warn: p: ceil_mode is causing application of partial kernel at the end of axis 2.\n");
    EXPECT_EQ(valuesOf(c.y), (std::vector<float>{-1, -4, 0}));
}

TEST(MaxPoolValues, StrictGreaterThanDecidesNaNAndSignedZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        std::vector<float> window;
        float expected;
    };
    // clang-format off
    const Row rows[] = {
        {"NaN first stays", {nan, 1, 2, 3}, nan},
        {"NaN later never replaces", {1, nan, 0, -1}, 1},
        {"a larger value after a NaN still wins", {1, nan, 3, 2}, 3},
        {"-0 then +0 keeps -0", {-0.0f, 0.0f, -1, -2}, -0.0f},
        {"+0 then -0 keeps +0", {0.0f, -0.0f, -1, -2}, 0.0f},
        {"infinities", {-inf, -inf, inf, 1}, inf},
        {"only -infinity", {-inf, -inf, -inf, -inf}, -inf},
    };
    // clang-format on
    for (const Row& row : rows) {
        MaxPoolProbe pool = makePool({2, 2});
        Outcome o = run(pool, makeTensor<float>({1, 1, 2, 2}, row.window));
        ASSERT_EQ(o.y.length(), 1u) << row.what;
        EXPECT_EQ(bitsOf(o.y.data()[0]), bitsOf(row.expected)) << row.what << ": " << o.y.data()[0];
    }
}

// The network's 3 x 3 stride 2 pools and odd neighbours on inputs that are
// mostly NaNs (three bit patterns) and signed zeros, so that windows at every
// edge start with a NaN or tie -0 with +0: every bit of every output as the
// independent loop gives it.
TEST(MaxPoolValues, ThreeByThreeStrideTwoKeepNaNAndZeroBits) {
    struct Row {
        std::vector<size_t> xShape;
        std::vector<int> pads;
        std::string autoPad;
        Reference expected;
    };
    // clang-format off
    const Row rows[] = {
        {{1, 3, 125, 125}, {}, "SAME_UPPER", {3, 125, 125, 3, 3, 2, 2, 1, 1, 1, 1, 63, 63}},
        {{1, 3, 32, 32}, {}, "SAME_UPPER", {3, 32, 32, 3, 3, 2, 2, 1, 1, 0, 0, 16, 16}},
        {{2, 2, 16, 16}, {}, "SAME_LOWER", {4, 16, 16, 3, 3, 2, 2, 1, 1, 1, 1, 8, 8}},
        {{1, 2, 33, 35}, {}, "SAME_UPPER", {2, 33, 35, 3, 3, 2, 2, 1, 1, 1, 1, 17, 18}},
        {{1, 2, 2, 3}, {}, "SAME_UPPER", {2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 1, 1, 2}},
        {{1, 2, 1, 1}, {}, "SAME_LOWER", {2, 1, 1, 3, 3, 2, 2, 1, 1, 1, 1, 1, 1}},
        {{1, 2, 7, 34}, {2, 2, 2, 2}, "NOTSET", {2, 7, 34, 3, 3, 2, 2, 1, 1, 2, 2, 5, 18}},
    };
    // clang-format on
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float unordered[] = {nan, -nan, std::nanf("7"), -0.0f, 0.0f, -0.0f, 0.0f, -1.0f, 1.0f};
    for (const Row& row : rows) {
        MaxPoolProbe pool = makePool({3, 3}, {2, 2}, row.autoPad);
        pool.setAttribute(vetra::pads, row.pads);
        std::vector<float> x(countOf(row.xShape));
        for (size_t i = 0; i < x.size(); ++i) x[i] = unordered[(i * 7919 + i / 5) % 9];
        Outcome o = run(pool, makeTensor<float>(row.xShape, x));
        const std::vector<float> expected = referencePool(row.expected, x);
        ASSERT_EQ(o.y.length(), expected.size()) << row.xShape[2] << "x" << row.xShape[3];
        long firstWrong = -1;
        for (size_t i = 0; i < expected.size() && firstWrong < 0; ++i)
            if (bitsOf(o.y.data()[i]) != bitsOf(expected[i])) firstWrong = long(i);
        EXPECT_EQ(firstWrong, -1) << row.xShape[2] << "x" << row.xShape[3] << " " << row.autoPad;
    }
}

TEST(MaxPoolValues, SameUpperCornerUsesOnlyTheFourInputs) {
    // All values negative: the padded row and column above and left of the
    // first window contribute nothing, so output (0, 0) is the largest of
    // X at rows and columns 0 and 1.
    std::vector<float> x(125 * 125);
    for (size_t i = 0; i < x.size(); ++i) x[i] = -1.0f - float(i % 13);
    x[0] = -20;
    x[1] = -30;
    x[125] = -7.5f;
    x[126] = -40;
    MaxPoolProbe pool = makePool({3, 3}, {2, 2}, "SAME_UPPER");
    Outcome o = run(pool, makeTensor<float>({1, 1, 125, 125}, x));
    ASSERT_EQ(o.y.shape(), (std::vector<size_t>{1, 1, 63, 63}));
    EXPECT_EQ(o.y.data()[0], -7.5f);
}
