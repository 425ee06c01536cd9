#include "node_execution.h"
#include "operators/MatMul"
#include "operators/Softmax"

namespace brelo {

vetra::tensor<float> executeMatMul(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    return makeOperator<vetra::MatMul<float, float, float>>(holder, node).compute(in[0], in[1]);
}

vetra::tensor<float> executeSoftmax(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    return makeOperator<vetra::Softmax<float, float>>(holder, node).compute(in[0]);
}

}  // namespace brelo
