#include "node_execution.h"
#include "operators/GlobalAveragePool"
#include "operators/MaxPool"

namespace brelo {

vetra::tensor<float> executeMaxPool(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    const std::vector<int> none;
    auto& op =
        makeOperator<vetra::MaxPool<float, float>>(holder, node, 0, 0, none, none, none, none, std::string("NOTSET"));
    return op.compute(in[0]);
}

vetra::tensor<float> executeGlobalAveragePool(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    return makeOperator<vetra::GlobalAveragePool<float, float>>(holder, node).compute(in[0]);
}

}  // namespace brelo
