// One run of the network, the way brelo runs it: the run's storage set up
// first, so that a helper makes its pages resident while the data file is
// read (not timed), then the whole network and every node timed. Prints
// "compute_ms T", "populating 0|1" (whether the helper ran),
// "compute_faults N" (page faults the computing thread took) and one
// "node STEP NAME KIND MS FLOP CLASS" line per node; bench/run_benchmark.py
// runs it several times and summarises. With --warm a first, untimed run
// goes before, and the timed run's storage is made resident before the
// clock starts: the same work without page faults. BRELO_THREADS, BRELO_ISA
// and BRELO_REFERENCE set the thread count and the kernels as for brelo.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "embedded_parameters.h"
#include "network_graph.h"
#include "network_run.h"
#include "program_settings.h"
#include "run_options.h"
#include "run_storage.h"

namespace {

typedef std::chrono::steady_clock clock_type;

// Page faults the calling thread has taken so far.
long threadPageFaults() {
    rusage use;
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
}

// Arithmetic operations a node performs, counted the way its loops do them.
double operationsOf(const brelo::networkNode& node, const brelo::networkRun& run, const vetra::tensor<float>& out) {
    const double n = double(out.length());
    switch (node.kind) {
        case brelo::operatorKind::Conv: {
            std::vector<size_t> w = run.floatTensor(node.inputs[1]).shape();
            return w.size() == 4 ? 2.0 * n * double(w[1] * w[2] * w[3]) : 0.0;
        }
        case brelo::operatorKind::MatMul: return 2.0 * n * double(run.floatTensor(node.inputs[0]).length());
        case brelo::operatorKind::BatchNormalization: return 4.0 * n;  // subtract, multiply, divide, add
        case brelo::operatorKind::MaxPool: return 8.0 * n;             // comparisons in a 3 x 3 window
        case brelo::operatorKind::GlobalAveragePool: return double(run.floatTensor(node.inputs[0]).length());
        case brelo::operatorKind::Relu:
        case brelo::operatorKind::Add: return n;
        default: return 0.0;
    }
}

const brelo::nodeAttribute* attribute(const brelo::networkNode& node, vetra::OPATTR id) {
    for (const brelo::nodeAttribute& a : node.attributes)
        if (a.id == id) return &a;
    return nullptr;
}

// The kernel class a node's time counts towards in the benchmark's summary.
const char* kernelClass(const brelo::networkNode& node) {
    switch (node.kind) {
        case brelo::operatorKind::Conv: {
            const brelo::nodeAttribute* group = attribute(node, vetra::group);
            const brelo::nodeAttribute* kernel = attribute(node, vetra::kernel_shape);
            if (group && group->intValue > 1) return "depthwise";
            if (kernel && kernel->intValues == std::vector<int>{1, 1}) return "pointwise";
            return "full3x3";
        }
        case brelo::operatorKind::MaxPool:
        case brelo::operatorKind::GlobalAveragePool: return "pooling";
        case brelo::operatorKind::BatchNormalization:
        case brelo::operatorKind::Relu:
        case brelo::operatorKind::Add:
        case brelo::operatorKind::Transpose: return "elementwise";
        default: return "head";
    }
}

class nodeTimer : public brelo::nodeObserver {
public:
    void beforeNode(size_t, const brelo::networkNode&, const brelo::networkRun&) override {
        _start = clock_type::now();
    }
    void afterNode(size_t step, const brelo::networkNode& node, const brelo::networkRun& run) override {
        double ms = std::chrono::duration<double, std::milli>(clock_type::now() - _start).count();
        lines.push_back({step, &node, ms, operationsOf(node, run, run.output(step))});
    }
    struct line {
        size_t step;
        const brelo::networkNode* node;
        double ms, operations;
    };
    std::vector<line> lines;

private:
    clock_type::time_point _start;
};

}  // namespace

int main(int argc, char** argv) {
    const bool warm = argc == 3 && std::string(argv[1]) == "--warm";
    if (argc != 2 && !warm) {
        std::fprintf(stderr, "usage: %s [--warm] DATAFILE\n", argv[0]);
        return 1;
    }
    brelo::programSettings settings;
    if (!brelo::readSettingsOrSay(settings)) return 2;
    const std::unique_ptr<vetra::runContext> context = brelo::makeRunContext(settings.classifier());
    const char* path = argv[argc - 1];
    brelo::parameterSet parameters = brelo::embeddedParameters();
    const brelo::fusionPlan plan(brelo::networkNodes(), parameters);
    const std::vector<vetra::pageRange> reads = brelo::parameterReads(brelo::networkNodes(), parameters);
    std::unique_ptr<brelo::runStorage> storage(new brelo::runStorage(brelo::runStorageBytes, reads));
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    std::cout.setstate(std::ios::failbit);  // no progress line in the figures
    if (!input.read(path)) return 2;
    std::cout.clear();
    if (warm) {
        // Keep the kernels' freed scratch blocks in the heap for the timed run.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        brelo::networkRun(plan, input, *context, storage.get()).execute();
        storage.reset(new brelo::runStorage(brelo::runStorageBytes, reads));
        storage->makeResident();
    }

    nodeTimer timer;
    timer.lines.reserve(brelo::networkNodes().size());
    const long faultsBefore = threadPageFaults();
    clock_type::time_point start = clock_type::now();
    brelo::networkRun run(plan, input, *context, storage.get());
    run.execute(&timer);
    double total = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
    const long faults = threadPageFaults() - faultsBefore;

    std::printf("compute_ms %.3f\n", total);
    std::printf("populating %d\n", storage->populating() ? 1 : 0);
    std::printf("compute_faults %ld\n", faults);
    for (const nodeTimer::line& l : timer.lines)
        std::printf("node %zu %s %s %.4f %.0f %s\n", l.step + 1, l.node->name.c_str(), brelo::kindName(l.node->kind),
                    l.ms, l.operations, kernelClass(*l.node));
    return run.starved() ? 2 : 0;
}
