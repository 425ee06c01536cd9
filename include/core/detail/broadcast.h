// Multidirectional broadcasting of two operands to one common shape.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "../tensor"

namespace vetra {

namespace detail {

inline std::string joinDimensions(const std::vector<size_t>& shape) {
    std::string text;
    for (size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
    return text;
}

}  // namespace detail

template <typename T1, typename T2>
std::vector<size_t> getTargetShape(tensor<T1> a, tensor<T2> b) {
    std::vector<size_t> sa = a.shape(), sb = b.shape();
    if (sa == sb) return sa;
    const bool aLonger = sb.size() < sa.size();
    const std::vector<size_t>& longer = aLonger ? sa : sb;
    const size_t lead = aLonger ? sa.size() - sb.size() : sb.size() - sa.size();
    std::vector<size_t> target(longer.begin(), longer.begin() + lead);
    for (size_t k = lead; k < longer.size(); ++k) {
        size_t x = aLonger ? sa[k] : sa[k - lead];
        size_t y = aLonger ? sb[k - lead] : sb[k];
        if (x == y || y == 1) {
            target.push_back(x);
        } else if (x == 1) {
            target.push_back(y);
        } else {
            reportError("operands could not be broadcast together with shapes (" + detail::joinDimensions(sa) + ") (" +
                        detail::joinDimensions(sb) + ")\n");
            return std::vector<size_t>();
        }
    }
    return target;
}

template <typename T>
tensor<T> broadcast(tensor<T> a, std::vector<size_t> target) {
    const std::vector<size_t> shape = a.shape();
    const size_t r = shape.size(), m = target.size();
    if (m < r) return NULL_TENSOR<T>();
    if (shape == target) return a;
    if (r == 1 && shape[0] == 1) return tensor<T>(target, a.name(), INIT_VALUE, a[0]);
    if (m == r) {
        for (size_t k = 0; k < r; ++k)
            if (shape[k] != target[k] && shape[k] != 1) return NULL_TENSOR<T>();
        tensor<T> result(target, "", INIT_NONE);
        // Every index of the target in row-major order, any rank.
        std::vector<size_t> index(r, 0), source(r, 0);
        for (INDEX p = 0; result.data() != nullptr && p < result.length(); ++p) {
            for (size_t k = 0; k < r; ++k) source[k] = shape[k] == target[k] ? index[k] : 0;
            result(index) = a(source);
            for (size_t k = r; k-- > 0;) {
                if (++index[k] < target[k]) break;
                index[k] = 0;
            }
        }
        return result;
    }
    std::vector<size_t> padded(m - r, 1);
    padded.insert(padded.end(), shape.begin(), shape.end());
    // A tensor without storage has no values to spread; it spreads zeros.
    tensor<T> expanded(padded, "", a.data() != nullptr ? INIT_NONE : INIT_ZERO);
    if (a.data() != nullptr && expanded.data() != nullptr)
        std::copy(a.data(), a.data() + std::min(a.length(), expanded.length()), expanded.data());
    return broadcast(expanded, target);
}

template <typename T1, typename T2>
std::vector<size_t> binaryBroadcastReShape(tensor<T1>& a, tensor<T2>& b) {
    std::vector<size_t> target = getTargetShape(a, b);
    if (!target.empty()) {
        a = broadcast(a, target);
        b = broadcast(b, target);
    }
    return target;
}

}  // namespace vetra
