#include "node_execution.h"
#include "operators/Reshape"
#include "operators/Transpose"

namespace brelo {

vetra::tensor<float> executeTranspose(const nodeCall& call, nodeInputs& in) {
    return makeOperator<vetra::Transpose<float, float>>(call).compute(in[0]);
}

// The target shape is a parameter of the network, not a node's output.
vetra::tensor<float> executeReshape(const nodeCall& call, nodeInputs& in, const parameterSet& parameters) {
    auto& op = makeOperator<vetra::Reshape<float, float, long>>(call);
    return op.compute(in[0], parameters.integerTensor(call.node.inputs[1]));
}

}  // namespace brelo
