#include "node_execution.h"
#include "operators/MatMul"
#include "operators/Softmax"

namespace brelo {

vetra::tensor<float> executeMatMul(const nodeCall& call, nodeInputs& in) {
    return makeOperator<vetra::MatMul<float, float, float>>(call).compute(in[0], in[1]);
}

vetra::tensor<float> executeSoftmax(const nodeCall& call, nodeInputs& in) {
    return makeOperator<vetra::Softmax<float, float>>(call).compute(in[0]);
}

}  // namespace brelo
