// Name, element count and shape: the part of a tensor that is not storage.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vetra {

template <typename T>
class placeHolder {
public:
    std::string name() const { return _name; }
    std::vector<size_t> shape() const { return _shape; }
    size_t rank() const { return _shape.size(); }
    size_t length() const { return _length; }

protected:
    std::string _name;
    size_t _length = 0;
    std::vector<size_t> _shape;
};

}  // namespace vetra
