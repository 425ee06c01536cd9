#include "node_execution.h"
#include "operators/Conv"

namespace brelo {

vetra::tensor<float> executeConv(const nodeCall& call, nodeInputs& in, vetra::convFollowers<float>* followers) {
    const std::vector<int> none;
    auto& op = makeOperator<vetra::Conv<float, float, float>>(call, std::string("NOTSET"), none, 1, none, none, none);
    // The network's convolutions have no bias.
    const vetra::tensor<float> noBias = vetra::NULL_TENSOR<float>();
    return followers ? op.compute(in[0], in[1], noBias, *followers) : op.compute(in[0], in[1], noBias);
}

}  // namespace brelo
