// Cost of the first write to fresh node-output storage over one run: the
// network's 172 output sizes (about 213 MiB), allocated without freeing, as
// the run does, then each written once; with plain malloc (4 KiB pages, one
// fault each) or with 2 MiB-aligned storage advised for transparent huge pages.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "network_layers.h"

namespace {

// Element counts of the node outputs, in run order.
std::vector<size_t> nodeOutputSizes() {
    std::vector<size_t> sizes;
    for (const bench::nodeOutput& o : bench::networkOutputs()) sizes.push_back(o.count());
    return sizes;
}

long minorFaults() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

void* hugeAligned(size_t bytes) {
    const size_t huge = 2u << 20;
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    void* p = std::aligned_alloc(huge, rounded);
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

// Blocks from 1 MiB (half a huge page) up on huge pages, smaller ones from malloc.
void* hugeFromOneMiB(size_t bytes) { return bytes >= (1u << 20) ? hugeAligned(bytes) : std::malloc(bytes); }

enum allocation { PLAIN_MALLOC, ALL_HUGE, HUGE_FROM_1MIB };

template <allocation Way>
void firstTouch(benchmark::State& state) {
    // At start-up glibc serves blocks above 128 KiB with fresh mappings; keep
    // it so, as the run frees nothing before its end.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const std::vector<size_t> sizes = nodeOutputSizes();
    size_t total = 0;
    for (size_t e : sizes) total += e * sizeof(float);
    std::vector<void*> blocks(sizes.size());
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        for (size_t i = 0; i < sizes.size(); ++i) {
            const size_t bytes = sizes[i] * sizeof(float);
            blocks[i] = Way == ALL_HUGE         ? hugeAligned(bytes)
                        : Way == HUGE_FROM_1MIB ? hugeFromOneMiB(bytes)
                                                : std::malloc(bytes);
            std::memset(blocks[i], 0x3f, bytes);  // the output stores of a kernel
            benchmark::DoNotOptimize(blocks[i]);
            benchmark::ClobberMemory();
        }
        faults += minorFaults() - before;
        state.PauseTiming();
        for (void* b : blocks) std::free(b);
        state.ResumeTiming();
    }
    state.counters["MiB"] = double(total) / (1 << 20);
    state.counters["faults"] = double(faults) / state.iterations();
    state.counters["GB/s"] = benchmark::Counter(double(total) * state.iterations() / 1e9, benchmark::Counter::kIsRate);
}

// One region for all outputs, advised for huge pages, handed out in order:
// no rounding of each block up to a whole huge page.
void hugeArena(benchmark::State& state) {
    const std::vector<size_t> sizes = nodeOutputSizes();
    size_t total = 0;
    for (size_t e : sizes) total += (e * sizeof(float) + 63) / 64 * 64;
    const size_t huge = 2u << 20, reserved = (total + huge - 1) / huge * huge;
    long faults = 0;
    for (auto _ : state) {
        const long before = minorFaults();
        char* region = static_cast<char*>(std::aligned_alloc(huge, reserved));
        madvise(region, reserved, MADV_HUGEPAGE);
        char* next = region;
        for (size_t e : sizes) {
            std::memset(next, 0x3f, e * sizeof(float));
            benchmark::DoNotOptimize(next);
            benchmark::ClobberMemory();
            next += (e * sizeof(float) + 63) / 64 * 64;
        }
        faults += minorFaults() - before;
        state.PauseTiming();
        std::free(region);
        state.ResumeTiming();
    }
    state.counters["faults"] = double(faults) / state.iterations();
}

// The same bytes written again into storage already mapped: the floor.
void rewrite(benchmark::State& state) {
    const std::vector<size_t> sizes = nodeOutputSizes();
    std::vector<std::vector<float>> blocks;
    for (size_t e : sizes) blocks.emplace_back(e);
    for (auto _ : state)
        for (auto& b : blocks) {
            std::memset(b.data(), 0x3f, b.size() * sizeof(float));
            benchmark::DoNotOptimize(b.data());
            benchmark::ClobberMemory();
        }
}

BENCHMARK(firstTouch<PLAIN_MALLOC>)->Name("first_touch/malloc")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(firstTouch<ALL_HUGE>)
    ->Name("first_touch/every_block_2MiB_aligned+MADV_HUGEPAGE")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(firstTouch<HUGE_FROM_1MIB>)
    ->Name("first_touch/blocks_from_1MiB_huge_rest_malloc")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(hugeArena)->Name("first_touch/one_arena+MADV_HUGEPAGE")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(rewrite)->Name("first_touch/already_mapped")->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
