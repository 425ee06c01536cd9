#pragma once

// When each node output may go, worked out once from the node list and the
// fusion plan, before any run, and never changed after: an output is kept
// while a later node reads it and released once its last reader has run, so
// that its block in the run's arena goes to a later writer. A view keeps the
// output it looks into for as long as it is read itself. The network's result
// is never released.

#include <cstddef>
#include <vector>

#include "fusion_plan.h"

namespace brelo {

class memoryPlan {
public:
    static constexpr size_t kept = size_t(-1);

    // The plan refers to the fusion plan's nodes, which must outlive it.
    explicit memoryPlan(const fusionPlan& plan);

    // The last step that reads the output of the node at step (itself when
    // none does), or kept for the network's result.
    size_t lastReader(size_t step) const { return _lastReader[step]; }
    // The steps whose outputs no node after step reads, in step order.
    const std::vector<size_t>& releasedAfter(size_t step) const { return _releasedAfter[step]; }

private:
    std::vector<size_t> _lastReader;
    std::vector<std::vector<size_t>> _releasedAfter;
};

// What the run's arena holds at its fullest under the plan, in 64-byte blocks
// of its own, with the unread results behind the Convs left out; a test checks
// that a run fills it exactly.
extern const size_t plannedRunStorageBytes;

}  // namespace brelo
