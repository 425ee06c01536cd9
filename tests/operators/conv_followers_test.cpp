// A Conv asked to compute the element-wise nodes behind it gives each of
// them exactly the tensor its own operator gives, under every kernel table,
// also where no fast kernel fits and the plain loop runs; and where one of
// them would not be accepted as it stands, it takes none. A result only the
// next follower reads may be left out.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel_configs.h"
#include "operator_test_support.h"
#include "operators/Add"
#include "operators/BatchNormalization"
#include "operators/Conv"
#include "operators/Relu"

using testing_support::makeTensor;
using vetra::tensor;

namespace {

std::vector<float> someValues(std::mt19937& rng, size_t n) {
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<float> v(n);
    for (float& e : v) e = u(rng);
    if (n > 3) v[1] = -0.0f, v[3] = std::numeric_limits<float>::infinity();
    return v;
}

bool sameBits(const tensor<float>& a, const tensor<float>& b) {
    return a.shape() == b.shape() && a.name() == b.name() &&
           std::memcmp(a.data(), b.data(), a.length() * sizeof(float)) == 0;
}

struct geometry {
    const char* what;
    size_t C, H, W, M, K;
    std::vector<int> pads;
};

}  // namespace

TEST(ConvFollowers, EachFollowerGetsWhatItsOperatorGives) {
    const geometry cases[] = {{"pointwise", 5, 7, 9, 6, 1, {}},
                              {"padded 3x3, plain loop only", 3, 6, 5, 4, 3, {1, 1, 1, 1}},
                              {"valid 3x3", 3, 8, 20, 7, 3, {}}};
    std::mt19937 rng(11);
    for (const geometry& g : cases)
        for (const vetra::kernels::kernelConfig& config : testing_support::distinctConfigs()) {
            const vetra::runContext use(config);
            const size_t OH = g.H - g.K + 1 + (g.pads.empty() ? 0 : 2), OW = g.W - g.K + 1 + (g.pads.empty() ? 0 : 2);
            tensor<float> X = makeTensor({1, g.C, g.H, g.W}, someValues(rng, g.C * g.H * g.W), "x");
            tensor<float> W = makeTensor({g.M, g.C, g.K, g.K}, someValues(rng, g.M * g.C * g.K * g.K));
            tensor<float> scale = makeTensor({g.M}, someValues(rng, g.M)),
                          bias = makeTensor({g.M}, someValues(rng, g.M)),
                          mean = makeTensor({g.M}, someValues(rng, g.M)), var = makeTensor({g.M}, someValues(rng, g.M));
            tensor<float> other = makeTensor({1, g.M, OH, OW}, someValues(rng, g.M * OH * OW));
            vetra::Conv<float, float, float> conv("c", "NOTSET", {1, 1}, 1, {int(g.K), int(g.K)}, g.pads, {1, 1});
            conv.bind(use);

            // BatchNormalization, Relu, Add (the chain as its right operand), Relu.
            vetra::convFollowers<float> followers;
            followers.wanted.resize(4);
            followers.wanted[0].kind = vetra::kernels::PASS_BATCHNORM;
            followers.wanted[0].norm = {scale.data(), bias.data(), mean.data(), var.data(), 1e-6f};
            followers.wanted[1].kind = vetra::kernels::PASS_RELU;
            followers.wanted[2].kind = vetra::kernels::PASS_ADD;
            followers.wanted[2].other = other;
            followers.wanted[2].otherFirst = true;
            followers.wanted[3].kind = vetra::kernels::PASS_RELU;
            tensor<float> y = conv.compute(X, W, vetra::NULL_TENSOR<float>(), followers);
            const std::string where = std::string(g.what) + " under " + testing_support::describe(config);
            ASSERT_EQ(followers.outputs.size(), 4u) << where;

            vetra::BatchNormalization<float, float, float> norm("n", 1e-6f, 0.9f);
            norm.bind(use);
            tensor<float> expected = norm.compute(y, scale, bias, mean, var).front();
            EXPECT_TRUE(sameBits(followers.outputs[0], expected)) << "BatchNormalization, " << where;
            vetra::Relu<float, float> relu("r");
            relu.bind(use);
            expected = relu.compute(expected);
            EXPECT_TRUE(sameBits(followers.outputs[1], expected)) << "Relu, " << where;
            vetra::Add<float, float, float> add("a");
            add.bind(use);
            expected = add.compute(other, expected);
            EXPECT_TRUE(sameBits(followers.outputs[2], expected)) << "Add, " << where;
            expected = relu.compute(expected);
            EXPECT_TRUE(sameBits(followers.outputs[3], expected)) << "last Relu, " << where;

            // Results marked unread are left out, the last one never; the
            // others keep their bits.
            vetra::convFollowers<float> fewer = followers;
            fewer.wanted[0].unread = fewer.wanted[2].unread = fewer.wanted[3].unread = true;
            conv.compute(X, W, vetra::NULL_TENSOR<float>(), fewer);
            ASSERT_EQ(fewer.outputs.size(), 4u) << where;
            EXPECT_EQ(fewer.outputs[0].data(), nullptr) << where;
            EXPECT_EQ(fewer.outputs[2].data(), nullptr) << where;
            EXPECT_TRUE(sameBits(fewer.outputs[1], followers.outputs[1])) << "Relu after an unread one, " << where;
            EXPECT_TRUE(sameBits(fewer.outputs[3], followers.outputs[3])) << "last Relu, " << where;
        }
}

TEST(ConvFollowers, AnAddOfAnotherShapeMeansNoFollowerIsTaken) {
    tensor<float> X({1, 2, 4, 4}, "", vetra::INIT_VALUE, 1.0f), W({3, 2, 1, 1}, "", vetra::INIT_VALUE, 0.5f);
    vetra::convFollowers<float> followers;
    followers.wanted.resize(2);
    followers.wanted[0].kind = vetra::kernels::PASS_RELU;
    followers.wanted[1].kind = vetra::kernels::PASS_ADD;
    followers.wanted[1].other = tensor<float>({1, 3, 4, 5}, "", vetra::INIT_ZERO);
    vetra::Conv<float, float, float> conv("c", "NOTSET", {}, 1, {}, {}, {});
    tensor<float> y = conv.compute(X, W, vetra::NULL_TENSOR<float>(), followers);
    EXPECT_EQ(y.shape(), (std::vector<size_t>{1, 3, 4, 4}));
    EXPECT_TRUE(followers.outputs.empty());
    // A compute without the request computes none; with it, now the Add fits, both.
    followers.wanted[1].other = tensor<float>({1, 3, 4, 4}, "", vetra::INIT_ZERO);
    conv.compute(X, W, vetra::NULL_TENSOR<float>());
    EXPECT_TRUE(followers.outputs.empty());
    conv.compute(X, W, vetra::NULL_TENSOR<float>(), followers);
    EXPECT_EQ(followers.outputs.size(), conv.context().kernels().passes.run ? 2u : 0u);
}
