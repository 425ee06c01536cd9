#include "networkRun.h"

#include "operators/Add"
#include "operators/BatchNormalization"
#include "operators/Conv"
#include "operators/GlobalAveragePool"
#include "operators/MatMul"
#include "operators/MaxPool"
#include "operators/Relu"
#include "operators/Reshape"
#include "operators/Softmax"
#include "operators/Transpose"

namespace brelo {

using vetra::tensor;

namespace {

template <typename To, typename Ti1, typename Ti2>
void applyAttributes(vetra::baseOperator<To, Ti1, Ti2>& op, const networkNode& node) {
    for (const nodeAttribute& a : node.attributes) {
        switch (a.type) {
            case nodeAttribute::integer: op.setAttribute(a.id, a.intValue); break;
            case nodeAttribute::integers: op.setAttribute(a.id, a.intValues); break;
            case nodeAttribute::text: op.setAttribute(a.id, a.textValue); break;
            case nodeAttribute::real: op.setAttribute(a.id, a.realValue); break;
        }
    }
}

// Constructs the operator, keeps it in the record and sets its attributes.
template <typename Op, typename... Args>
Op& makeOperator(std::shared_ptr<void>& holder, const networkNode& node, Args... args) {
    auto op = std::make_shared<Op>(node.name, args...);
    holder = op;
    applyAttributes(*op, node);
    return *op;
}

}  // namespace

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
    std::vector<tensor<float>> in;
    for (const std::string& name : node.inputs) in.push_back(floatTensor(name));
    const std::vector<int> none;

    switch (node.kind) {
        case operatorKind::Conv: {
            auto& op = makeOperator<vetra::Conv<float, float, float>>(holder, node, std::string("NOTSET"), none, 1,
                                                                      none, none, none);
            return op.compute(in[0], in[1], vetra::NULL_TENSOR<float>());
        }
        case operatorKind::BatchNormalization: {
            auto& op = makeOperator<vetra::BatchNormalization<float, float, float>>(holder, node, 0.00001f, 0.9f);
            std::vector<tensor<float>> results = op.compute(in[0], in[1], in[2], in[3], in[4]);
            return results.empty() ? vetra::NULL_TENSOR<float>() : results.front();
        }
        case operatorKind::Relu: return makeOperator<vetra::Relu<float, float>>(holder, node).compute(in[0]);
        case operatorKind::Add: return makeOperator<vetra::Add<float, float, float>>(holder, node).compute(in[0], in[1]);
        case operatorKind::MaxPool: {
            auto& op = makeOperator<vetra::MaxPool<float, float>>(holder, node, 0, 0, none, none, none, none,
                                                                   std::string("NOTSET"));
            return op.compute(in[0]);
        }
        case operatorKind::GlobalAveragePool:
            return makeOperator<vetra::GlobalAveragePool<float, float>>(holder, node).compute(in[0]);
        case operatorKind::Transpose: return makeOperator<vetra::Transpose<float, float>>(holder, node).compute(in[0]);
        case operatorKind::Reshape: {
            auto& op = makeOperator<vetra::Reshape<float, float, long>>(holder, node);
            return op.compute(in[0], _parameters.integerTensor(node.inputs[1]));
        }
        case operatorKind::MatMul:
            return makeOperator<vetra::MatMul<float, float, float>>(holder, node).compute(in[0], in[1]);
        case operatorKind::Softmax: return makeOperator<vetra::Softmax<float, float>>(holder, node).compute(in[0]);
    }
    return vetra::NULL_TENSOR<float>();
}

}  // namespace brelo
