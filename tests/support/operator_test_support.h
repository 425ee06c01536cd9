// Helpers shared by the operator tests: building tensors from value lists,
// reading them back, tensors whose storage could not be allocated, and what
// a call writes to the two streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/tensor"

namespace testing_support {

template <typename T>
vetra::tensor<T> makeTensor(std::vector<size_t> shape, const std::vector<T>& values, std::string name = "") {
    vetra::tensor<T> t(shape, name, vetra::INIT_NONE);
    EXPECT_EQ(t.length(), values.size()) << "test table: shape and value count disagree";
    for (size_t i = 0; i < values.size() && i < t.length(); ++i) t.data()[i] = values[i];
    return t;
}

template <typename T>
std::vector<T> valuesOf(const vetra::tensor<T>& t) {
    if (t.data() == nullptr) return std::vector<T>();
    return std::vector<T>(t.data(), t.data() + t.length());
}

inline uint32_t bitsOf(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A tensor that claims elements but has no storage: its allocation fails and
// says so. The byte size overflows size_t, so no real allocation is tried.
inline vetra::tensor<float> tensorWithoutStorage(std::vector<size_t> shape) {
    size_t count = 1;
    bool overflows = false;
    for (size_t d : shape) overflows = overflows || __builtin_mul_overflow(count, d, &count);
    overflows = overflows || count > SIZE_MAX / sizeof(float);
    EXPECT_TRUE(overflows) << "test setup: this shape could really be allocated";
    testing::internal::CaptureStderr();
    vetra::tensor<float> t(shape, "unallocated");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error: Could not allocate memory for tensor.\n");
    EXPECT_EQ(t.data(), nullptr);
    EXPECT_GT(t.length(), 0u);
    return t;
}

// A call's result with what it wrote to standard output and standard error.
template <typename Result>
struct captured {
    Result y;
    std::string out, err;
};

template <typename Call>
captured<decltype(std::declval<Call>()())> captureStreams(Call call) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    captured<decltype(std::declval<Call>()())> c{call(), "", ""};
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

}  // namespace testing_support
