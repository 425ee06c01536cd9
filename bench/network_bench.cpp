// One run of the network, the way brelo runs it: reads the data file (not
// timed), then times the whole network and every node. Prints "compute_ms T"
// and one "node STEP NAME KIND MS FLOP CLASS" line per node; bench/run_benchmark.py
// runs it several times and summarises. With --warm a first, untimed run
// goes before, so that the timed one writes into memory the process has
// already used: the same work without first-touch page faults. BRELO_THREADS
// sets the thread count as for brelo.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "embeddedParameters.h"
#include "networkGraph.h"
#include "networkRun.h"
#include "threadSetting.h"

namespace {

typedef std::chrono::steady_clock clock_type;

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
    void beforeNode(size_t, const brelo::networkNode&, const brelo::networkRun&) override { _start = clock_type::now(); }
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
    if (!brelo::applyThreadSetting()) return 2;
    const char* path = argv[argc - 1];
    vetra::tensor<float> input({1, 256, 256, 3}, "", vetra::INIT_NONE);
    std::cout.setstate(std::ios::failbit);  // no progress line in the figures
    if (!input.read(path)) return 2;
    std::cout.clear();
    if (warm) {
        // Keep freed blocks in the heap for the timed run.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
        brelo::parameterSet parameters = brelo::embeddedParameters();
        brelo::networkRun(brelo::networkNodes(), parameters, input).execute();
    }

    nodeTimer timer;
    timer.lines.reserve(brelo::networkNodes().size());
    clock_type::time_point start = clock_type::now();
    brelo::parameterSet parameters = brelo::embeddedParameters();
    brelo::networkRun run(brelo::networkNodes(), parameters, input);
    run.execute(&timer);
    double total = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();

    std::printf("compute_ms %.3f\n", total);
    for (const nodeTimer::line& l : timer.lines)
        std::printf("node %zu %s %s %.4f %.0f %s\n", l.step + 1, l.node->name.c_str(), brelo::kindName(l.node->kind),
                    l.ms, l.operations, kernelClass(*l.node));
    return vetra::allocationFailed() ? 2 : 0;
}
