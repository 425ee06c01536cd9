#include "node_execution.h"
#include "operators/Reshape"
#include "operators/Transpose"

namespace brelo {

vetra::tensor<float> executeTranspose(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    return makeOperator<vetra::Transpose<float, float>>(holder, node).compute(in[0]);
}

// The target shape is a parameter of the network, not a node's output.
vetra::tensor<float> executeReshape(const networkNode& node, nodeInputs& in, const parameterSet& parameters,
                                    std::shared_ptr<void>& holder) {
    auto& op = makeOperator<vetra::Reshape<float, float, long>>(holder, node);
    return op.compute(in[0], parameters.integerTensor(node.inputs[1]));
}

}  // namespace brelo
