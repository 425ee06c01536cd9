#include "networkRun.h"

#include "nodeExecution.h"

namespace brelo {

using vetra::tensor;

networkRun::networkRun(const std::vector<networkNode>& nodes, const parameterSet& parameters, tensor<float> input)
    : _nodes(nodes), _parameters(parameters), _input(input) {
    _records.reserve(nodes.size());
}

networkRun::~networkRun() {
    while (!_records.empty()) _records.pop_back();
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
    for (size_t step = _records.size(); step < _nodes.size(); ++step) {
        const networkNode& node = _nodes[step];
        if (observer) observer->beforeNode(step, node, *this);
        _records.emplace_back();
        nodeRecord& record = _records.back();
        record.output = runNode(node, record.op);
        _outputIndex[node.name] = step;
        if (observer) observer->afterNode(step, node, *this);
    }
}

tensor<float> networkRun::runNode(const networkNode& node, std::shared_ptr<void>& holder) {
    nodeInputs in;
    for (const std::string& name : node.inputs) in.push_back(floatTensor(name));
    switch (node.kind) {
        case operatorKind::Conv: return executeConv(node, in, holder);
        case operatorKind::MaxPool:
        case operatorKind::GlobalAveragePool: return executePooling(node, in, holder);
        case operatorKind::MatMul:
        case operatorKind::Softmax: return executeDense(node, in, holder);
        case operatorKind::BatchNormalization:
        case operatorKind::Relu:
        case operatorKind::Add:
        case operatorKind::Transpose:
        case operatorKind::Reshape: return executeElementwise(node, in, _parameters, holder);
    }
    return vetra::NULL_TENSOR<float>();
}

}  // namespace brelo
