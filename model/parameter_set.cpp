/*
 * Keeps float and integer tensors in one list, in the order they were added, with a map from name
 * to position that the lookups go through.
 */
#include "parameter_set.h"

namespace brelo {

void parameterSet::add(const vetra::tensor<float>& t) {
    // The size before adding is the new tensor's position. A repeated name then finds the newer
    // tensor, while the older one stays in the list.
    _index[t.name()] = _tensors.size();
    _tensors.emplace_back(t);
}

void parameterSet::add(const vetra::tensor<long>& t) {
    _index[t.name()] = _tensors.size();
    _tensors.emplace_back(t);
}

vetra::tensor<float> parameterSet::floatTensor(const std::string& name) const {
    auto found = _index.find(name);
    if (found == _index.end()) return vetra::NULL_TENSOR<float>();
    // get_if gives null when the name belongs to a tensor of the other type.
    const auto* t = std::get_if<vetra::tensor<float>>(&_tensors[found->second]);
    return t ? *t : vetra::NULL_TENSOR<float>();
}

vetra::tensor<long> parameterSet::integerTensor(const std::string& name) const {
    auto found = _index.find(name);
    if (found == _index.end()) return vetra::NULL_TENSOR<long>();
    const auto* t = std::get_if<vetra::tensor<long>>(&_tensors[found->second]);
    return t ? *t : vetra::NULL_TENSOR<long>();
}

void parameterSet::clear() {
    // A vector destroys front to back; the run releases in reverse.
    while (!_tensors.empty()) _tensors.pop_back();
    _index.clear();
}

}  // namespace brelo
