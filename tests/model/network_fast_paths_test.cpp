// Every fast kernel against the plain loops on the real network: all 172
// node outputs of the sample run, bit for bit, under every distinct kernel
// configuration the processor can run, in both arithmetics (the fused
// kernels against the plain loops with std::fma); then runs split across
// several threads against the run on one, so that threaded runs match the
// plain loops too. Each run stores its outputs as brelo does, in an arena whose
// pages a helper thread makes resident beside the computation. Operators
// split whole planes or ranges whatever the kernel, so the thread test takes
// the configuration in use; alone it is quick enough for ThreadSanitizer,
// under which the plain loops would take many minutes.
#include <cstdio>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "run_storage.h"
#include "kernel_configs.h"
#include "core/detail/thread_pool.h"

using namespace brelo;
namespace kernels = vetra::kernels;

namespace {

// Room for every output, with some to spare.
const size_t everyOutputBytes = 2 * runStorageBytes;

struct fullRun {
    parameterSet parameters = embeddedParameters();
    fusionPlan plan{networkNodes(), parameters};
    runStorage storage{everyOutputBytes, parameterReads(networkNodes(), parameters)};
    std::unique_ptr<networkRun> run;
};

// The processor's best kernels in arith, or with fast false its plain loops.
kernels::kernelConfig bestTable(kernels::arithmetic arith, bool fast = true) {
    const kernels::kernelConfig& best = kernels::processorKernels();
    return kernels::kernelTable(best.isa, best.family, arith, fast);
}

// Every output stored, unless the unread ones are to be left out.
std::unique_ptr<fullRun> runSample(const vetra::tensor<float>& input, const vetra::runContext& context,
                                   bool leaveOutUnread = false) {
    std::unique_ptr<fullRun> r(new fullRun);
    r->run.reset(new networkRun(r->plan, input, context, &r->storage));
    if (leaveOutUnread) r->run->leaveOutUnreadResults();
    r->run->execute();
    // Every output in the arena, none on the heap.
    const vetra::storageArena* arena = r->storage.arena();
    EXPECT_TRUE(arena != nullptr && arena->refused() == 0);
    return r;
}

void expectSameOutputs(const fullRun& expected, const fullRun& got, const std::string& what) {
    ASSERT_EQ(got.run->completed(), 172u) << what;
    for (size_t step = 0; step < 172; ++step) {
        const vetra::tensor<float>& a = expected.run->output(step);
        const vetra::tensor<float>& b = got.run->output(step);
        ASSERT_EQ(a.shape(), b.shape()) << networkNodes()[step].name;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.length() * sizeof(float)), 0)
            << "node " << step + 1 << " " << networkNodes()[step].name << " " << what;
    }
}

vetra::tensor<float> sampleInput() {
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    EXPECT_TRUE(input.read(BRELO_SAMPLE));
    return input;
}

}  // namespace

TEST(NetworkFastPaths, EveryNodeOutputMatchesThePlainLoops) {
    const vetra::tensor<float> input = sampleInput();
    std::unique_ptr<fullRun> reference[2];  // by arithmetic
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED}) {
        const vetra::runContext plain(bestTable(arith, false));
        reference[arith] = runSample(input, plain);
        ASSERT_EQ(reference[arith]->run->completed(), 172u);
        for (size_t step = 0; step < 172; ++step) EXPECT_FALSE(reference[arith]->run->computedBehindConv(step)) << step;
    }
    // The two arithmetics part at the first product-sum: a test that runs
    // one of them twice would pass on equal outputs.
    EXPECT_NE(std::memcmp(reference[0]->run->output(1).data(), reference[1]->run->output(1).data(),
                          reference[0]->run->output(1).length() * sizeof(float)),
              0);

    for (const kernels::kernelConfig& config : testing_support::distinctConfigs()) {
        const vetra::runContext use(config);
        std::unique_ptr<fullRun> fast = runSample(input, use);
        ASSERT_EQ(fast->run->completed(), 172u);
        // The chains behind Convs are fused: a normalisation and its Relu,
        // and the middle flow's normalisation, Add and next Relu.
        size_t behind = 0;
        for (size_t step = 0; step < 172; ++step) {
            const std::string& name = networkNodes()[step].name;
            behind += fast->run->computedBehindConv(step);
            const bool chained = name == "block1_conv1_bn" || name == "Relu34" || name == "block5_sepconv3_bn" ||
                                 name == "Add9" || name == "Relu27";
            EXPECT_TRUE(!chained || fast->run->computedBehindConv(step))
                << name << " under " << testing_support::describe(config);
        }
        std::printf("%zu nodes computed behind their Convs under %s\n", behind, testing_support::describe(config));
        expectSameOutputs(*reference[config.arith], *fast, std::string("under ") + testing_support::describe(config));
    }
}

TEST(NetworkFastPaths, ARunLeavesOutOnlyTheNormalisationsThatNoNodeButTheirReluOrAddReads) {
    // Behind each of the 32 Convs with a chain, the normalisation is read
    // by the next node of the chain alone; every other output, the result
    // and every shape are those of a run that stores them all.
    const vetra::tensor<float> input = sampleInput();
    const vetra::runContext& use = vetra::defaultRunContext();
    std::unique_ptr<fullRun> every = runSample(input, use), own = runSample(input, use, true);
    ASSERT_EQ(own->run->completed(), 172u);
    size_t left = 0;
    for (size_t step = 0; step < 172; ++step) {
        const networkNode& node = networkNodes()[step];
        const vetra::tensor<float>& a = every->run->output(step);
        const vetra::tensor<float>& b = own->run->output(step);
        EXPECT_EQ(own->run->outputShape(step), a.shape()) << node.name;
        if (b.data() == nullptr) {
            ++left;
            EXPECT_TRUE(node.kind == operatorKind::BatchNormalization && own->run->computedBehindConv(step))
                << node.name;
            for (size_t k = step + 2; k < 172; ++k)
                for (const std::string& name : networkNodes()[k].inputs) EXPECT_NE(name, node.name) << k;
            continue;
        }
        ASSERT_EQ(a.shape(), b.shape()) << node.name;
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.length() * sizeof(float)), 0) << node.name;
    }
    EXPECT_EQ(left, use.kernels().passes.run ? 32u : 0u);
}

TEST(NetworkThreads, EveryNodeOutputIsTheSameOnAnyThreadCount) {
    const vetra::tensor<float> input = sampleInput();
    const int threadCounts[] = {1, 2, 3, 7, 11, 16};  // the first is the baseline
    for (kernels::arithmetic arith : {kernels::ARITH_EXACT, kernels::ARITH_FUSED}) {
        const kernels::kernelConfig table = bestTable(arith);
        const vetra::runContext one(table, threadCounts[0]);
        std::unique_ptr<fullRun> baseline = runSample(input, one);
        for (int threads : threadCounts) {
            if (threads == threadCounts[0]) continue;
            const vetra::runContext split(table, threads);
            std::unique_ptr<fullRun> fast = runSample(input, split);
            expectSameOutputs(*baseline, *fast,
                              "on " + std::to_string(threads) + " threads under " + testing_support::describe(table));
        }
    }
}
