#pragma once

// The parameter tensors of one run, in creation order, found by name.

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/tensor"

namespace brelo {

class parameterSet {
public:
    parameterSet() = default;
    parameterSet(const parameterSet&) = delete;
    parameterSet& operator=(const parameterSet&) = delete;
    parameterSet(parameterSet&&) = default;
    parameterSet& operator=(parameterSet&&) = default;
    ~parameterSet() { clear(); }

    void add(const vetra::tensor<float>& t);
    void add(const vetra::tensor<long>& t);

    bool has(const std::string& name) const { return _index.count(name) != 0; }
    // The named tensor, or the null tensor when there is none of that type.
    vetra::tensor<float> floatTensor(const std::string& name) const;
    vetra::tensor<long> integerTensor(const std::string& name) const;
    size_t size() const { return _tensors.size(); }

    // Releases the tensors, last created first.
    void clear();

private:
    std::vector<std::variant<vetra::tensor<float>, vetra::tensor<long>>> _tensors;
    std::map<std::string, size_t> _index;
};

}  // namespace brelo
