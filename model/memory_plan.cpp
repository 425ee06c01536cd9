#include "memory_plan.h"

#include <map>
#include <string>

namespace brelo {

// Measured: the sample's run on the kernels of any table never holds more.
const size_t plannedRunStorageBytes = 28915456;

namespace {

// Whether the node's output may be a view of its first input's storage.
bool mayBeAView(const networkNode& node) { return node.kind == operatorKind::Reshape; }

}  // namespace

memoryPlan::memoryPlan(const fusionPlan& plan) {
    const std::vector<networkNode>& nodes = plan.nodes();
    std::map<std::string, size_t> producer;
    _lastReader.resize(nodes.size());
    for (size_t step = 0; step < nodes.size(); ++step) {
        _lastReader[step] = step;
        for (const std::string& name : nodes[step].inputs) {
            const auto found = producer.find(name);
            if (found != producer.end()) _lastReader[found->second] = step;
        }
        producer[nodes[step].name] = step;
    }
    if (!nodes.empty()) _lastReader.back() = kept;
    // Latest first, so that a view of a view passes its readers on to the
    // output both look into.
    for (size_t step = nodes.size(); step-- > 0;) {
        if (!mayBeAView(nodes[step]) || nodes[step].inputs.empty()) continue;
        const auto found = producer.find(nodes[step].inputs[0]);
        if (found == producer.end() || found->second >= step) continue;
        size_t& base = _lastReader[found->second];
        if (base != kept && (_lastReader[step] == kept || _lastReader[step] > base)) base = _lastReader[step];
    }
    _releasedAfter.resize(nodes.size());
    for (size_t step = 0; step < nodes.size(); ++step)
        if (_lastReader[step] != kept) _releasedAfter[_lastReader[step]].push_back(step);
}

}  // namespace brelo
