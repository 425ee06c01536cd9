#include "node_execution.h"
#include "operators/GlobalAveragePool"
#include "operators/MaxPool"

namespace brelo {

vetra::tensor<float> executePooling(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    if (node.kind == operatorKind::MaxPool) {
        const std::vector<int> none;
        auto& op = makeOperator<vetra::MaxPool<float, float>>(holder, node, 0, 0, none, none, none, none,
                                                               std::string("NOTSET"));
        return op.compute(in[0]);
    }
    return makeOperator<vetra::GlobalAveragePool<float, float>>(holder, node).compute(in[0]);
}

}  // namespace brelo
