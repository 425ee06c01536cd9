#include "fusion_plan.h"

#include "operators/BatchNormalization"

namespace brelo {

using vetra::tensor;

namespace {

const nodeAttribute* realAttribute(const networkNode& node, vetra::OPATTR id) {
    for (const nodeAttribute& a : node.attributes)
        if (a.id == id && a.type == nodeAttribute::real) return &a;
    return nullptr;
}

// The node at step as the next follower of chain, whose last node is the one
// before; false when it does not fit.
bool follows(const std::vector<networkNode>& nodes, size_t step, const fusedChain& chain,
             const parameterSet& parameters, plannedFollower& f) {
    typedef vetra::BatchNormalization<float, float, float> batchNorm;
    const networkNode& node = nodes[step];
    const std::string& previous = nodes[step - 1].name;
    f.step = step;
    switch (node.kind) {
        case operatorKind::BatchNormalization: {
            const nodeAttribute* epsilon = realAttribute(node, vetra::epsilon);
            if (node.inputs.size() != 5 || node.inputs[0] != previous || epsilon == nullptr) return false;
            tensor<float> p[4];
            for (int i = 0; i < 4; ++i) p[i] = parameters.floatTensor(node.inputs[1 + i]);
            if (!batchNorm::usableParameters(chain.channels, p[0], p[1], p[2], p[3])) return false;
            f.pass = vetra::kernels::PASS_BATCHNORM;
            f.norm = {p[0].data(), p[1].data(), p[2].data(), p[3].data(), epsilon->realValue};
            return true;
        }
        case operatorKind::Relu:
            f.pass = vetra::kernels::PASS_RELU;
            return !node.inputs.empty() && node.inputs[0] == previous;
        case operatorKind::Add: {
            if (node.inputs.size() != 2) return false;
            f.pass = vetra::kernels::PASS_ADD;
            f.otherFirst = node.inputs[1] == previous;
            if (!f.otherFirst && node.inputs[0] != previous) return false;
            f.other = node.inputs[f.otherFirst ? 0 : 1];
            // What the Conv or a node after it makes is not there yet when
            // the Conv runs.
            for (size_t k = chain.conv; k < nodes.size(); ++k)
                if (nodes[k].name == f.other) return false;
            return true;
        }
        default: return false;
    }
}

// Whether the output of the node at step is read by the node at reader
// alone, and is not the network's result.
bool readOnlyBy(const std::vector<networkNode>& nodes, size_t step, size_t reader) {
    if (step + 1 == nodes.size()) return false;
    for (size_t k = step + 1; k < nodes.size(); ++k)
        if (k != reader)
            for (const std::string& name : nodes[k].inputs)
                if (name == nodes[step].name) return false;
    return true;
}

}  // namespace

fusionPlan::fusionPlan(const std::vector<networkNode>& nodes, const parameterSet& parameters)
    : _nodes(nodes), _parameters(parameters) {
    for (size_t step = 0; step < nodes.size(); ++step) {
        const networkNode& conv = nodes[step];
        if (conv.kind != operatorKind::Conv || conv.inputs.size() < 2) continue;
        const tensor<float> W = parameters.floatTensor(conv.inputs[1]);
        if (W.rank() == 0) continue;
        fusedChain chain{step, W.shape()[0], {}};
        for (size_t next = step + 1;
             next < nodes.size() && chain.followers.size() < size_t(vetra::kernels::maxFollowingPasses); ++next) {
            plannedFollower f;
            if (!follows(nodes, next, chain, parameters, f)) break;
            chain.followers.push_back(f);
        }
        if (chain.followers.empty()) continue;
        for (size_t k = 0; k + 1 < chain.followers.size(); ++k)
            chain.followers[k].unread = readOnlyBy(nodes, chain.followers[k].step, chain.followers[k + 1].step);
        _chainOfConv[step] = _chains.size();
        _chains.push_back(chain);
    }
}

const fusedChain* fusionPlan::chainBehind(size_t step) const {
    const auto found = _chainOfConv.find(step);
    return found == _chainOfConv.end() ? nullptr : &_chains[found->second];
}

}  // namespace brelo
