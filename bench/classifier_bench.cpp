// The classifier called again and again on the sample in one process: the
// first call (which takes the page faults of its node outputs) and the
// later ones, each timed, with the page faults the calling thread took.
// Prints "first_ms T", "later_ms MEDIAN MIN MAX", "later_faults MEDIAN",
// "arena_bytes B" (the classifier's arenaBytes()) and "peak_rss_kib K" (the
// process's own peak resident memory); bench/classify_bench.py sets them
// beside network_bench --warm and ONNX Runtime, and bench/python_bench.py
// (with --lean) beside the Python module's calls.
// BRELO_THREADS, BRELO_ISA and BRELO_REFERENCE set the thread count and the
// kernels as for brelo.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "brelo/classifier.h"
#include "core/tensor"
#include "network_graph.h"
#include "program_settings.h"

namespace {

long threadPageFaults() {
    rusage use;
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_minflt + use.ru_majflt;
}

template <typename T>
T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // --lean: the classifier brelo-classify and the Python module make, on its memory plan.
    const bool lean = argc > 1 && std::string(argv[1]) == "--lean";
    if (lean) --argc, ++argv;
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s [--lean] [CALLS] DATAFILE\n", argv[0]);
        return 1;
    }
    const int calls = argc == 3 ? std::atoi(argv[1]) : 10;
    if (calls < 2) return 1;
    brelo::programSettings settings;
    if (!brelo::readSettingsOrSay(settings)) return 2;
    vetra::tensor<float> input(brelo::networkInputShape(), "", vetra::INIT_NONE);
    std::cout.setstate(std::ios::failbit);  // no progress line in the figures
    if (!input.read(argv[argc - 1])) return 2;
    std::cout.clear();
    brelo::classifierOptions options = settings.classifier();
    options.keepEveryOutput = !lean;
    brelo::classifier network(options);
    std::vector<double> ms;
    std::vector<long> faults;
    for (int i = 0; i < calls; ++i) {
        const long faultsBefore = threadPageFaults();
        const auto start = std::chrono::steady_clock::now();
        const brelo::classification result = network.classify(input.data(), input.length());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        faults.push_back(threadPageFaults() - faultsBefore);
        if (!result.ok()) {
            std::fprintf(stderr, "Error: %s\n", result.error.c_str());
            return 2;
        }
    }
    std::printf("first_ms %.3f\nfirst_faults %ld\n", ms[0], faults[0]);
    const std::vector<double> later(ms.begin() + 1, ms.end());
    std::printf("later_ms %.3f %.3f %.3f\n", median(later), *std::min_element(later.begin(), later.end()),
                *std::max_element(later.begin(), later.end()));
    std::printf("later_faults %ld\n", median(std::vector<long>(faults.begin() + 1, faults.end())));
    rusage use;
    getrusage(RUSAGE_SELF, &use);
    std::printf("arena_bytes %zu\npeak_rss_kib %ld\n", network.arenaBytes(), use.ru_maxrss);
    return 0;
}
