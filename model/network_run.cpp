#include "network_run.h"

#include <new>

namespace brelo {

using vetra::tensor;

networkRun::networkRun(const fusionPlan& plan, tensor<float> input, const vetra::runContext& context,
                       runStorage* storage)
    : _plan(plan),
      _nodes(plan.nodes()),
      _parameters(plan.parameters()),
      _context(context),
      _input(input),
      _storage(storage),
      _arena(storage ? storage->arena() : nullptr) {
    _records.reserve(_nodes.size());
    if (_arena) _arena->hold();
}

// Popping from the back fixes the release order, which the vector's own destructor does not
// promise, and the arena is dropped only after the records' tensors are gone.
networkRun::~networkRun() {
    while (!_records.empty()) _records.pop_back();
    if (_arena) _arena->drop();
}

// A node's output hides the network input or a parameter of the same name; if two nodes share a
// name, the one finished later is found.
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
    const vetra::reportScope lines(_context.sink());
    if (_storage) _storage->runBegins(_context);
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
        releaseAfter(step);
        _starved = _starved || vetra::allocationFailed();
        if (_starved) return;
    }
}

void networkRun::releaseAfter(size_t step) {
    if (_memory == nullptr) return;
    // An operator may keep tensors it was handed or made; none is read again.
    _records[step].op.reset();
    for (size_t done : _memory->releasedAfter(step)) _records[done].output = vetra::NULL_TENSOR<float>();
}

tensor<float> networkRun::runNode(size_t step, nodeRecord& record) {
    // A node computed behind its Conv has its result already, which the plan
    // lets go of; its operator is never made.
    tensor<float> ahead;
    if (takeResult(step, ahead)) {
        record.behindConv = true;
        return ahead;
    }
    const networkNode& node = _nodes[step];
    const nodeCall call{node, _context, record.op};
    nodeInputs in;
    for (const std::string& name : node.inputs) in.push_back(floatTensor(name));
    switch (node.kind) {
        case operatorKind::Conv: return runConv(call, step, in);
        case operatorKind::MaxPool: return executeMaxPool(call, in);
        case operatorKind::GlobalAveragePool: return executeGlobalAveragePool(call, in);
        case operatorKind::MatMul: return executeMatMul(call, in);
        case operatorKind::Softmax: return executeSoftmax(call, in);
        case operatorKind::BatchNormalization: return executeBatchNormalization(call, in);
        case operatorKind::Relu: return executeRelu(call, in);
        case operatorKind::Add: return executeAdd(call, in);
        case operatorKind::Transpose: return executeTranspose(call, in);
        case operatorKind::Reshape: return executeReshape(call, in, _parameters);
    }
    return vetra::NULL_TENSOR<float>();
}

tensor<float> networkRun::runConv(const nodeCall& call, size_t step, nodeInputs& in) {
    const fusedChain* chain = _plan.chainBehind(step);
    if (chain == nullptr) return executeConv(call, in, nullptr);
    vetra::convFollowers<float> followers = handOver(*chain);
    tensor<float> y = executeConv(call, in, &followers);
    keepResults(*chain, followers.outputs);
    return y;
}

void networkRun::keepResults(const fusedChain& chain, const std::vector<tensor<float>>& results) {
    for (size_t k = 0; k < results.size() && k < chain.followers.size(); ++k)
        _ahead[chain.followers[k].step] = results[k];
}

bool networkRun::takeResult(size_t step, tensor<float>& result) {
    const auto found = _ahead.find(step);
    if (found == _ahead.end()) return false;
    result = found->second;
    _ahead.erase(found);
    return true;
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
