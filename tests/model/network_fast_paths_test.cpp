// Every fast kernel against the plain loops on the real network: all 172
// node outputs of the sample run, bit for bit, under every distinct kernel
// configuration the processor can run. Each run stores its outputs as brelo
// does, in an arena whose pages a helper thread makes resident beside the
// computation.
#include <cstdio>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "embeddedParameters.h"
#include "networkGraph.h"
#include "networkRun.h"
#include "runStorage.h"
#include "../kernelConfigs.h"

using namespace brelo;
namespace kernels = vetra::kernels;

namespace {

struct fullRun {
    parameterSet parameters = embeddedParameters();
    runStorage storage{runStorageBytes, parameterReads(networkNodes(), parameters)};
    std::unique_ptr<networkRun> run;
};

std::unique_ptr<fullRun> runSample(const vetra::tensor<float>& input) {
    std::unique_ptr<fullRun> r(new fullRun);
    r->run.reset(new networkRun(networkNodes(), r->parameters, input, &r->storage));
    r->run->execute();
    // Every output in the arena, none on the heap.
    const vetra::storageArena* arena = r->storage.arena();
    EXPECT_TRUE(arena != nullptr && arena->refused() == 0);
    return r;
}

}  // namespace

TEST(NetworkFastPaths, EveryNodeOutputMatchesThePlainLoops) {
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    ASSERT_TRUE(input.read(BRELO_SAMPLE));

    kernels::setFastPaths(false);
    std::unique_ptr<fullRun> reference = runSample(input);
    kernels::setFastPaths(true);
    ASSERT_EQ(reference->run->completed(), 172u);
    for (size_t step = 0; step < 172; ++step) EXPECT_FALSE(reference->run->computedBehindConv(step)) << step;

    testing_support::configRestorer restore;
    for (const kernels::kernelConfig& config : testing_support::distinctConfigs()) {
        kernels::activeConfigSlot() = config;
        std::unique_ptr<fullRun> fast = runSample(input);
        ASSERT_EQ(fast->run->completed(), 172u);
        // The chains behind Convs are fused: a normalisation and its Relu,
        // and the middle flow's normalisation, Add and next Relu.
        size_t behind = 0;
        for (size_t step = 0; step < 172; ++step) {
            const std::string& name = networkNodes()[step].name;
            behind += fast->run->computedBehindConv(step);
            const bool chained = name == "block1_conv1_bn" || name == "Relu34" || name == "block5_sepconv3_bn" ||
                                 name == "Add9" || name == "Relu27";
            EXPECT_TRUE(!chained || fast->run->computedBehindConv(step)) << name << " under "
                                                                          << testing_support::describe(config);
        }
        std::printf("%zu nodes computed behind their Convs under %s\n", behind, testing_support::describe(config));
        for (size_t step = 0; step < 172; ++step) {
            const vetra::tensor<float>& a = reference->run->output(step);
            const vetra::tensor<float>& b = fast->run->output(step);
            ASSERT_EQ(a.shape(), b.shape()) << networkNodes()[step].name;
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.length() * sizeof(float)), 0)
                << "node " << step + 1 << " " << networkNodes()[step].name << " under "
                << testing_support::describe(config);
        }
    }
}
