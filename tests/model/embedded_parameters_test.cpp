// The parameters built into the executable: names, types, shapes, creation
// order, in-place views, and the values every parameter set must hold.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_parameters.h"
#include "parameter_manifest.h"

using namespace brelo;

namespace {

// Built on the first call and kept until the program ends, so the arrays are looked up through one
// shared set instead of a new one per test.
const parameterSet& parameters() {
    static const parameterSet set = embeddedParameters();
    return set;
}

// Accepts the kind alone or followed by digits only: "mean" and "mean39" pass, "mean_x" fails. For
// the bare kind the search starts at the end of the name and finds nothing, which also counts as a
// match.
bool isSetMember(const std::string& name, const std::string& kind) {
    if (name.compare(0, kind.size(), kind) != 0) return false;
    return name.find_first_not_of("0123456789", kind.size()) == std::string::npos;
}

// The float nearest to the decimal with the same six leading decimals.
bool isSixDecimal(float v) {
    // Widening to double first keeps the product from being rounded to a float. For 0.000844f it
    // is very close to 844, llround gives 844, and "844e-6" parses back to the same float; a value
    // with more decimals comes back different.
    const long long micro = std::llround(double(v) * 1e6);
    char text[40];
    int n = std::snprintf(text, sizeof text, "%llde-6", micro);
    float back = 0;
    std::from_chars(text, text + n, back);
    return back == v;
}

}  // namespace

TEST(EmbeddedParameters, TableHasTheNetworksArrays) {
    const std::vector<parameterInfo>& manifest = parameterManifest();
    ASSERT_EQ(manifest.size(), 237u);
    size_t floats = 0, integers = 0;
    // The conditional yields one of the two counters itself, so += updates it directly. Whatever
    // is not float32 lands in integers.
    for (const parameterInfo& p : manifest) (p.type == elementType::float32 ? floats : integers) += p.count();
    EXPECT_EQ(floats, 20867627u);
    EXPECT_EQ(integers, 2u);
    // The creation order begins at the head and ends at the first layer.
    EXPECT_EQ(manifest[0].name, "dense_kernel_0");
    EXPECT_EQ(manifest[2].name, "xception_block14_sepconv2_act_Relu_0_reshape_start");
    EXPECT_EQ(manifest[3].name, "scale");
    EXPECT_EQ(manifest[7].name, "block14_sepconv2_depthwise_kernel_0");
    EXPECT_EQ(manifest[235].name, "var39");
    EXPECT_EQ(manifest[236].name, "block1_conv1_kernel_0");
}

TEST(EmbeddedParameters, ViewsTheArraysInPlaceWithTheirShapes) {
    const std::vector<parameterInfo>& manifest = parameterManifest();
    ASSERT_EQ(parameters().size(), manifest.size());
    for (const parameterInfo& p : manifest) {
        SCOPED_TRACE(p.name);
        // Filled by either branch and checked once below. The tensor has left its scope by then,
        // so data serves as an address and is not read through.
        const void* data;
        std::vector<size_t> shape;
        uint16_t flags;
        if (p.type == elementType::int64) {
            vetra::tensor<long> t = parameters().integerTensor(p.name);
            data = t.data(), shape = t.shape(), flags = t.memFlags();
            EXPECT_EQ(t.name(), p.name);
        } else {
            vetra::tensor<float> t = parameters().floatTensor(p.name);
            data = t.data(), shape = t.shape(), flags = t.memFlags();
            EXPECT_EQ(t.name(), p.name);
        }
        EXPECT_EQ(shape, p.shape);
        // Compared for equality, so another flag set beside MEM_EXTERNAL fails too.
        EXPECT_EQ(flags, vetra::MEM_EXTERNAL);
        // 64 bytes is the width of an AVX-512 register; an array starting on such a boundary can
        // be read with aligned loads.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 64, 0u);
    }
    // 529984 is 728 * 728; the 6144 below is 2048 * 3, matching the three values of dense_bias_0.
    EXPECT_EQ(parameters().floatTensor("W30").length(), 529984u);
    EXPECT_EQ(parameters().floatTensor("dense_kernel_0").length(), 6144u);
    // A second set views the same arrays: nothing was copied.
    parameterSet again = embeddedParameters();
    EXPECT_EQ(again.floatTensor("W").data(), parameters().floatTensor("W").data());
}

TEST(EmbeddedParameters, ReleasingTheViewsLeavesTheArrays) {
    const float* w;
    float first;
    {
        // The set dies at the closing brace while w lives on. The read of w[0] after it holds only
        // because the array belongs to neither the set nor its tensors.
        parameterSet set = embeddedParameters();
        w = set.floatTensor("W1").data();
        first = w[0];
    }
    EXPECT_EQ(w[0], first);
    EXPECT_EQ(parameters().floatTensor("W1").data(), w);
}

TEST(EmbeddedParameters, HoldTheFixedValues) {
    // In the ONNX Reshape operator a 0 keeps the input's dimension and -1 takes whatever is left,
    // so {0, -1} keeps the batch and flattens the rest.
    vetra::tensor<long> shape = parameters().integerTensor("xception_block14_sepconv2_act_Relu_0_reshape_start");
    ASSERT_EQ(shape.length(), 2u);
    EXPECT_EQ(shape.data()[0], 0);
    EXPECT_EQ(shape.data()[1], -1);
    vetra::tensor<float> bias = parameters().floatTensor("dense_bias_0");
    ASSERT_EQ(bias.length(), 3u);
    EXPECT_EQ(bias.data()[0], 0.000844f);
    EXPECT_EQ(bias.data()[1], -0.009747f);
    EXPECT_EQ(bias.data()[2], 0.00756f);

    int sets = 0;
    for (const parameterInfo& p : parameterManifest()) {
        if (!isSetMember(p.name, "mean") && !isSetMember(p.name, "var")) continue;
        ++sets;
        // The first letter is enough here, since the filter above lets through only "mean" and
        // "var" names.
        const float expected = p.name[0] == 'm' ? 0.0f : 1.0f;
        vetra::tensor<float> t = parameters().floatTensor(p.name);
        // Mismatches are counted so that a bad array gives one failure with its name, not one per
        // element.
        size_t wrong = 0;
        for (size_t i = 0; i < t.length(); ++i) wrong += t.data()[i] != expected;
        EXPECT_EQ(wrong, 0u) << p.name;
    }
    // A mean and a var for each of the 40 normalisations.
    EXPECT_EQ(sets, 80);
}

TEST(EmbeddedParameters, EveryFloatIsASixDecimalNumber) {
    for (const parameterInfo& p : parameterManifest()) {
        if (p.type != elementType::float32) continue;
        vetra::tensor<float> t = parameters().floatTensor(p.name);
        size_t wrong = 0;
        // Finiteness is asked separately because llround has no specified result for NaN or
        // infinity.
        for (size_t i = 0; i < t.length(); ++i) wrong += !isSixDecimal(t.data()[i]) || !std::isfinite(t.data()[i]);
        EXPECT_EQ(wrong, 0u) << p.name;
    }
}
