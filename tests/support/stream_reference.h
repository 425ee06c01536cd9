// What formatted stream input makes of a data file under the line rule: each
// line read with operator>> until a token fails, at most n values. The oracle
// the tensor reader is checked against, by the tests and the fuzz targets.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace reference {

template <typename T = float>
std::vector<T> streamValues(const std::string& text, size_t n) {
    std::istringstream file(text);
    std::string line;
    std::vector<T> values;
    while (values.size() < n && std::getline(file, line)) {
        std::istringstream in(line);
        T v;
        while (values.size() < n && in >> v) values.push_back(v);
    }
    return values;
}

}  // namespace reference
