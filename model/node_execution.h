#pragma once

// Running one node: construct its operator (kept in holder), set the node's
// attributes, call compute with the inputs.

#include <memory>
#include <vector>

#include "core/tensor"
#include "network_graph.h"
#include "operators/baseOperator"
#include "operators/detail/conv_followers.h"
#include "parameter_set.h"

namespace brelo {

typedef std::vector<vetra::tensor<float>> nodeInputs;

// One function per operator kind, grouped into files that compile in parallel.

// followers (or nullptr): the element-wise nodes after the Conv for it to
// compute too, their results left in followers->outputs.
vetra::tensor<float> executeConv(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder,
                                 vetra::convFollowers<float>* followers);
vetra::tensor<float> executeMaxPool(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeGlobalAveragePool(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeMatMul(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeSoftmax(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeBatchNormalization(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeRelu(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeAdd(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeTranspose(const networkNode& node, nodeInputs& in, std::shared_ptr<void>& holder);
vetra::tensor<float> executeReshape(const networkNode& node, nodeInputs& in, const parameterSet& parameters,
                                    std::shared_ptr<void>& holder);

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

// Constructs the operator, keeps it in holder and sets its attributes.
template <typename Op, typename... Args>
Op& makeOperator(std::shared_ptr<void>& holder, const networkNode& node, Args... args) {
    auto op = std::make_shared<Op>(node.name, args...);
    holder = op;
    applyAttributes(*op, node);
    return *op;
}

}  // namespace brelo
