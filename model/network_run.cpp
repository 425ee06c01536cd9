#include "network_run.h"

#include "operators/BatchNormalization"

namespace brelo {

using vetra::tensor;

networkRun::networkRun(const std::vector<networkNode>& nodes, const parameterSet& parameters, tensor<float> input,
                       runStorage* storage)
    : _nodes(nodes),
      _parameters(parameters),
      _input(input),
      _storage(storage),
      _arena(storage ? storage->arena() : nullptr) {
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
    if (_storage) _storage->runBegins();
    for (size_t step = _records.size(); step < _nodes.size(); ++step) {
        const networkNode& node = _nodes[step];
        if (observer) observer->beforeNode(step, node, *this);
        _records.emplace_back();
        nodeRecord& record = _records.back();
        {
            // Only the nodes' own tensors, not an observer's, come from the arena.
            vetra::arenaScope scope(_arena);
            record.output = runNode(step, record);
        }
        _outputIndex[node.name] = step;
        if (observer) observer->afterNode(step, node, *this);
    }
}

tensor<float> networkRun::runNode(size_t step, nodeRecord& record) {
    const networkNode& node = _nodes[step];
    std::shared_ptr<void>& holder = record.op;
    nodeInputs in;
    for (const std::string& name : node.inputs) in.push_back(floatTensor(name));
    // The run keeps its one handle in the node's record, like every output.
    tensor<float> ahead;
    const auto found = _computedAhead.find(step);
    if (found != _computedAhead.end()) {
        ahead = found->second;
        _computedAhead.erase(found);
        record.behindConv = true;
    }
    const tensor<float>* computed = record.behindConv ? &ahead : nullptr;
    switch (node.kind) {
        case operatorKind::Conv: {
            vetra::convFollowers<float> followers;
            const bool asked = askFollowers(step, in, followers);
            tensor<float> y = executeConv(node, in, holder, asked ? &followers : nullptr);
            for (size_t k = 0; k < followers.outputs.size(); ++k) _computedAhead[step + 1 + k] = followers.outputs[k];
            return y;
        }
        case operatorKind::MaxPool: return executeMaxPool(node, in, holder);
        case operatorKind::GlobalAveragePool: return executeGlobalAveragePool(node, in, holder);
        case operatorKind::MatMul: return executeMatMul(node, in, holder);
        case operatorKind::Softmax: return executeSoftmax(node, in, holder);
        case operatorKind::BatchNormalization: return executeBatchNormalization(node, in, holder, computed);
        case operatorKind::Relu: return executeRelu(node, in, holder, computed);
        case operatorKind::Add: return executeAdd(node, in, holder, computed);
        case operatorKind::Transpose: return executeTranspose(node, in, holder);
        case operatorKind::Reshape: return executeReshape(node, in, _parameters, holder);
    }
    return vetra::NULL_TENSOR<float>();
}

// A chain of BatchNormalization, Relu and Add nodes, each the next node and
// reading the one before, the first reading the Conv.
size_t networkRun::followerCount(size_t step) const {
    size_t count = 0;
    for (size_t next = step + 1; next < _nodes.size(); ++next, ++count) {
        const networkNode& f = _nodes[next];
        const std::string& previous = _nodes[next - 1].name;
        const bool reads =
            !f.inputs.empty() && (f.inputs[0] == previous ||
                                  (f.kind == operatorKind::Add && f.inputs.size() == 2 && f.inputs[1] == previous));
        const bool elementwise =
            f.kind == operatorKind::BatchNormalization || f.kind == operatorKind::Relu || f.kind == operatorKind::Add;
        if (!reads || !elementwise) break;
    }
    return count;
}

namespace {

const nodeAttribute* realAttribute(const networkNode& node, vetra::OPATTR id) {
    for (const nodeAttribute& a : node.attributes)
        if (a.id == id && a.type == nodeAttribute::real) return &a;
    return nullptr;
}

}  // namespace

// The followers a Conv's compute is asked to take: as far along the chain
// as each node's operator would accept its inputs without a message.
bool networkRun::askFollowers(size_t step, const nodeInputs& in, vetra::convFollowers<float>& request) const {
    typedef vetra::BatchNormalization<float, float, float> batchNorm;
    if (vetra::kernels::activeKernels().passes.run == nullptr || in.size() < 2 || in[1].rank() == 0) return false;
    const size_t M = in[1].shape()[0];
    const size_t count = followerCount(step);
    for (size_t k = 1; k <= count; ++k) {
        const networkNode& f = _nodes[step + k];
        vetra::convFollowers<float>::follower wanted;
        if (f.kind == operatorKind::BatchNormalization) {
            const nodeAttribute* epsilon = realAttribute(f, vetra::epsilon);
            if (f.inputs.size() != 5 || epsilon == nullptr) break;
            tensor<float> p[4];
            for (int i = 0; i < 4; ++i) p[i] = floatTensor(f.inputs[1 + i]);
            if (!batchNorm::usableParameters(M, p[0], p[1], p[2], p[3])) break;
            wanted.kind = vetra::kernels::PASS_BATCHNORM;
            wanted.norm = {p[0].data(), p[1].data(), p[2].data(), p[3].data(), epsilon->realValue};
        } else if (f.kind == operatorKind::Relu) {
            wanted.kind = vetra::kernels::PASS_RELU;
        } else {
            wanted.kind = vetra::kernels::PASS_ADD;
            wanted.otherFirst = f.inputs[1] == _nodes[step + k - 1].name;
            wanted.other = floatTensor(f.inputs[wanted.otherFirst ? 0 : 1]);
            if (wanted.other.data() == nullptr) break;  // not computed yet, or lost
        }
        request.wanted.push_back(wanted);
    }
    return !request.wanted.empty();
}

}  // namespace brelo
