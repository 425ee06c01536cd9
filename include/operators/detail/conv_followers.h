// The element-wise nodes a run asks a Conv to compute behind it: on each
// block of the convolution's output while that block is still in cache, each
// into a tensor of its own, with the name and the bits its own operator would
// give, except a result that only the next of them reads, which the run may
// ask not to be stored. The run checks beforehand that each node's operator
// would accept its inputs.
#pragma once

#include <string>
#include <vector>

#include "../../core/tensor"
#include "kernels/fused_passes.h"

namespace vetra {

template <typename T>
struct convFollowers {
    struct follower {
        kernels::passKind kind;
        tensor<T> other;                // PASS_ADD: the other operand
        bool otherFirst = false;        // PASS_ADD: other + x
        kernels::batchNormArgs norm{};  // PASS_BATCHNORM
        // Read by nothing but the next follower: its result is not stored
        // and comes back as the null tensor. Ignored on the last follower.
        bool unread = false;
    };
    std::vector<follower> wanted;
    // After the Conv's compute: one result per wanted follower, or none when
    // the Conv could not take them (their nodes then run as usual). At most
    // kernels::maxFollowingPasses are taken.
    std::vector<tensor<T>> outputs;
};

// BatchNormalization and Relu give their result their input's name, Add none.
inline std::string followerResultName(kernels::passKind kind, const std::string& input) {
    return kind == kernels::PASS_ADD ? std::string() : input;
}

}  // namespace vetra
