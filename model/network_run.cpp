#include "network_run.h"

#include <new>

namespace brelo {

using vetra::tensor;

networkRun::networkRun(const std::vector<networkNode>& nodes, const parameterSet& parameters, tensor<float> input,
                       runStorage* storage)
    : _nodes(nodes),
      _parameters(parameters),
      _input(input),
      _storage(storage),
      _arena(storage ? storage->arena() : nullptr),
      _plan(nodes, parameters) {
    _records.reserve(nodes.size());
    if (_arena) _arena->hold();
}

networkRun::~networkRun() {
    while (!_records.empty()) _records.pop_back();
    if (_arena) _arena->drop();
}

tensor<float> networkRun::floatTensor(const std::string& name) const {
    auto found = _outputIndex.find(name);
    if (found != _outputIndex.end()) return _records[found->second].output;
    if (name == networkInputName) return _input;
    return _parameters.floatTensor(name);
}

tensor<float> networkRun::result() const {
    return _records.empty() ? vetra::NULL_TENSOR<float>() : _records.back().output;
}

void networkRun::execute(nodeObserver* observer) {
    if (_starved) return;
    if (_storage) _storage->runBegins();
    vetra::clearAllocationFailure();
    for (size_t step = _records.size(); step < _nodes.size(); ++step) {
        const networkNode& node = _nodes[step];
        if (observer) observer->beforeNode(step, node, *this);
        _records.emplace_back();
        nodeRecord& record = _records.back();
        {
            // Only the nodes' own tensors, not an observer's, come from the arena.
            vetra::arenaScope scope(_arena);
            // Scratch that a kernel cannot have is a failed allocation too.
            try {
                record.output = runNode(step, record);
            } catch (const std::bad_alloc&) {
                _starved = true;
            }
        }
        // A result left out behind a Conv has the shape of the node before it.
        record.shape =
            record.output.data() == nullptr && record.behindConv ? _records[step - 1].shape : record.output.shape();
        _outputIndex[node.name] = step;
        if (observer) observer->afterNode(step, node, *this);
        _starved = _starved || vetra::allocationFailed();
        if (_starved) return;
    }
}

tensor<float> networkRun::runNode(size_t step, nodeRecord& record) {
    // A node computed behind its Conv has its result already, which the plan
    // lets go of; its operator is never made.
    tensor<float> ahead;
    if (_plan.takeResult(step, ahead)) {
        record.behindConv = true;
        return ahead;
    }
    const networkNode& node = _nodes[step];
    std::shared_ptr<void>& holder = record.op;
    nodeInputs in;
    for (const std::string& name : node.inputs) in.push_back(floatTensor(name));
    switch (node.kind) {
        case operatorKind::Conv: return runConv(step, in, holder);
        case operatorKind::MaxPool: return executeMaxPool(node, in, holder);
        case operatorKind::GlobalAveragePool: return executeGlobalAveragePool(node, in, holder);
        case operatorKind::MatMul: return executeMatMul(node, in, holder);
        case operatorKind::Softmax: return executeSoftmax(node, in, holder);
        case operatorKind::BatchNormalization: return executeBatchNormalization(node, in, holder);
        case operatorKind::Relu: return executeRelu(node, in, holder);
        case operatorKind::Add: return executeAdd(node, in, holder);
        case operatorKind::Transpose: return executeTranspose(node, in, holder);
        case operatorKind::Reshape: return executeReshape(node, in, _parameters, holder);
    }
    return vetra::NULL_TENSOR<float>();
}

tensor<float> networkRun::runConv(size_t step, nodeInputs& in, std::shared_ptr<void>& holder) {
    const fusedChain* chain = _plan.chainBehind(step);
    if (chain == nullptr) return executeConv(_nodes[step], in, holder, nullptr);
    vetra::convFollowers<float> followers = handOver(*chain);
    tensor<float> y = executeConv(_nodes[step], in, holder, &followers);
    _plan.keepResults(*chain, followers.outputs);
    return y;
}

// The chain as the Conv's compute takes it, with the Adds' other operands;
// it ends before an operand that is missing, a node's output that failed.
vetra::convFollowers<float> networkRun::handOver(const fusedChain& chain) const {
    vetra::convFollowers<float> request;
    for (const plannedFollower& f : chain.followers) {
        vetra::convFollowers<float>::follower wanted;
        wanted.kind = f.pass;
        wanted.norm = f.norm;
        if (f.pass == vetra::kernels::PASS_ADD) {
            wanted.other = floatTensor(f.other);
            wanted.otherFirst = f.otherFirst;
            if (wanted.other.data() == nullptr) break;
        }
        request.wanted.push_back(wanted);
    }
    // The last one handed over is read by the node after the chain.
    for (size_t k = 0; k + 1 < request.wanted.size(); ++k)
        request.wanted[k].unread = chain.followers[k].unread && _leaveOutUnread;
    return request;
}

}  // namespace brelo
