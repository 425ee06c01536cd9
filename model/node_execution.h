#pragma once

// Running one node: construct its operator (kept in holder) on the run's
// context, set the node's attributes, call compute with the inputs.

#include <memory>
#include <vector>

#include "core/tensor"
#include "network_graph.h"
#include "operators/baseOperator"
#include "operators/detail/conv_followers.h"
#include "operators/detail/run_context.h"
#include "parameter_set.h"

namespace brelo {

typedef std::vector<vetra::tensor<float>> nodeInputs;

// What each node's function is handed besides its inputs: the node, the
// run's context (which must outlive the operator), and where its operator is
// kept.
struct nodeCall {
    const networkNode& node;
    const vetra::runContext& context;
    std::shared_ptr<void>& holder;
};

// One function per operator kind, grouped into files that compile in parallel.

// followers (or nullptr): the element-wise nodes after the Conv for it to
// compute too, their results left in followers->outputs.
vetra::tensor<float> executeConv(const nodeCall& call, nodeInputs& in, vetra::convFollowers<float>* followers);
vetra::tensor<float> executeMaxPool(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeGlobalAveragePool(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeMatMul(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeSoftmax(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeBatchNormalization(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeRelu(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeAdd(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeTranspose(const nodeCall& call, nodeInputs& in);
vetra::tensor<float> executeReshape(const nodeCall& call, nodeInputs& in, const parameterSet& parameters);

template <typename To, typename Ti1, typename Ti2>
void applyAttributes(vetra::baseOperator<To, Ti1, Ti2>& op, const networkNode& node) {
    for (const nodeAttribute& a : node.attributes) {
        switch (a.type) {
            case nodeAttribute::integer: op.setAttribute(a.id, a.intValue); break;
            case nodeAttribute::integers: op.setAttribute(a.id, a.intValues); break;
            case nodeAttribute::text: op.setAttribute(a.id, a.textValue); break;
            case nodeAttribute::real: op.setAttribute(a.id, a.realValue); break;
        }
    }
}

// Constructs the operator on the call's context, keeps it in the call's
// holder and sets its attributes.
template <typename Op, typename... Args>
Op& makeOperator(const nodeCall& call, Args... args) {
    auto op = std::make_shared<Op>(call.node.name, args...);
    call.holder = op;
    op->bind(call.context);
    applyAttributes(*op, call.node);
    return *op;
}

}  // namespace brelo
