#pragma once

// The stand-in parameter set: deterministic values for every array of the
// manifest, the same bits on every machine and compiler. Every value is made
// as an integer count of millionths and converted from its decimal text,
// which rounds once, to the nearest float; no floating-point arithmetic
// takes part.
//
// Kernels are He-scaled uniform noise (bound sqrt(6 / fan-in)). Normalisation
// sets are folded: mean 0, var 1, the scale a per-layer factor times a
// per-channel draw in [0.8, 1.2], the bias a draw in [-0.1, 0.1]. The dense
// kernel carries a factor too. The factors (standin_factors.h) come from
// calibrate_standin, which tunes them on the sample input.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "parameter_manifest.h"

namespace brelo {
namespace standin {

constexpr uint64_t seed = 0x6272656c6f2d3031ull;
constexpr int64_t unit = 1000000;  // millionths in one

// splitmix64: a 64-bit integer stream, one per array.
class randomStream {
public:
    explicit randomStream(uint64_t state) : _state(state) {}
    uint64_t next() {
        uint64_t z = (_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int64_t between(int64_t low, int64_t high) {
        return low + static_cast<int64_t>(next() % static_cast<uint64_t>(high - low + 1));
    }

private:
    uint64_t _state;
};

inline uint64_t nameHash(const std::string& name) {
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

inline uint64_t isqrt(uint64_t n) {
    uint64_t r = 0, bit = uint64_t(1) << 62;
    while (bit > n) bit >>= 2;
    while (bit) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

// The float nearest to micro / 1e6, through its decimal text.
inline float fromMillionths(int64_t micro) {
    const uint64_t magnitude = micro < 0 ? uint64_t(-micro) : uint64_t(micro);
    char text[40];
    int length = std::snprintf(text, sizeof text, "%s%llu.%06llu", micro < 0 ? "-" : "",
                               static_cast<unsigned long long>(magnitude / unit),
                               static_cast<unsigned long long>(magnitude % unit));
    float value = 0;
    std::from_chars(text, text + length, value);
    return value;
}

// "scale", "scale7": a normalisation array of the given kind.
inline bool isSetMember(const std::string& name, const std::string& kind) {
    if (name.compare(0, kind.size(), kind) != 0) return false;
    for (size_t i = kind.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// Integer values (millionths for float arrays) of one array; factor is the
// calibrated factor of a scale array or the dense kernel, in millionths.
inline std::vector<int64_t> arrayValues(const parameterInfo& p, int64_t factor) {
    const size_t n = p.count();
    randomStream random(seed ^ nameHash(p.name));
    std::vector<int64_t> v(n, 0);
    if (p.type == elementType::int64) {  // the reshape shape: keep dimension 0, flatten the rest
        v = {0, -1};
    } else if (p.name == "dense_bias_0") {
        v = {844, -9747, 7560};
    } else if (isSetMember(p.name, "mean")) {
        // all 0
    } else if (isSetMember(p.name, "var")) {
        for (int64_t& x : v) x = unit;
    } else if (isSetMember(p.name, "scale")) {
        for (int64_t& x : v) x = (factor * random.between(800000, 1200000) + unit / 2) / unit;
    } else if (isSetMember(p.name, "bias")) {
        for (int64_t& x : v) x = random.between(-100000, 100000);
    } else {
        // A kernel: the dense one is {inputs, outputs}, the others
        // {outputs, inputs, kH, kW}.
        const uint64_t fanIn = p.name == "dense_kernel_0" ? p.shape[0] : p.count() / p.shape[0];
        int64_t bound = static_cast<int64_t>(isqrt(6 * uint64_t(unit) * uint64_t(unit) / fanIn));
        if (p.name == "dense_kernel_0") bound = bound * factor / unit;
        for (int64_t& x : v) x = random.between(-bound, bound);
    }
    return v;
}

// Writes one array's bytes (little-endian host) to out.
inline void encodeArray(const parameterInfo& p, const std::vector<int64_t>& v, unsigned char* out) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (p.type == elementType::int64) {
            std::memcpy(out + 8 * i, &v[i], 8);
        } else {
            float f = fromMillionths(v[i]);
            std::memcpy(out + 4 * i, &f, 4);
        }
    }
}

// The whole blob for a factor table (missing entries count as 1).
inline std::vector<unsigned char> makeBlob(const std::map<std::string, int64_t>& factors) {
    const std::vector<size_t> offsets = blobOffsets();
    std::vector<unsigned char> bytes(offsets.back(), 0);
    const std::vector<parameterInfo>& manifest = parameterManifest();
    for (size_t i = 0; i < manifest.size(); ++i) {
        auto f = factors.find(manifest[i].name);
        const int64_t factor = f == factors.end() ? unit : f->second;
        encodeArray(manifest[i], arrayValues(manifest[i], factor), bytes.data() + offsets[i]);
    }
    return bytes;
}

}  // namespace standin
}  // namespace brelo
