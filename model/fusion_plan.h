#pragma once

// Which element-wise nodes each Conv computes behind it, and why each may:
// worked out once from the node list and the parameters, before any run,
// and never changed after. Each run hands a Conv's compute its chain and
// keeps the followers' results itself until their own steps take them.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "core/tensor"
#include "network_graph.h"
#include "operators/detail/conv_followers.h"
#include "parameter_set.h"

namespace brelo {

// A node the Conv before it computes too. Every follower reads the output
// of the node before it; the rest of what it reads is known before the Conv
// runs, and its operator would take it without a message.
struct plannedFollower {
    size_t step;
    vetra::kernels::passKind pass;
    // BatchNormalization: its epsilon and the parameters its operator takes
    // for the Conv's output channels.
    vetra::kernels::batchNormArgs norm{};
    // Add: the operand that is not the chain, made by neither the Conv nor a
    // node after it, and whether it is the first operand.
    std::string other;
    bool otherFirst = false;
    // No node but the next follower reads its output, and it is not the
    // network's result.
    bool unread = false;
};

// The BatchNormalization, Relu and Add nodes right after a Conv, up to the
// first that does not fit, at most vetra::kernels::maxFollowingPasses.
struct fusedChain {
    size_t conv;
    size_t channels;  // the Conv's output channels: its weights' first extent
    std::vector<plannedFollower> followers;
};

class fusionPlan {
public:
    // Convolution weights and normalisation parameters are looked up among
    // the parameters; a Conv whose weights are not there has no chain. The
    // plan refers to both, which must outlive it.
    fusionPlan(const std::vector<networkNode>& nodes, const parameterSet& parameters);

    const std::vector<networkNode>& nodes() const { return _nodes; }
    const parameterSet& parameters() const { return _parameters; }

    const std::vector<fusedChain>& chains() const { return _chains; }
    // The chain behind the Conv at step, or nullptr.
    const fusedChain* chainBehind(size_t step) const;

private:
    const std::vector<networkNode>& _nodes;
    const parameterSet& _parameters;
    std::vector<fusedChain> _chains;
    std::map<size_t, size_t> _chainOfConv;
};

}  // namespace brelo
