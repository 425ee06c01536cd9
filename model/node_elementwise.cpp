#include "node_execution.h"
#include "operators/Add"
#include "operators/BatchNormalization"
#include "operators/Relu"
#include "operators/Reshape"
#include "operators/Transpose"

namespace brelo {

vetra::tensor<float> executeElementwise(const networkNode& node, nodeInputs& in, const parameterSet& parameters,
                                        std::shared_ptr<void>& holder, const vetra::tensor<float>* computed) {
    switch (node.kind) {
        case operatorKind::BatchNormalization: {
            auto& op = makeOperator<vetra::BatchNormalization<float, float, float>>(holder, node, 0.00001f, 0.9f);
            if (computed) return *computed;
            // The node's output is the first tensor of the list.
            std::vector<vetra::tensor<float>> results = op.compute(in[0], in[1], in[2], in[3], in[4]);
            return results.empty() ? vetra::NULL_TENSOR<float>() : results.front();
        }
        case operatorKind::Relu: {
            auto& op = makeOperator<vetra::Relu<float, float>>(holder, node);
            return computed ? *computed : op.compute(in[0]);
        }
        case operatorKind::Add: {
            auto& op = makeOperator<vetra::Add<float, float, float>>(holder, node);
            return computed ? *computed : op.compute(in[0], in[1]);
        }
        case operatorKind::Transpose: return makeOperator<vetra::Transpose<float, float>>(holder, node).compute(in[0]);
        case operatorKind::Reshape: {
            auto& op = makeOperator<vetra::Reshape<float, float, long>>(holder, node);
            return op.compute(in[0], parameters.integerTensor(node.inputs[1]));
        }
        default: return vetra::NULL_TENSOR<float>();
    }
}

}  // namespace brelo
