#include "node_execution.h"
#include "operators/Add"
#include "operators/BatchNormalization"
#include "operators/Relu"

namespace brelo {

vetra::tensor<float> executeBatchNormalization(const nodeCall& call, nodeInputs& in) {
    auto& op = makeOperator<vetra::BatchNormalization<float, float, float>>(call, 0.00001f, 0.9f);
    // The node's output is the first tensor of the list.
    std::vector<vetra::tensor<float>> results = op.compute(in[0], in[1], in[2], in[3], in[4]);
    return results.empty() ? vetra::NULL_TENSOR<float>() : results.front();
}

vetra::tensor<float> executeRelu(const nodeCall& call, nodeInputs& in) {
    auto& op = makeOperator<vetra::Relu<float, float>>(call);
    return op.compute(in[0]);
}

vetra::tensor<float> executeAdd(const nodeCall& call, nodeInputs& in) {
    auto& op = makeOperator<vetra::Add<float, float, float>>(call);
    return op.compute(in[0], in[1]);
}

}  // namespace brelo
