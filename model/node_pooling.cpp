#include "node_execution.h"
#include "operators/GlobalAveragePool"
#include "operators/MaxPool"

namespace brelo {

vetra::tensor<float> executeMaxPool(const nodeCall& call, nodeInputs& in) {
    const std::vector<int> none;
    auto& op = makeOperator<vetra::MaxPool<float, float>>(call, 0, 0, none, none, none, none, std::string("NOTSET"));
    return op.compute(in[0]);
}

vetra::tensor<float> executeGlobalAveragePool(const nodeCall& call, nodeInputs& in) {
    return makeOperator<vetra::GlobalAveragePool<float, float>>(call).compute(in[0]);
}

}  // namespace brelo
