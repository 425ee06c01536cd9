// The classifier against a fresh run of the network: the same bits on every
// call, nothing stale from the call before (a different input in between),
// a refused input, an input the arithmetic overflows or an out-of-memory
// call leaving the next call right and the caller's streams untouched,
// classifiers on two threads at once, and classifiers of different
// arithmetic, level and thread count side by side, each with its own bits.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "brelo/classifier.h"
#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "operators/detail/run_context.h"

using namespace brelo;

namespace {

std::vector<float> sampleValues() {
    vetra::tensor<float> input(networkInputShape(), "", vetra::INIT_NONE);
    EXPECT_TRUE(input.read(BRELO_SAMPLE)) << BRELO_SAMPLE;
    return std::vector<float>(input.data(), input.data() + input.length());
}

// Another image: the sample back to front.
std::vector<float> reversed(std::vector<float> values) {
    std::reverse(values.begin(), values.end());
    return values;
}

// The oracle: one run of the node list on heap storage, as the tests of the
// run make it, on the given context.
std::array<float, 3> freshRun(std::vector<float> values,
                              const vetra::runContext& context = vetra::defaultRunContext()) {
    parameterSet parameters = embeddedParameters();
    vetra::tensor<float> input(values.data(), networkInputShape(), "");
    const fusionPlan plan(networkNodes(), parameters);
    networkRun run(plan, input, context);
    run.execute();
    std::array<float, 3> p{};
    EXPECT_EQ(run.result().length(), 3u);
    for (size_t i = 0; i < 3 && i < run.result().length(); ++i) p[i] = run.result().data()[i];
    return p;
}

::testing::AssertionResult sameBits(const classification& got, const std::array<float, 3>& expected) {
    if (!got.ok()) return ::testing::AssertionFailure() << "failed: " << got.error;
    if (std::memcmp(got.probabilities.data(), expected.data(), sizeof expected) != 0)
        return ::testing::AssertionFailure()
               << got.probabilities[0] << " " << got.probabilities[1] << " " << got.probabilities[2] << " instead of "
               << expected[0] << " " << expected[1] << " " << expected[2];
    return ::testing::AssertionSuccess();
}

long threadPageFaults() {
    rusage use;
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
}

class ClassifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sample = new std::vector<float>(sampleValues());
        other = new std::vector<float>(reversed(*sample));
        sampleResult = freshRun(*sample);
        otherResult = freshRun(*other);
    }
    static void TearDownTestSuite() {
        delete sample;
        delete other;
    }
    static std::vector<float>* sample;
    static std::vector<float>* other;
    static std::array<float, 3> sampleResult, otherResult;
};
std::vector<float>* ClassifierTest::sample = nullptr;
std::vector<float>* ClassifierTest::other = nullptr;
std::array<float, 3> ClassifierTest::sampleResult, ClassifierTest::otherResult;

}  // namespace

TEST_F(ClassifierTest, EveryCallGivesTheBitsOfAFreshRun) {
    ASSERT_NE(sampleResult, otherResult) << "the two inputs must tell a stale result from a fresh one";
    classifier c;
    EXPECT_TRUE(sameBits(c.classify(*sample), sampleResult));
    EXPECT_TRUE(sameBits(c.classify(*sample), sampleResult));
    const long faultsBefore = threadPageFaults();
    EXPECT_TRUE(sameBits(c.classify(*other), otherResult));
    const long faults = threadPageFaults() - faultsBefore;
    EXPECT_TRUE(sameBits(c.classify(*sample), sampleResult));
    // The first call writes some 55,000 fresh pages of node outputs; a later
    // one writes over the same pages (what faults is the heap's scratch).
    EXPECT_LT(faults, 5000) << "page faults of a later call";
}

