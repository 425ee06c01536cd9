// The chains planned behind each Conv: a node joins only while it reads the
// node before and its operator would take the rest as it stands, on small
// node lists that each break one of those conditions; which results only
// the next follower reads; on the network, every
// normalisation of a Conv's output is planned behind it; runs on one plan
// each take their own chain's results; a run hands a Conv its chain only up
// to an operand that failed, and sends its lines to its context's sink.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_parameters.h"
#include "fusion_plan.h"
#include "network_graph.h"
#include "network_run.h"
#include "operators/detail/run_context.h"

using namespace brelo;
using vetra::tensor;
namespace kernels = vetra::kernels;

namespace {

// The epsilon flag matters for a BatchNormalization only; passing false leaves the attribute off,
// which one row below uses to have the node refused.
networkNode node(const std::string& name, operatorKind kind, std::vector<std::string> inputs, bool epsilon = true) {
    networkNode n{name, kind, inputs, {}};
    if (kind == operatorKind::BatchNormalization && epsilon) {
        nodeAttribute a;
        a.name = "epsilon";
        a.id = vetra::epsilon;
        a.type = nodeAttribute::real;
        a.realValue = 0.001f;
        n.attributes.push_back(a);
    }
    return n;
}

// Four output channels; "short" fits three. "early" is a node's output
// made before the Conv.
parameterSet smallParameters() {
    // W is {outputs, inputs, height, width}: four filters over three channels, each 1x1. The
    // normalisation's four arrays therefore need four elements, and "short" has one too few.
    parameterSet p;
    p.add(tensor<float>({4, 3, 1, 1}, "W", vetra::INIT_ONE));
    for (const char* name : {"s", "b", "m", "v"}) p.add(tensor<float>({4}, name, vetra::INIT_ONE));
    p.add(tensor<float>({3}, "short", vetra::INIT_ONE));
    return p;
}

const operatorKind BN = operatorKind::BatchNormalization, RELU = operatorKind::Relu, ADD = operatorKind::Add,
                   CONV = operatorKind::Conv;

}  // namespace

// Each row becomes a list with "early" at step 0, the Conv "c" at step 1 and the row's own nodes
// from step 2 on. The row's chain gives the followers expected, in order; an empty one means that
// no chain may be planned at all.
TEST(FusionPlan, AFollowerJoinsWhileItReadsTheNodeBeforeAndItsOperatorWouldTakeTheRest) {
    struct expected {
        size_t step;
        kernels::passKind pass;
    };
    struct row {
        const char* what;
        std::vector<networkNode> after;  // the nodes after the Conv at step 1
        std::vector<expected> chain;
        // Rows that leave this out use a real parameter. The last row names "early" instead, a
        // node's output whose values are not known when the plan is made.
        std::string conv = "W";  // the Conv's weights
    };
    // Shared by most rows: the normalisation reads the Conv and the Relu reads the normalisation,
    // so a row can break one link and leave the others intact.
    const networkNode bn = node("n", BN, {"c", "s", "b", "m", "v"}), relu = node("r", RELU, {"n"});
    const std::vector<expected> bnRelu = {{2, kernels::PASS_BATCHNORM}, {3, kernels::PASS_RELU}};
    const std::vector<expected> whole = {{2, kernels::PASS_BATCHNORM},
                                         {3, kernels::PASS_RELU},
                                         {4, kernels::PASS_ADD},
                                         {5, kernels::PASS_RELU}};
    // A node that cannot join ends the chain but keeps what came before it: a bad Add still leaves
    // the normalisation and Relu. When the first node behind the Conv is refused nothing is left,
    // as the Relu after it reads "n" and not the Conv. An Add's other operand has to exist before
    // the Conv runs, which rules out "c", "r" itself and the later "r2".
    const row rows[] = {
        {"the whole chain, the Add's other operand first",
         {bn, relu, node("a", ADD, {"early", "r"}), node("r2", RELU, {"a"})},
         whole},
        {"the other operand second", {bn, relu, node("a", ADD, {"r", "early"}), node("r2", RELU, {"a"})}, whole},
        {"a parameter the operator refuses", {node("n", BN, {"c", "short", "b", "m", "v"}), relu}, {}},
        {"a parameter that is not one", {node("n", BN, {"c", "s", "b", "m", "early"}), relu}, {}},
        {"no epsilon on the node", {node("n", BN, {"c", "s", "b", "m", "v"}, false), relu}, {}},
        {"an Add of the chain and the Conv's output", {bn, relu, node("a", ADD, {"r", "c"})}, bnRelu},
        {"an Add of the chain and itself", {bn, relu, node("a", ADD, {"r", "r"})}, bnRelu},
        {"an Add of the chain and the node after",
         {bn, relu, node("a", ADD, {"r", "r2"}), node("r2", RELU, {"a"})},
         bnRelu},
        {"a Relu of the Conv, not of the node before", {bn, node("r", RELU, {"c"})}, {{2, kernels::PASS_BATCHNORM}}},
        {"a Relu straight after the Conv", {node("r", RELU, {"c"}), bn}, {{2, kernels::PASS_RELU}}},
        {"weights that are not a parameter", {bn, relu}, {}, "early"},
    };
    const parameterSet parameters = smallParameters();
    for (const row& r : rows) {
        std::vector<networkNode> nodes = {node("early", RELU, {"input"}), node("c", CONV, {"early", r.conv})};
        nodes.insert(nodes.end(), r.after.begin(), r.after.end());
        const fusionPlan plan(nodes, parameters);
        const fusedChain* chain = plan.chainBehind(1);
        // The number of chains is checked as well as the lookup, so a Conv without followers must
        // not leave an empty chain in the list.
        ASSERT_EQ(plan.chains().size(), r.chain.empty() ? 0u : 1u) << r.what;
        if (r.chain.empty()) {
            EXPECT_EQ(chain, nullptr) << r.what;
            continue;
        }
        ASSERT_NE(chain, nullptr) << r.what;
        EXPECT_EQ(chain->conv, 1u) << r.what;
        // The first dimension of W.
        EXPECT_EQ(chain->channels, 4u) << r.what;
        ASSERT_EQ(chain->followers.size(), r.chain.size()) << r.what;
        for (size_t k = 0; k < r.chain.size(); ++k) {
            const plannedFollower& f = chain->followers[k];
            EXPECT_EQ(f.step, r.chain[k].step) << r.what << ", follower " << k;
            EXPECT_EQ(f.pass, r.chain[k].pass) << r.what << ", follower " << k;
            // Pointers are compared because the arrays all hold ones: by value, a scale swapped
            // with a variance would go unnoticed. They also show that the plan refers to the
            // parameters' own storage.
            if (f.pass == kernels::PASS_BATCHNORM) {
                EXPECT_EQ(f.norm.scale, parameters.floatTensor("s").data()) << r.what;
                EXPECT_EQ(f.norm.var, parameters.floatTensor("v").data()) << r.what;
                EXPECT_EQ(f.norm.epsilon, 0.001f) << r.what;
            }
            if (f.pass == kernels::PASS_ADD) {
                EXPECT_EQ(f.other, "early") << r.what;
                // True when the chain's value is the Add's second input: {"early", "r"} gives
                // true, {"r", "early"} gives false. Steps index the node list directly, so f.step
                // finds the Add itself.
                EXPECT_EQ(f.otherFirst, nodes[f.step].inputs[1] == "r") << r.what;
            }
        }
    }
}

