// The operators that split their work across threads, on shapes the network
// does not have: several images, so that a thread's range of planes starts
// or ends inside an image. Every thread count must give the bits of the
// plain loops on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/detail/thread_pool.h"
#include "kernel_configs.h"
#include "operators/Add"
#include "operators/BatchNormalization"
#include "operators/MaxPool"
#include "operators/Relu"
#include "operators/Transpose"

using vetra::tensor;
namespace kernels = vetra::kernels;

namespace {

tensor<float> randomTensor(std::vector<size_t> shape, unsigned seed) {
    tensor<float> t(shape, "", vetra::INIT_NONE);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    for (size_t i = 0; i < t.length(); ++i) t.data()[i] = value(rng);
    return t;
}

// Mostly NaNs of two signs and signed zeros: which one a window keeps shows.
tensor<float> unorderedTensor(std::vector<size_t> shape, unsigned seed) {
    tensor<float> t(shape, "", vetra::INIT_NONE);
    std::mt19937 rng(seed);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {nan, -nan, -0.0f, 0.0f, 1.0f};
    for (size_t i = 0; i < t.length(); ++i) t.data()[i] = values[rng() % 5];
    return t;
}

struct operatorCase {
    const char* name;
    std::function<tensor<float>(const vetra::runContext&)> compute;
};

std::vector<operatorCase> cases() {
    // 4 images of 24 planes of 32 x 32: 32-plane ranges cut images at 32 and 64.
    const std::vector<size_t> images = {4, 24, 32, 32};
    const tensor<float> X = randomTensor(images, 1), other = randomTensor(images, 2);
    const tensor<float> scale = randomTensor({24}, 3), bias = randomTensor({24}, 4), mean = randomTensor({24}, 5);
    tensor<float> var = randomTensor({24}, 6);
    for (size_t c = 0; c < 24; ++c) var.data()[c] = var.data()[c] * var.data()[c];
    const tensor<float> channelsLast = randomTensor({3, 40, 40, 24}, 7);
    // Odd extents: the last 16-column block and the last rows are partial.
    const tensor<float> oddUnordered = unorderedTensor({3, 5, 33, 35}, 8);
    return {
        {"BatchNormalization",
         [=](const vetra::runContext& use) {
             vetra::BatchNormalization<float, float, float> op("bn", 0.001f, 0.9f);
             op.bind(use);
             return op.compute(X, scale, bias, mean, var).front();
         }},
        {"MaxPool3x3Stride2",
         [=](const vetra::runContext& use) {
             vetra::MaxPool<float, float> op("pool", 0, 0, {3, 3}, {}, {1, 1, 1, 1}, {2, 2}, "NOTSET");
             op.bind(use);
             tensor<float> input = X;
             return op.compute(input);
         }},
        {"MaxPool3x3Stride2OddNaNAndZeros",
         [=](const vetra::runContext& use) {
             vetra::MaxPool<float, float> op("pool", 0, 0, {3, 3}, {}, {}, {2, 2}, "SAME_UPPER");
             op.bind(use);
             tensor<float> input = oddUnordered;
             return op.compute(input);
         }},
        {"Relu",
         [=](const vetra::runContext& use) {
             vetra::Relu<float, float> op("relu");
             op.bind(use);
             tensor<float> input = X;
             return op.compute(input);
         }},
        {"Add",
         [=](const vetra::runContext& use) {
             vetra::Add<float, float, float> op("add");
             op.bind(use);
             return op.compute(X, other);
         }},
        {"TransposeChannelsFirst",
         [=](const vetra::runContext& use) {
             vetra::Transpose<float, float> op("transpose");
             op.bind(use);
             op.setAttribute(vetra::perm, std::vector<int>{0, 3, 1, 2});
             tensor<float> input = channelsLast;
             return op.compute(input);
         }},
    };
}

}  // namespace

TEST(ThreadedOperators, EveryThreadCountGivesThePlainLoopsBits) {
    const kernels::kernelConfig& best = kernels::processorKernels();
    const vetra::runContext plain(kernels::kernelTable(best.isa, best.family, best.arith, false));
    for (const operatorCase& c : cases()) {
        const tensor<float> expected = c.compute(plain);
        ASSERT_NE(expected.data(), nullptr) << c.name;
        for (int threads : {1, 2, 3, 7, 11, 16}) {
            const vetra::runContext split(best, threads);
            const tensor<float> got = c.compute(split);
            ASSERT_EQ(got.shape(), expected.shape()) << c.name;
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.length() * sizeof(float)), 0)
                << c.name << " on " << threads << " threads";
        }
    }
}
