#include "run_storage.h"

#include <cstdint>
#include <set>
#include <string>

#include "core/detail/available_cpus.h"
#include "core/detail/thread_pool.h"

namespace brelo {

namespace {

// One huge page: small enough that the helpers soon stop when asked and
// never runs far behind the writes, large enough that the calls cost nothing.
const size_t chunkBytes = vetra::storageArena::hugePageBytes;

// What the helpers populate before the run is sure: about what they manage
// while the data file is read.
const size_t aheadBytes = size_t(16) << 20;

void appendChunks(const vetra::pageRange& range, std::vector<vetra::pageRange>& chunks) {
    for (size_t at = 0; at < range.bytes; at += chunkBytes)
        chunks.push_back({range.begin + at, range.bytes - at < chunkBytes ? range.bytes - at : chunkBytes, range.use});
}

// Chunks of the writes and of the reads, each next when fewer of its own
// bytes are done, as a fraction: the run's reads lag behind its writes at
// first, so they are populated well before they are needed.
std::vector<vetra::pageRange> populationOrder(const vetra::pageRange& writes,
                                              const std::vector<vetra::pageRange>& reads) {
    std::vector<vetra::pageRange> w, r, order;
    appendChunks(writes, w);
    for (const vetra::pageRange& range : reads) appendChunks(range, r);
    size_t writeTotal = writes.bytes, readTotal = 0, writeDone = 0, readDone = 0;
    for (const vetra::pageRange& chunk : r) readTotal += chunk.bytes;
    size_t i = 0, j = 0;
    while (i < w.size() || j < r.size()) {
        const bool writeNext = j == r.size() || (i < w.size() && writeDone * readTotal <= readDone * writeTotal);
        const vetra::pageRange& chunk = writeNext ? w[i++] : r[j++];
        (writeNext ? writeDone : readDone) += chunk.bytes;
        order.push_back(chunk);
    }
    return order;
}

}  // namespace

std::vector<vetra::pageRange> parameterReads(const std::vector<networkNode>& nodes, const parameterSet& parameters) {
    std::vector<vetra::pageRange> reads;
    std::set<std::string> seen;
    for (const networkNode& node : nodes)
        for (const std::string& name : node.inputs) {
            if (!parameters.has(name) || !seen.insert(name).second) continue;
            const vetra::tensor<float> real = parameters.floatTensor(name);
            const vetra::tensor<long> integer = parameters.integerTensor(name);
            if (real.data() != nullptr)
                reads.push_back(
                    {reinterpret_cast<const char*>(real.data()), real.length() * sizeof(float), vetra::pageUse::read});
            else if (integer.data() != nullptr)
                reads.push_back({reinterpret_cast<const char*>(integer.data()), integer.length() * sizeof(long),
                                 vetra::pageUse::read});
        }
    return reads;
}

runStorage::runStorage(size_t outputBytes, const std::vector<vetra::pageRange>& reads, bool reuse) {
    _arena = vetra::storageArena::create(outputBytes, reuse);
    if (_arena == nullptr) return;
    _order = populationOrder({_arena->begin(), _arena->capacity(), vetra::pageUse::write}, reads);
    // On one processor the helpers would only take turns with the run.
    if (vetra::availableCpus() < 2 || !vetra::pagePopulationSupported()) return;
    // Two helpers: the host's slow page hand-overs then overlap. On Zen 5 a
    // fresh single-threaded run took 3 to 14 percent less than with one
    // (medians of 16 to 30 pairs on 2, 4 and 15 CPUs; its slowest runs far
    // less), a third added nothing; on Zen 3 a second had measured level.
    _populating = _populator.start(_order, aheadBytes, 2);
}

runStorage::~runStorage() {
    _populator.stop();
    if (_arena) _arena->drop();
}

// With threads of its own the run's pages are all populated by every thread
// before the first node: measured faster than populating the first layers
// together and leaving the rest to the helper, which falls behind threads
// that write fresh memory. A run on one thread leaves it all to the helper.
void runStorage::runBegins(const vetra::runContext& context) {
    _populator.proceed();
    if (!_populating || context.threads() < 2) return;
    context.parallelFor(context.threads(), 1, [this](long, long) { _populator.populateUpTo(SIZE_MAX); });
}

void runStorage::makeResident() {
    if (_populating) {
        _populator.finish();
        return;
    }
    for (const vetra::pageRange& range : _order)
        if (!vetra::populatePages(range)) return;
}

}  // namespace brelo
