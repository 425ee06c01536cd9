/*
 * Computes a node as MatMul on two inputs or, for any other kind, as Softmax on one, leaving the
 * operator in holder.
 */
#include "node_execution.h"
#include "operators/MatMul"
#include "operators/Softmax"

namespace brelo {

vetra::tensor<float> executeDense(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder) {
    if (node.kind == operatorKind::MatMul)
        return makeOperator<vetra::MatMul<float, float, float>>(holder, node).compute(in[0], in[1]);
    return makeOperator<vetra::Softmax<float, float>>(holder, node).compute(in[0]);
}

}  // namespace brelo