TEST_F(ClassifierTest, ARefusedInputLeavesTheNextCallRight) {
    classifier c;
    const size_t n = classifier::inputLength;
    const struct {
        size_t count;
        const char* error;
    } cases[] = {
        {0, "the input holds 0 values, 196608 are needed."},
        {n - 1, "the input holds 196607 values, 196608 are needed."},
        {n + 1, "the input holds 196609 values, 196608 are needed."},
    };
    std::vector<float> longer(*sample);
    longer.push_back(0);
    for (const auto& row : cases) {
        const classification got = c.classify(longer.data(), row.count);
        EXPECT_EQ(got.status, classifyStatus::badInput) << row.count;
        EXPECT_EQ(got.error, row.error);
        EXPECT_TRUE(sameBits(c.classify(*sample), sampleResult)) << "after " << row.count << " values";
    }
    EXPECT_EQ(c.classify(nullptr, n).status, classifyStatus::badInput);
    EXPECT_TRUE(sameBits(c.classify(*other), otherResult));
}

// Inputs the arithmetic cannot carry through: the probabilities would be
// NaN, which is no classification.
TEST_F(ClassifierTest, AnOutputThatIsNotANumberIsAnErrorAndTheNextCallIsRight) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        size_t at;  // the one value changed, or every value when npos
        float value;
    } cases[] = {
        {"one NaN", 1000, std::numeric_limits<float>::quiet_NaN()}, {"one infinity", 0, inf},
        {"one minus infinity", classifier::inputLength / 2, -inf},  {"every value 3.4e38", std::string::npos, 3.4e38f},
        {"every value -3.4e38", std::string::npos, -3.4e38f},
    };
    classifier c;
    for (const auto& row : cases) {
        std::vector<float> values(*sample);
        if (row.at == std::string::npos)
            std::fill(values.begin(), values.end(), row.value);
        else
            values[row.at] = row.value;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const classification got = c.classify(values);
        const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got.status, classifyStatus::notANumber)
            << row.name << ": " << got.probabilities[0] << " " << got.probabilities[1] << " " << got.probabilities[2];
        EXPECT_EQ(got.error, "the network's output is not a number: its input's values overflow the arithmetic.")
            << row.name;
        EXPECT_EQ(out + err, "") << row.name;
        EXPECT_TRUE(sameBits(c.classify(*sample), sampleResult)) << "after " << row.name;
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// What the process writes on its standard output and error while f runs.
std::string streamsDuring(const std::function<void()>& f) {
    FILE* capture = std::tmpfile();
    if (capture == nullptr) std::_Exit(3);
    std::fflush(nullptr);
    const int out = dup(1), err = dup(2);
    dup2(fileno(capture), 1);
    dup2(fileno(capture), 2);
    f();
    std::cout.flush();
    std::fflush(nullptr);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    std::string written;
    std::rewind(capture);
    for (int ch; (ch = std::fgetc(capture)) != EOF;) written += char(ch);
    std::fclose(capture);
    return written;
}

}  // namespace