// The Convs stand at steps 0, 2 and 4. The first two each have a Relu behind them; the last has
// nothing after it and so no chain. Asking at step 1, a Relu, also gives null.
TEST(FusionPlan, EachConvHasAChainOfItsOwn) {
    const std::vector<networkNode> nodes = {node("c", CONV, {"input", "W"}), node("r", RELU, {"c"}),
                                            node("c2", CONV, {"r", "W"}), node("r2", RELU, {"c2"}),
                                            node("c3", CONV, {"r2", "W"})};
    const fusionPlan plan(nodes, smallParameters());
    ASSERT_EQ(plan.chains().size(), 2u);
    ASSERT_NE(plan.chainBehind(0), nullptr);
    ASSERT_NE(plan.chainBehind(2), nullptr);
    EXPECT_EQ(plan.chainBehind(4), nullptr);
    EXPECT_EQ(plan.chainBehind(1), nullptr);
    ASSERT_EQ(plan.chainBehind(2)->followers.size(), 1u);
    // The follower's step counts from the start of the whole list, not from its Conv.
    EXPECT_EQ(plan.chainBehind(2)->followers[0].step, 3u);
}

TEST(FusionPlan, EveryNormalisationOfAConvsOutputIsPlannedBehindIt) {
    const parameterSet parameters = embeddedParameters();
    const std::vector<networkNode>& nodes = networkNodes();
    const fusionPlan plan(nodes, parameters);
    size_t normalisations = 0;
    // Starts at 1 because each round looks back at the node before.
    for (size_t step = 1; step < nodes.size(); ++step) {
        // Being next in the list is not enough: the normalisation must also read that Conv's
        // output as its first input.
        if (nodes[step].kind != BN || nodes[step - 1].kind != CONV || nodes[step].inputs[0] != nodes[step - 1].name)
            continue;
        ++normalisations;
        const fusedChain* chain = plan.chainBehind(step - 1);
        ASSERT_NE(chain, nullptr) << nodes[step].name;
        // The normalisation has to be the first follower, since it works on the Conv's output
        // before anything else has changed it.
        EXPECT_EQ(chain->followers.front().step, step) << nodes[step].name;
    }
    EXPECT_EQ(normalisations, 32u);  // the other 8 are not right after their Conv
    // A chain must end before the next Conv, which needs a complete input and heads a chain of its
    // own.
    for (const fusedChain& chain : plan.chains())
        for (const plannedFollower& f : chain.followers) EXPECT_NE(nodes[f.step].kind, CONV) << nodes[f.step].name;
}

