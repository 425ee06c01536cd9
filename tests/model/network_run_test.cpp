// The whole network on the sample input, with the parameters built in: the
// shape of every stage, finite and well-scaled activations, and
// probabilities that depend on the input. Two full runs in all.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"

using namespace brelo;
using vetra::tensor;

namespace {

class stepLog : public nodeObserver {
public:
    void beforeNode(size_t step, const networkNode& node, const networkRun& run) override {
        if (step != before.size() || run.completed() != step) orderBroken = true;
        before.push_back(node.name);
    }
    void afterNode(size_t step, const networkNode& node, const networkRun& run) override {
        if (step != after.size() || run.completed() != step + 1) orderBroken = true;
        after.push_back(node.name);
    }
    std::vector<std::string> before, after;
    bool orderBroken = false;
};

tensor<float> sampleInput() {
    tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    EXPECT_TRUE(input.read(BRELO_SAMPLE)) << BRELO_SAMPLE;
    return input;
}

const tensor<float>& outputOf(const networkRun& run, const std::string& name) {
    const auto& nodes = networkNodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].name == name) return run.output(i);
    static tensor<float> none;
    ADD_FAILURE() << "no node " << name;
    return none;
}

double rms(const tensor<float>& t) {
    double sum = 0;
    for (size_t i = 0; i < t.length(); ++i) sum += double(t.data()[i]) * t.data()[i];
    return std::sqrt(sum / t.length());
}

void checkOrder(const networkRun* run, const stepLog* log) {
    ASSERT_EQ(run->completed(), 172u);
    EXPECT_FALSE(log->orderBroken);
    ASSERT_EQ(log->before.size(), 172u);
    EXPECT_EQ(log->before, log->after);
    EXPECT_EQ(log->before.front(), "Transpose163");
    EXPECT_EQ(log->before.back(), "Softmax");
}

void checkShapes(const networkRun* run) {
    const auto out = [run](const std::string& name) { return outputOf(*run, name); };
    typedef std::vector<size_t> shape;
    const std::map<std::string, shape> expected = {
        {"Transpose163", {1, 3, 256, 256}},
        {"block1_conv1", {1, 32, 127, 127}},
        {"Relu31", {1, 64, 125, 125}},
        {"block2_sepconv11", {1, 128, 125, 125}},
        {"conv2d", {1, 128, 63, 63}},
        {"Add12", {1, 128, 63, 63}},
        {"Add11", {1, 256, 32, 32}},
        {"block4_sepconv11", {1, 728, 32, 32}},
        {"Add10", {1, 728, 16, 16}},
        {"Add9", {1, 728, 16, 16}},
        {"Add2", {1, 728, 16, 16}},
        {"block13_sepconv21", {1, 1024, 16, 16}},
        {"Add1", {1, 1024, 8, 8}},
        {"block14_sepconv11", {1, 1536, 8, 8}},
        {"Relu", {1, 2048, 8, 8}},
        {"xception_block14_sepconv2_act_Relu_0_pooling", {1, 2048, 1, 1}},
        {"xception_block14_sepconv2_act_Relu_0_transpose", {1, 1, 1, 2048}},
        {"xception_block14_sepconv2_act_Relu_0_reshape", {1, 2048}},
        {"dense", {1, 3}},
        {"Add", {1, 3}},
        {"Softmax", {1, 3}},
    };
    for (const auto& [name, s] : expected) EXPECT_EQ(out(name).shape(), s) << name;
    // The middle flow keeps its shape throughout.
    for (size_t step = 43; step <= 146; ++step)
        EXPECT_EQ(run->output(step - 1).shape(), (shape{1, 728, 16, 16})) << networkNodes()[step - 1].name;
}

void checkActivations(const networkRun* run) {
    const auto out = [run](const std::string& name) { return outputOf(*run, name); };
    for (size_t i = 0; i < run->completed(); ++i) {
        const tensor<float>& t = run->output(i);
        ASSERT_GT(t.length(), 0u) << networkNodes()[i].name;
        size_t bad = 0;
        for (size_t k = 0; k < t.length(); ++k) bad += !std::isfinite(t.data()[k]);
        EXPECT_EQ(bad, 0u) << networkNodes()[i].name;
    }
    for (const networkNode& n : networkNodes()) {
        if (n.kind != operatorKind::Add) continue;
        const double r = rms(out(n.name));
        std::printf("root-mean-square of %-5s %.4f\n", n.name.c_str(), r);
        EXPECT_GE(r, 0.1) << n.name;
        EXPECT_LE(r, 10.0) << n.name;
    }
}

void checkProbabilities(const networkRun* run, const parameterSet* parameters) {
    const tensor<float> p = run->result();
    ASSERT_EQ(p.length(), 3u);
    double sum = 0, largest = 0;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GT(p.data()[i], 0.0f);
        sum += p.data()[i];
        largest = std::max(largest, double(p.data()[i]));
    }
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_LT(largest, 0.98);

    // The negative of the sample picture is another input of the same range.
    tensor<float> sample = sampleInput(), negative({1, 256, 256, 3}, "", vetra::INIT_NONE);
    for (size_t i = 0; i < sample.length(); ++i) negative.data()[i] = -sample.data()[i];
    const fusionPlan plan(networkNodes(), *parameters);
    networkRun other(plan, negative);
    other.execute();
    const tensor<float> q = other.result();
    double change = 0;
    for (size_t i = 0; i < 3; ++i) change = std::max(change, double(std::fabs(p.data()[i] - q.data()[i])));
    std::printf("sample %g %g %g, negative %g %g %g\n", p.data()[0], p.data()[1], p.data()[2], q.data()[0], q.data()[1],
                q.data()[2]);
    EXPECT_GT(change, 0.01);
}

}  // namespace

// One run of the sample, checked in every respect, and one of another input.
TEST(NetworkRun, SampleRunIsSoundAndTheOutputDependsOnTheInput) {
    parameterSet parameters = embeddedParameters();
    stepLog log;
    const fusionPlan plan(networkNodes(), parameters);
    networkRun run(plan, sampleInput());
    run.execute(&log);
    ASSERT_EQ(run.completed(), 172u);
    checkOrder(&run, &log);
    checkShapes(&run);
    checkActivations(&run);
    checkProbabilities(&run, &parameters);
}
