// The storage of a run: its arena holds every node output a real run stores
// and is filled exactly, the helper runs only with a second processor, and the
// parameter reads name every array once.
#include <sched.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/detail/available_cpus.h"
#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "parameter_manifest.h"
#include "run_storage.h"

using namespace brelo;

TEST(RunStorage, ARunFillsTheArenaExactly) {
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    ASSERT_TRUE(input.read(BRELO_SAMPLE));
    parameterSet parameters = embeddedParameters();
    const struct {
        bool leaveOutUnread;
        size_t bytes;
        const char* name;
    } runs[] = {{false, runStorageBytes, "runStorageBytes"}, {true, leanRunStorageBytes, "leanRunStorageBytes"}};
    for (const auto& r : runs) {
        runStorage storage(r.bytes, parameterReads(networkNodes(), parameters));
        const vetra::storageArena* arena = storage.arena();
        ASSERT_NE(arena, nullptr);
        const fusionPlan plan(networkNodes(), parameters);
        networkRun run(plan, input, vetra::defaultRunContext(), &storage);
        if (r.leaveOutUnread) run.leaveOutUnreadResults();
        run.execute();
        ASSERT_EQ(run.completed(), networkNodes().size());

        EXPECT_EQ(arena->refused(), 0u) << r.name;
        EXPECT_EQ(arena->used(), r.bytes)
            << "the run's blocks take " << arena->used() << " bytes: " << r.name << " must say so";
        // Outputs with storage of their own lie in the arena in run order.
        const char* previous = nullptr;
        for (size_t step = 0; step < run.completed(); ++step) {
            const vetra::tensor<float>& out = run.output(step);
            if (out.data() == nullptr || (out.memFlags() & vetra::MEM_VIEW)) continue;
            const char* data = reinterpret_cast<const char*>(out.data());
            ASSERT_GE(data, arena->begin()) << networkNodes()[step].name;
            ASSERT_LE(data + out.length() * sizeof(float), arena->begin() + arena->capacity())
                << networkNodes()[step].name;
            ASSERT_GT(data, previous) << networkNodes()[step].name;
            previous = data;
        }
    }
}

TEST(RunStorage, HelperOnlyWithASecondProcessor) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    const bool helped = vetra::availableCpus() >= 2 && vetra::pagePopulationSupported();
    EXPECT_EQ(runStorage(1 << 20).populating(), helped);

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const bool helpedOnOne = runStorage(1 << 20).populating();
    ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
    EXPECT_FALSE(helpedOnOne);
}

TEST(RunStorage, ParameterReadsNameEveryArrayOnce) {
    parameterSet parameters = embeddedParameters();
    const std::vector<vetra::pageRange> reads = parameterReads(networkNodes(), parameters);
    std::set<const char*> starts;
    size_t bytes = 0;
    for (const vetra::pageRange& r : reads) {
        EXPECT_TRUE(starts.insert(r.begin).second);
        EXPECT_EQ(r.use, vetra::pageUse::read);
        bytes += r.bytes;
    }
    size_t manifestBytes = 0;
    for (const parameterInfo& p : parameterManifest()) manifestBytes += p.bytes();
    EXPECT_EQ(reads.size(), parameterManifest().size());
    EXPECT_EQ(bytes, manifestBytes);
}
