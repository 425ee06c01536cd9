#include "node_execution.h"
#include "operators/Conv"

namespace brelo {

vetra::tensor<float> executeConv(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder,
                                 vetra::convFollowers<float>* followers) {
    const std::vector<int> none;
    auto& op =
        makeOperator<vetra::Conv<float, float, float>>(holder, node, std::string("NOTSET"), none, 1, none, none, none);
    op.setFollowers(followers);
    // The network's convolutions have no bias.
    return op.compute(in[0], in[1], vetra::NULL_TENSOR<float>());
}

}  // namespace brelo
