#pragma once

// One execution of a plan's node list on a run context: every node's
// output, and the operator object that made it, are kept until the run is
// destroyed, then released last created first. The nodes a Conv computes
// behind it follow the plan, made once before; of those, a result that only
// the next of them reads is left out unless every output is asked for.
// Given a run's storage, the nodes' tensors take their storage from its
// arena while it has room. A run that follows a memory plan releases each
// output, and each node's operator, as soon as the plan lets it.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/detail/storage_arena.h"
#include "core/tensor"
#include "fusion_plan.h"
#include "memory_plan.h"
#include "network_graph.h"
#include "node_execution.h"
#include "parameter_set.h"
#include "run_storage.h"

namespace brelo {

class networkRun;

// Optional callbacks around each node, for timing and calibration. A run
// without an observer pays one pointer test per node.
class nodeObserver {
public:
    virtual ~nodeObserver() {}
    virtual void beforeNode(size_t, const networkNode&, const networkRun&) {}
    virtual void afterNode(size_t, const networkNode&, const networkRun&) {}
};

class networkRun {
public:
    // The run refers to the plan (with its nodes and parameters) and the
    // context, which must outlive it, and to the storage, which must outlive
    // execute(); it holds the storage's arena until it is destroyed.
    networkRun(const fusionPlan& plan, vetra::tensor<float> input,
               const vetra::runContext& context = vetra::defaultRunContext(), runStorage* storage = nullptr);
    networkRun(const networkRun&) = delete;
    networkRun& operator=(const networkRun&) = delete;
    ~networkRun();

    // Stops after the first node during which memory could not be had
    // (tensor storage, or a kernel's scratch): the nodes after it would only
    // run on the null tensors it left, and say so at length.
    void execute(nodeObserver* observer = nullptr);
    // Whether the run stopped so; its last completed node is the one.
    bool starved() const { return _starved; }
    // Before execute: a result behind a Conv that only the next node behind
    // it reads is not stored (its output is then the null tensor); by default
    // every node's output is kept until the run is destroyed.
    void leaveOutUnreadResults() { _leaveOutUnread = true; }
    // Before execute: outputs are released after their last reader, as the
    // plan (which must outlive the run) says, and the unread results are
    // left out. A released output is the null tensor; its shape stays.
    void followMemoryPlan(const memoryPlan& plan) {
        _memory = &plan;
        _leaveOutUnread = true;
    }

    // The network input, a parameter or a node output already computed;
    // the null tensor for any other name.
    vetra::tensor<float> floatTensor(const std::string& name) const;
    size_t completed() const { return _records.size(); }
    const vetra::tensor<float>& output(size_t step) const { return _records[step].output; }
    // The shape of the node's output, also of one left out.
    const std::vector<size_t>& outputShape(size_t step) const { return _records[step].shape; }
    // Whether the node's result was computed behind the Conv before it.
    bool computedBehindConv(size_t step) const { return _records[step].behindConv; }
    // The last node's output, the class probabilities after a full run.
    vetra::tensor<float> result() const;

private:
    struct nodeRecord {
        // Members go in reverse order: the output before its operator.
        std::shared_ptr<void> op;
        vetra::tensor<float> output;
        std::vector<size_t> shape;
        bool behindConv = false;
    };

    vetra::tensor<float> runNode(size_t step, nodeRecord& record);
    vetra::tensor<float> runConv(const nodeCall& call, size_t step, nodeInputs& in);
    vetra::convFollowers<float> handOver(const fusedChain& chain) const;
    // The results the Conv's compute gave, one for each of the chain's first
    // followers, kept for their steps.
    void keepResults(const fusedChain& chain, const std::vector<vetra::tensor<float>>& results);
    // Whether the node at step was computed behind its Conv; if so its
    // result, which the run then lets go.
    bool takeResult(size_t step, vetra::tensor<float>& result);
    // What the memory plan lets go once the node at step has run.
    void releaseAfter(size_t step);

    const fusionPlan& _plan;
    const std::vector<networkNode>& _nodes;
    const parameterSet& _parameters;
    const vetra::runContext& _context;
    vetra::tensor<float> _input;
    runStorage* const _storage;
    vetra::storageArena* const _arena;
    std::vector<nodeRecord> _records;
    std::map<std::string, size_t> _outputIndex;
    std::map<size_t, vetra::tensor<float>> _ahead;  // results computed behind a Conv, by step
    const memoryPlan* _memory = nullptr;
    bool _leaveOutUnread = false;
    bool _starved = false;
};

}  // namespace brelo
