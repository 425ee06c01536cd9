#pragma once

// The storage of one network run: an arena for every node output and, where
// a second processor and the kernel allow, two helper threads that make the
// arena's pages resident in the order the run will write them, interleaved
// with the pages the run will first read. The run's arithmetic stays on the
// calling thread; the helpers only take the page faults off it. Until the
// run begins the helpers go only a little ahead, so that a run that never
// comes (bad input) commits little memory. A run on several threads has them
// all populate the rest when it begins.

#include <cstddef>
#include <vector>

#include "core/detail/page_population.h"
#include "core/detail/storage_arena.h"
#include "operators/detail/run_context.h"
#include "network_graph.h"
#include "parameter_set.h"

namespace brelo {

class runStorage {
public:
    // An arena of outputBytes; reads are ranges the run will read for the
    // first time, in the order it will. Without the mapping, tensors get
    // heap storage as elsewhere. With reuse the arena hands released blocks
    // out again, for a run that follows a memory plan.
    explicit runStorage(size_t outputBytes, const std::vector<vetra::pageRange>& reads = {}, bool reuse = false);
    runStorage(const runStorage&) = delete;
    runStorage& operator=(const runStorage&) = delete;
    // Stops the helpers; the arena goes with the last tensor in it.
    ~runStorage();

    // Null when the mapping could not be had.
    vetra::storageArena* arena() const { return _arena; }
    // Whether the helper threads were started.
    bool populating() const { return _populating; }
    // The run is sure to come: the helpers go on to the end, and the run's
    // threads, if there are several, populate the rest with them first.
    void runBegins(const vetra::runContext& context);
    // Every page resident now, for a run that takes no page fault of its own.
    void makeResident();

private:
    std::vector<vetra::pageRange> _order;
    vetra::storageArena* _arena = nullptr;
    vetra::pagePopulator _populator;
    bool _populating = false;
};

// The parameter arrays the nodes read, node by node in run order, each once.
std::vector<vetra::pageRange> parameterReads(const std::vector<networkNode>& nodes, const parameterSet& parameters);

}  // namespace brelo