// In a child process: address space capped a little above what the process
// has, too little for the classifier's arena and then for the node outputs
// on the heap; then the cap lifted. (A classifier built before the cap would
// find all it needs in the arena and the heap left by the test's runs.) The
// constructor may throw bad_alloc under the tighter caps, as it says; a call
// says why it failed in its result alone, never on the caller's streams.
// The classifier keeps every output: on its memory plan, whatever cap lets
// the arena be mapped leaves room enough for the call.
TEST_F(ClassifierTest, OutOfMemoryIsAnErrorInTheResultAloneAndTheNextCallIsRight) {
    const auto child = [] {
        rlimit original;
        getrlimit(RLIMIT_AS, &original);
        int starvedCalls = 0;
        classifierOptions everyOutput;
        everyOutput.keepEveryOutput = true;
        for (const rlim_t marginMiB : {0, 8, 32, 64, 128}) {
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
                std::fclose(statm);
            }
            if (pages == 0) std::_Exit(4);
            rlimit limit = original;
            limit.rlim_cur = rlim_t(pages) * 4096 + (marginMiB << 20);
            std::unique_ptr<classifier> c;
            classification starved;
            const std::string written = streamsDuring([&] {
                setrlimit(RLIMIT_AS, &limit);
                try {
                    c.reset(new classifier(everyOutput));
                    starved = c->classify(*other);
                } catch (const std::bad_alloc&) {
                }
                setrlimit(RLIMIT_AS, &original);
            });
            if (!written.empty()) {
                std::fprintf(stderr, "%d MiB: the library wrote \"%s\"\n", int(marginMiB), written.c_str());
                std::_Exit(5);
            }
            if (!c) continue;
            // The cap can leave room enough after the earlier rounds' heap.
            if (starved.ok()) {
                if (!sameBits(starved, otherResult)) std::_Exit(6);
                continue;
            }
            if (starved.status != classifyStatus::outOfMemory || starved.error.rfind("out of memory", 0) != 0) {
                std::fprintf(stderr, "%d MiB: status %d, \"%s\"\n", int(marginMiB), int(starved.status),
                             starved.error.c_str());
                std::_Exit(6);
            }
            ++starvedCalls;
            std::fprintf(stderr, "%d MiB: starved call: %s\n", int(marginMiB), starved.error.c_str());
            if (!sameBits(c->classify(*other), otherResult) || !sameBits(c->classify(*sample), sampleResult))
                std::_Exit(7);
        }
        std::_Exit(starvedCalls > 0 ? 0 : 8);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "starved call: out of memory");
}
#endif

TEST_F(ClassifierTest, ClassifiersOnTwoThreadsAtOnce) {
    classification a[2], b[2];
    std::thread first([&] {
        classifier c;
        for (classification& r : a) r = c.classify(*sample);
    });
    std::thread second([&] {
        classifier c;
        for (classification& r : b) r = c.classify(*other);
    });
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(sameBits(a[i], sampleResult)) << "call " << i;
        EXPECT_TRUE(sameBits(b[i], otherResult)) << "call " << i;
    }
}

TEST_F(ClassifierTest, ClassifiersOfDifferentArithmeticAndThreadsSideBySideGiveTheirOwnBits) {
    namespace kernels = vetra::kernels;
    const struct {
        sumArithmetic arithmetic;
        kernelLevel level;
        int threads;
    } setups[] = {{sumArithmetic::exact, kernelLevel::avx2, 1}, {sumArithmetic::fused, kernelLevel::avx512, 3}};
    // Each one's oracle: a run on one thread in its arithmetic, with the
    // processor's best kernels (the plain loops' bits, which the tests of the
    // kernels hold them to).
    std::array<float, 3> oracle[2];
    for (int i = 0; i < 2; ++i) {
        const kernels::arithmetic arith =
            setups[i].arithmetic == sumArithmetic::fused ? kernels::ARITH_FUSED : kernels::ARITH_EXACT;
        const vetra::runContext one(kernels::processorTable(kernels::ISA_AVX512, arith, true));
        oracle[i] = freshRun(*sample, one);
    }
    ASSERT_NE(oracle[0], oracle[1]) << "the two arithmetics must give different bits";
    const auto optionsOf = [&setups](int i) {
        classifierOptions options;
        options.arithmetic = setups[i].arithmetic;
        options.level = setups[i].level;
        options.threads = setups[i].threads;
        return options;
    };
    classification alone[2], together[2][2];
    for (int i = 0; i < 2; ++i) alone[i] = classifier(optionsOf(i)).classify(*sample);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            classifier c(optionsOf(i));
            for (classification& r : together[i]) r = c.classify(*sample);
        });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(sameBits(alone[i], oracle[i])) << "alone, setup " << i;
        for (int call = 0; call < 2; ++call)
            EXPECT_TRUE(sameBits(together[i][call], oracle[i])) << "side by side, setup " << i << " call " << call;
    }
}
