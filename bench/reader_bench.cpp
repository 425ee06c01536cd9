// The data-file reader against formatted stream input (getline, then
// operator>> per line) on the sample input.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "core/tensor"

static void fastReader(benchmark::State& state) {
    vetra::tensor<float> input({1, 256, 256, 3}, "");
    std::cout.setstate(std::ios::failbit);  // no progress lines
    for (auto _ : state) benchmark::DoNotOptimize(input.read(BRELO_SAMPLE));
    std::cout.clear();
    state.SetBytesProcessed(state.iterations() * 196608 * 9);
}
BENCHMARK(fastReader)->Unit(benchmark::kMillisecond);

static void streamInput(benchmark::State& state) {
    std::vector<float> values(196608);
    for (auto _ : state) {
        std::ifstream file(BRELO_SAMPLE);
        std::string line;
        size_t i = 0;
        while (i < values.size() && std::getline(file, line)) {
            std::istringstream in(line);
            float v;
            while (i < values.size() && in >> v) values[i++] = v;
        }
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(state.iterations() * 196608 * 9);
}
BENCHMARK(streamInput)->Unit(benchmark::kMillisecond);
