#pragma once

// The parameter table of parameters.def as data, and the layout of the
// parameter blob: every array in table order, each starting at a multiple of
// 64 bytes, zero bytes in between, none after the last.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brelo {

enum class elementType { float32, int64 };

struct parameterInfo {
    std::string name;
    elementType type;
    std::vector<size_t> shape;

    size_t count() const {
        size_t n = 1;
        for (size_t d : shape) n *= d;
        return n;
    }
    size_t elementBytes() const { return type == elementType::int64 ? 8 : 4; }
    size_t bytes() const { return count() * elementBytes(); }
};

constexpr size_t blobAlignment = 64;

inline const std::vector<parameterInfo>& parameterManifest() {
    // A constant table, turned into parameterInfo once at run time: cheap
    // to compile, unlike 237 initialiser lists of strings and vectors.
    struct entry {
        const char* name;
        elementType type;
        size_t dims[4];  // unused trailing dimensions are 0
    };
    static const entry table[] = {
#define BRELO_ELEMENT_float elementType::float32
#define BRELO_ELEMENT_int64 elementType::int64
#define PARAM(name, type, ...) {#name, BRELO_ELEMENT_##type, {__VA_ARGS__}},
#include "parameters.def"
#undef PARAM
#undef BRELO_ELEMENT_float
#undef BRELO_ELEMENT_int64
    };
    static const std::vector<parameterInfo> manifest = [] {
        std::vector<parameterInfo> list;
        for (const entry& e : table) {
            parameterInfo p{e.name, e.type, {}};
            for (size_t d : e.dims)
                if (d != 0) p.shape.push_back(d);
            list.push_back(p);
        }
        return list;
    }();
    return manifest;
}

// Byte offset of each array in the blob, plus the blob's total size last.
inline std::vector<size_t> blobOffsets() {
    std::vector<size_t> offsets;
    size_t end = 0;
    for (const parameterInfo& p : parameterManifest()) {
        size_t start = (end + blobAlignment - 1) / blobAlignment * blobAlignment;
        offsets.push_back(start);
        end = start + p.bytes();
    }
    offsets.push_back(end);
    return offsets;
}

}  // namespace brelo
