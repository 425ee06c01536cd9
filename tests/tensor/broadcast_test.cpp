// Broadcasting: operands expanded to their common shape as new tensors with
// names of their own, and shapes that do not broadcast reported and left as
// they were.
#include <gtest/gtest.h>

#include "core/tensor"

using namespace vetra;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

typedef std::vector<size_t> Shape;

tensor<float> counting(Shape dims, std::string name) {
    tensor<float> t(dims, name);
    for (size_t i = 0; i < t.length(); ++i) t.data()[i] = float(i + 1);
    return t;
}

std::vector<float> elements(const tensor<float>& t) { return std::vector<float>(t.data(), t.data() + t.length()); }

}  // namespace

TEST(Broadcast, OperandsExpandToTheCommonShape) {
    struct Case {
        Shape a, b, target;
        std::vector<float> aAfter, bAfter;  // empty: unchanged
    } cases[] = {
        {{2, 3}, {3}, {2, 3}, {}, {1, 2, 3, 1, 2, 3}},
        {{1, 3}, {3}, {1, 3}, {}, {1, 2, 3}},
        {{2, 1}, {1, 3}, {2, 3}, {1, 1, 1, 2, 2, 2}, {1, 2, 3, 1, 2, 3}},
        {{4, 1, 3}, {2, 1}, {4, 2, 3}, {}, {}},
        {{1}, {2, 2}, {2, 2}, {1, 1, 1, 1}, {}},
        {{2, 2}, {2, 2}, {2, 2}, {}, {}},
        {{1, 2, 1, 1, 2},
         {2, 1, 3, 1},
         {1, 2, 1, 3, 2},
         {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4},
         {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}},  // rank above 4
    };
    for (const Case& c : cases) {
        tensor<float> a = counting(c.a, "a"), b = counting(c.b, "b");
        tensor<float> a0 = a, b0 = b;
        CaptureStderr();
        EXPECT_EQ(binaryBroadcastReShape(a, b), c.target);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(a.shape(), c.target);
        EXPECT_EQ(b.shape(), c.target);
        if (!c.aAfter.empty()) {
            EXPECT_EQ(elements(a), c.aAfter);
        }
        if (!c.bAfter.empty()) {
            EXPECT_EQ(elements(b), c.bAfter);
        }
        if (c.a == c.target) {
            EXPECT_EQ(a.data(), a0.data());  // equal shapes cost only a handle
        }
        if (c.b == c.target) {
            EXPECT_EQ(b.data(), b0.data());
        }
        EXPECT_EQ(elements(a0), elements(counting(c.a, "")));  // sources untouched
        EXPECT_EQ(elements(b0), elements(counting(c.b, "")));
    }
}

TEST(Broadcast, ExpansionsAreNewTensorsWithTheRightNames) {
    tensor<float> a = counting({1, 3}, "a"), b({3}, "bias", INIT_VALUE, 0.5f);
    tensor<float> b0 = b;
    binaryBroadcastReShape(a, b);
    EXPECT_EQ(b.name(), "");
    EXPECT_NE(b.data(), b0.data());
    EXPECT_EQ(elements(b), (std::vector<float>{0.5f, 0.5f, 0.5f}));

    tensor<float> one({1}, "one", INIT_VALUE, 7.0f), square = counting({2, 2}, "sq");
    binaryBroadcastReShape(one, square);
    EXPECT_EQ(one.name(), "one");  // a single element spreads under its own name
    EXPECT_EQ(square.name(), "sq");
}

TEST(Broadcast, IncompatibleShapesAreReportedAndLeftAlone) {
    tensor<float> a = counting({2, 3}, "a"), b = counting({4}, "b");
    tensor<float> a0 = a, b0 = b;
    CaptureStderr();
    EXPECT_TRUE(binaryBroadcastReShape(a, b).empty());
    EXPECT_EQ(GetCapturedStderr(), "Error: operands could not be broadcast together with shapes (2,3) (4)\n\n");
    EXPECT_EQ(a.data(), a0.data());
    EXPECT_EQ(b.data(), b0.data());
    EXPECT_EQ(a.shape(), (Shape{2, 3}));

    tensor<float> n1 = NULL_TENSOR<float>(), n2 = NULL_TENSOR<float>();
    CaptureStderr();
    EXPECT_TRUE(getTargetShape(n1, n2).empty());
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(Broadcast, BroadcastRefusesShorterOrIncompatibleTargetsSilently) {
    CaptureStderr();
    EXPECT_EQ(broadcast(counting({3}, "a"), {2}).data(), nullptr);
    EXPECT_EQ(broadcast(counting({2, 3}, "a"), {3}).data(), nullptr);
    EXPECT_EQ(broadcast(counting({2, 3}, "a"), {4, 3}).data(), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "");
    // Without storage there is nothing to spread: zeros, never unset memory.
    tensor<float> spread = broadcast(NULL_TENSOR<float>(), {2, 2});
    EXPECT_EQ(elements(spread), (std::vector<float>{0, 0, 0, 0}));
}
