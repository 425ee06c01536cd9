// The attribute checks Conv and MaxPool share come in one order: kernel,
// dilations, pads, strides, and all of them before the checks that follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operator_test_support.h"
#include "operators/Conv"
#include "operators/MaxPool"

using testing_support::captured;
using testing_support::captureStreams;
using vetra::tensor;

namespace {

enum windowedKind { conv, maxPool };

struct attributeValues {
    std::vector<int> kernel, dilations, pads, strides;
};

// Each operator with a setting whose message would follow the attribute
// checks: Conv a group that fits neither X nor W, MaxPool a storage order.
captured<tensor<float>> computeWith(windowedKind kind, const attributeValues& v) {
    if (kind == conv) {
        vetra::Conv<float, float, float> op("order", "NOTSET", {}, 1, {}, {}, {});
        op.setAttribute(vetra::dilations, v.dilations);
        op.setAttribute(vetra::kernel_shape, v.kernel);
        op.setAttribute(vetra::group, 5);
        op.setAttribute(vetra::pads, v.pads);
        op.setAttribute(vetra::strides, v.strides);
        tensor<float> X({1, 3, 5, 5}, "", vetra::INIT_ONE), W({8, 3, 3, 3}, "", vetra::INIT_ONE);
        return captureStreams([&] { return op.compute(X, W, vetra::NULL_TENSOR<float>()); });
    }
    vetra::MaxPool<float, float> op("order", 0, 0, {}, {}, {}, {}, "NOTSET");
    op.setAttribute(vetra::kernel_shape, v.kernel);
    op.setAttribute(vetra::dilations, v.dilations);
    op.setAttribute(vetra::pads, v.pads);
    op.setAttribute(vetra::strides, v.strides);
    op.setAttribute(vetra::storage_order, 1);
    tensor<float> X({1, 1, 4, 4}, "", vetra::INIT_ONE);
    return captureStreams([&] { return op.compute(X); });
}

TEST(WindowedOperatorMessages, ChecksComeInTheirOrder) {
    struct Row {
        windowedKind kind;
        attributeValues values;
        std::string expected;
    };
    const Row rows[] = {
        {conv, {{0, 3}, {0, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute kernel_shape has zero/negative elements."},
        {conv, {{3, 3}, {0, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute dilation has zero/negative elements."},
        {conv, {{3, 3}, {1, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute pads has negative elements."},
        {conv, {{3, 3}, {1, 1}, {0, 0, 0, 0}, {0, 1}}, ": atribute strides has zero/negative elements."},
        {maxPool, {{0, 2}, {0, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute kernel_shape has zero/negative elements."},
        {maxPool, {{2, 2}, {0, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute dilation has zero/negative elements."},
        {maxPool, {{2, 2}, {1, 1}, {-1, 0, 0, 0}, {0, 1}}, ": atribute pads has negative elements."},
        {maxPool, {{2, 2}, {1, 1}, {0, 0, 0, 0}, {0, 1}}, ": atribute strides has zero/negative elements."},
    };
    for (const Row& row : rows) {
        const char* what = row.kind == conv ? "Conv" : "MaxPool";
        captured<tensor<float>> o = computeWith(row.kind, row.values);
        EXPECT_EQ(o.err, "Error: order" + row.expected + "\n") << what;
        EXPECT_EQ(o.out, "") << what << ": errors come before the warnings";
        EXPECT_EQ(o.y.data(), nullptr) << what;
    }
}

}  // namespace