TEST(FusionPlan, AResultIsUnreadWhenOnlyTheNextFollowerReadsItAndAChainTakesAtMostFour) {
    // r1 is read by r2 alone; r2 also by the Add after the chain; r3 and r4
    // each by the next; r5, the chain's last, by whatever follows.
    const std::vector<networkNode> nodes = {
        node("c", CONV, {"input", "W"}), node("r1", RELU, {"c"}),  node("r2", RELU, {"r1"}),
        node("r3", RELU, {"r2"}),        node("r4", RELU, {"r3"}), node("r5", RELU, {"r4"}),
        node("a", ADD, {"r5", "r2"}),
    };
    const fusionPlan plan(nodes, smallParameters());
    ASSERT_NE(plan.chainBehind(0), nullptr);
    const std::vector<plannedFollower>& f = plan.chainBehind(0)->followers;
    ASSERT_EQ(f.size(), size_t(kernels::maxFollowingPasses));
    EXPECT_TRUE(f[0].unread);
    EXPECT_FALSE(f[1].unread);
    EXPECT_TRUE(f[2].unread);
    EXPECT_FALSE(f[3].unread);
}

TEST(FusionPlan, RunsOnOnePlanEachTakeTheirOwnChainsResults) {
    // The plan is made once; two runs of it side by side, on different inputs,
    // each hand their followers' results to their own steps, as a run of the
    // plain loops computes them.
    const std::vector<networkNode> nodes = {node("c", CONV, {networkInputName, "W"}), node("r", RELU, {"c"}),
                                            node("r2", RELU, {"r"})};
    const parameterSet parameters = smallParameters();
    const fusionPlan plan(nodes, parameters);
    ASSERT_NE(plan.chainBehind(0), nullptr);
    const kernels::kernelConfig& best = kernels::processorKernels();
    const vetra::runContext plain(kernels::kernelTable(best.isa, best.family, best.arith, false));
    tensor<float> ones({1, 3, 2, 2}, "input", vetra::INIT_ONE),
        negative({1, 3, 2, 2}, "input", vetra::INIT_VALUE, -2.0f);
    negative.data()[5] = 3.0f;
    networkRun a(plan, ones), b(plan, negative), expectA(plan, ones, plain), expectB(plan, negative, plain);
    a.execute(), b.execute(), expectA.execute(), expectB.execute();
    for (const auto& pair : {std::make_pair(&a, &expectA), std::make_pair(&b, &expectB)}) {
        ASSERT_EQ(pair.first->completed(), 3u);
        for (size_t step = 1; step < 3; ++step) {
            EXPECT_EQ(pair.first->computedBehindConv(step), best.passes.run != nullptr) << step;
            EXPECT_FALSE(pair.second->computedBehindConv(step)) << step;
            const tensor<float>& got = pair.first->output(step);
            const tensor<float>& want = pair.second->output(step);
            ASSERT_EQ(got.shape(), want.shape()) << step;
            EXPECT_TRUE(std::equal(got.data(), got.data() + got.length(), want.data())) << step;
        }
    }
    EXPECT_NE(a.output(2).data()[0], b.output(2).data()[0]);
}

TEST(FusionPlan, ARunHandsOverTheChainUpToAnOperandThatFailed) {
    // "early" reads a name nothing makes, and so has no storage.
    const std::vector<networkNode> nodes = {node("early", RELU, {"absent"}), node("c", CONV, {networkInputName, "W"}),
                                            node("r", RELU, {"c"}), node("a", ADD, {"r", "early"})};
    const parameterSet parameters = smallParameters();
    // Planned: the Relu and the Add, whose operand comes before the Conv.
    const fusionPlan plan(nodes, parameters);
    const fusedChain* chain = plan.chainBehind(1);
    ASSERT_TRUE(chain != nullptr && chain->followers.size() == 2);
    networkRun run(plan, tensor<float>({1, 3, 2, 2}, "input", vetra::INIT_ONE));
    testing::internal::CaptureStderr();
    run.execute();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(run.completed(), 4u);
    EXPECT_EQ(run.computedBehindConv(2), vetra::defaultRunContext().kernels().passes.run != nullptr);
    EXPECT_FALSE(run.computedBehindConv(3));
}

TEST(FusionPlan, ARunReportsToItsContextsSinkAndNowhereElse) {
    // Weights of one rank: the Conv refuses them with a line.
    const std::vector<networkNode> nodes = {node("c", CONV, {networkInputName, "short"}), node("r", RELU, {"c"})};
    const parameterSet parameters = smallParameters();
    const fusionPlan plan(nodes, parameters);
    vetra::firstErrorSink sink;
    const vetra::runContext context(kernels::processorKernels(), 1, sink);
    networkRun run(plan, tensor<float>({1, 3, 2, 2}, "input", vetra::INIT_ONE), context);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.execute();
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(sink.hasError());
    EXPECT_EQ(run.completed(), 2u);
}
