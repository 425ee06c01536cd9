// The classifier's memory plan: no output is released before its last reader
// has run, on the plan itself and in runs that follow it under every distinct
// kernel table in both arithmetics and on 1 to 16 threads, where after each
// node every output not yet released must still hold the bits a run that
// stores every output gave it; the plan's arena is filled exactly and
// blocks are really handed on.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_parameters.h"
#include "kernel_configs.h"
#include "memory_plan.h"
#include "network_graph.h"
#include "network_run.h"
#include "run_storage.h"

using namespace brelo;
namespace kernels = vetra::kernels;

namespace {

vetra::tensor<float> sampleInput() {
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    EXPECT_TRUE(input.read(BRELO_SAMPLE));
    return input;
}

bool sameBits(const vetra::tensor<float>& a, const vetra::tensor<float>& b) {
    return a.shape() == b.shape() && std::memcmp(a.data(), b.data(), a.length() * sizeof(float)) == 0;
}

// After each node of the planned run: its output, and every output the plan
// still keeps, as the stored run has them.
class keptOutputsCheck : public nodeObserver {
public:
    keptOutputsCheck(const networkRun& stored, const memoryPlan& plan, const std::string& what)
        : _stored(stored), _plan(plan), _what(what) {}

    void afterNode(size_t step, const networkNode&, const networkRun& run) override {
        for (size_t k = 0; k <= step; ++k) {
            if (_plan.lastReader(k) < step) continue;
            const vetra::tensor<float>& got = run.output(k);
            // Only a result the Conv's compute left out, which nothing reads.
            if (got.data() == nullptr && run.computedBehindConv(k)) continue;
            EXPECT_TRUE(sameBits(got, _stored.output(k)))
                << networkNodes()[k].name << " after " << networkNodes()[step].name << " " << _what;
            if (!(got.memFlags() & vetra::MEM_VIEW) && got.data() != nullptr && k == step)
                _blocks.push_back(reinterpret_cast<const char*>(got.data()));
        }
    }
    // Outputs written into a block an earlier output had.
    size_t reusedBlocks() const {
        size_t reused = 0;
        for (size_t i = 0; i < _blocks.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (_blocks[j] == _blocks[i]) {
                    ++reused;
                    break;
                }
        return reused;
    }

private:
    const networkRun& _stored;
    const memoryPlan& _plan;
    const std::string _what;
    std::vector<const char*> _blocks;
};

class MemoryPlanTest : public ::testing::Test {
protected:
    parameterSet parameters = embeddedParameters();
    fusionPlan fusion{networkNodes(), parameters};
    memoryPlan plan{fusion};
    vetra::tensor<float> input = sampleInput();

    // A run that stores every output, and one on the plan checked against it
    // node by node; the planned arena's fullest.
    size_t checkPlannedRun(const vetra::runContext& context, const std::string& what) {
        networkRun stored(fusion, input, context);
        stored.execute();
        EXPECT_EQ(stored.completed(), networkNodes().size()) << what;
        runStorage storage(plannedRunStorageBytes, parameterReads(networkNodes(), parameters), true);
        const vetra::storageArena* arena = storage.arena();
        EXPECT_NE(arena, nullptr);
        if (arena == nullptr) return 0;
        keptOutputsCheck check(stored, plan, what);
        {
            networkRun planned(fusion, input, context, &storage);
            planned.followMemoryPlan(plan);
            planned.execute(&check);
            EXPECT_EQ(planned.completed(), networkNodes().size()) << what;
            EXPECT_TRUE(sameBits(planned.result(), stored.result())) << what;
        }
        EXPECT_EQ(arena->refused(), 0u) << what;
        EXPECT_GT(check.reusedBlocks(), 100u) << what;
        return arena->used();
    }
};

}  // namespace

TEST_F(MemoryPlanTest, NoOutputIsReleasedBeforeItsLastReaderNorAViewsBase) {
    const std::vector<networkNode>& nodes = networkNodes();
    std::map<std::string, size_t> producer;
    // An output's storage is read by its readers and by the readers of any
    // view of it (a Reshape's output).
    std::vector<size_t> base(nodes.size());
    size_t released = 0;
    for (size_t step = 0; step < nodes.size(); ++step) {
        base[step] = step;
        for (const std::string& name : nodes[step].inputs) {
            const auto found = producer.find(name);
            if (found == producer.end()) continue;
            for (size_t p = found->second;; p = base[p]) {
                EXPECT_TRUE(plan.lastReader(p) == memoryPlan::kept || plan.lastReader(p) >= step)
                    << nodes[p].name << " is released before " << nodes[step].name << " reads it";
                if (base[p] == p) break;
            }
        }
        if (nodes[step].kind == operatorKind::Reshape) base[step] = producer.at(nodes[step].inputs[0]);
        producer[nodes[step].name] = step;
        released += plan.releasedAfter(step).size();
        for (size_t done : plan.releasedAfter(step)) EXPECT_EQ(plan.lastReader(done), step);
    }
    EXPECT_EQ(plan.lastReader(nodes.size() - 1), memoryPlan::kept) << "the result";
    EXPECT_EQ(released, nodes.size() - 1) << "every output but the result is released once";
}

TEST_F(MemoryPlanTest, RunsOnThePlanKeepEveryReadOutputUnderEveryKernelTable) {
    size_t fullest = 0;
    for (const kernels::kernelConfig& config : testing_support::distinctConfigs()) {
        const vetra::runContext use(config);
        const size_t used = checkPlannedRun(use, std::string("under ") + testing_support::describe(config));
        EXPECT_LE(used, plannedRunStorageBytes) << testing_support::describe(config);
        if (used > fullest) fullest = used;
    }
    EXPECT_EQ(fullest, plannedRunStorageBytes) << "the plan's runs take at most " << fullest << " bytes";
}

TEST_F(MemoryPlanTest, RunsOnThePlanKeepEveryReadOutputOnAnyThreadCount) {
    for (int threads : {1, 2, 3, 5, 8, 16}) {
        const vetra::runContext use(vetra::kernels::processorKernels(), threads);
        EXPECT_LE(checkPlannedRun(use, "on " + std::to_string(threads) + " threads"), plannedRunStorageBytes);
    }
}
