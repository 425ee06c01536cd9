// The node list against the network's tables: order, names, operators,
// inputs and attribute sets.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "network_graph.h"
#include "parameter_manifest.h"

using namespace brelo;

namespace {

const std::vector<networkNode>& nodes() { return networkNodes(); }

// Steps count from 1 here, while the list counts from 0. Step 0 wraps round to a huge index, for
// which at() throws.
const networkNode& step(size_t s) { return nodes().at(s - 1); }

// Returns a pointer into the node's own list, or null when the attribute is absent. Some checks
// below rely on the null to show that an attribute is not set; those that read through the result
// need it to be there.
const nodeAttribute* find(const networkNode& n, const std::string& name) {
    for (const nodeAttribute& a : n.attributes)
        if (a.name == name) return &a;
    return nullptr;
}

}  // namespace

TEST(NetworkGraph, HasTheOperatorMixOfTheNetwork) {
    ASSERT_EQ(nodes().size(), 172u);
    std::map<std::string, int> count;
    // Counted by printed name, so the names kindName gives are checked along with the mix.
    for (const networkNode& n : nodes()) ++count[kindName(n.kind)];
    // The counts add up to the 172 nodes. Comparing whole maps also fails on an operator that is
    // not listed here.
    const std::map<std::string, int> expected = {
        {"Conv", 74},     {"BatchNormalization", 40}, {"Relu", 35},   {"Add", 13},   {"MaxPool", 4},
        {"Transpose", 2}, {"GlobalAveragePool", 1},   {"Reshape", 1}, {"MatMul", 1}, {"Softmax", 1}};
    EXPECT_EQ(count, expected);
}

// Spot checks across all parts of the network: step, name, operator, inputs.
TEST(NetworkGraph, StepsMatchTheNodeTables) {
    struct row {
        size_t step;
        const char* name;
        const char* op;
        std::vector<std::string> inputs;
    };
    // The rows favour places where the wiring is easy to get wrong. A branch leaves an Add before
    // its Relu: conv2d_1 at step 26 reads Add12 and not Relu32, and Add9 at step 55 takes Add10
    // and not Relu30.
    const row rows[] = {
        {1, "Transpose163", "Transpose", {"input_2"}},
        {2, "block1_conv1", "Conv", {"Transpose163", "block1_conv1_kernel_0"}},
        {3, "block1_conv1_bn", "BatchNormalization", {"block1_conv1", "scale39", "bias39", "mean39", "var39"}},
        {7, "Relu31", "Relu", {"block1_conv2_bn"}},
        {8, "block2_sepconv10", "Conv", {"Relu31", "block2_sepconv1_depthwise_kernel_0"}},
        {14, "conv2d", "Conv", {"Relu31", "conv2d_kernel_0"}},
        {16, "batch_normalization", "BatchNormalization", {"conv2d", "scale34", "bias34", "mean34", "var34"}},
        {18, "Add12", "Add", {"xception_block2_sepconv2_bn_FusedBatchNormV3_0_pooling", "batch_normalization"}},
        {19, "Relu32", "Relu", {"Add12"}},
        {26, "conv2d_1", "Conv", {"Add12", "conv2d_1_kernel_0"}},
        {29, "xception_block3_sepconv2_bn_FusedBatchNormV3_0_pooling", "MaxPool", {"block3_sepconv2_bn"}},
        {39, "block4_sepconv2_bn", "BatchNormalization", {"block4_sepconv21", "scale25", "bias25", "mean25", "var25"}},
        {42, "Add10", "Add", {"xception_block4_sepconv2_bn_FusedBatchNormV3_0_pooling", "batch_normalization_2"}},
        {43, "Relu30", "Relu", {"Add10"}},
        {45, "block5_sepconv11", "Conv", {"block5_sepconv10", "W30"}},
        {51, "Relu18", "Relu", {"block5_sepconv2_bn"}},
        {54, "block5_sepconv3_bn", "BatchNormalization", {"block5_sepconv31", "scale19", "bias19", "mean19", "var19"}},
        {55, "Add9", "Add", {"block5_sepconv3_bn", "Add10"}},
        {107, "Add5", "Add", {"block9_sepconv3_bn", "Add6"}},
        {121, "Relu16", "Relu", {"Add4"}},
        {146, "Add2", "Add", {"block12_sepconv3_bn", "Add3"}},
        {147, "Relu4", "Relu", {"Add2"}},
        {154, "conv2d_3", "Conv", {"Add2", "conv2d_3_kernel_0"}},
        {156, "batch_normalization_3", "BatchNormalization", {"conv2d_3", "scale2", "bias2", "mean2", "var2"}},
        {158, "Add1", "Add", {"xception_block13_sepconv2_bn_FusedBatchNormV3_0_pooling", "batch_normalization_3"}},
        {159, "block14_sepconv10", "Conv", {"Add1", "block14_sepconv1_depthwise_kernel_0"}},
        {164, "block14_sepconv21", "Conv", {"block14_sepconv20", "W"}},
        {165, "block14_sepconv2_bn", "BatchNormalization", {"block14_sepconv21", "scale", "bias", "mean", "var"}},
        {166, "Relu", "Relu", {"block14_sepconv2_bn"}},
        {169,
         "xception_block14_sepconv2_act_Relu_0_reshape",
         "Reshape",
         {"xception_block14_sepconv2_act_Relu_0_transpose", "xception_block14_sepconv2_act_Relu_0_reshape_start"}},
        {170, "dense", "MatMul", {"xception_block14_sepconv2_act_Relu_0_reshape", "dense_kernel_0"}},
        {171, "Add", "Add", {"dense", "dense_bias_0"}},
        {172, "Softmax", "Softmax", {"Add"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("step " + std::to_string(r.step));
        EXPECT_EQ(step(r.step).name, r.name);
        // Both sides are C strings, so EXPECT_EQ would compare their addresses.
        EXPECT_STREQ(kindName(step(r.step).kind), r.op);
        EXPECT_EQ(step(r.step).inputs, r.inputs);
    }
}

// Every input exists when its node runs; every parameter feeds exactly one
// node; node names are unique.
TEST(NetworkGraph, InputsAreDefinedBeforeUseAndParametersUsedOnce) {
    // Every parameter starts at zero, so one that no node reads still appears in the final check,
    // with a count of 0.
    std::map<std::string, int> uses;
    for (const parameterInfo& p : parameterManifest()) uses[p.name] = 0;
    // The network's input is the one name that exists before the first node runs.
    std::set<std::string> defined = {networkInputName};
    for (const networkNode& n : nodes()) {
        for (const std::string& in : n.inputs) {
            // A name in the manifest is counted as a parameter; anything else must be the input or
            // the output of an earlier node.
            if (uses.count(in))
                ++uses[in];
            else
                EXPECT_TRUE(defined.count(in)) << n.name << " reads " << in << " before it exists";
        }
        // Added only after the node's inputs were checked, so a node reading its own output is
        // caught. The insert fails if the name is already taken, by another node or by the
        // network's input.
        EXPECT_TRUE(defined.insert(n.name).second) << n.name << " twice";
    }
    // The sum agrees with the manifest: one kernel for each of 74 Convs, four arrays for each of
    // 40 normalisations, and one each for the Reshape, the MatMul and the last Add make 237.
    for (const auto& [name, count] : uses) EXPECT_EQ(count, 1) << name;
}

TEST(NetworkGraph, AttributesAreSetInAlphabeticalOrder) {
    for (const networkNode& n : nodes()) {
        std::vector<std::string> names;
        for (const nodeAttribute& a : n.attributes) names.push_back(a.name);
        // The order is that of std::string, byte by byte. Nodes with no attribute or a single one
        // pass trivially.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << n.name;
    }
}

TEST(NetworkGraph, AttributeSetsMatchTheirKinds) {
    // A missing attribute yields {-99}, which matches no expected list, so the check fails with a
    // visible value instead of reading through null.
    const auto ints = [](const networkNode& n, const char* name) {
        const nodeAttribute* a = find(n, name);
        return a ? a->intValues : std::vector<int>{-99};
    };
    // conv-a and conv-b
    EXPECT_EQ(find(step(2), "auto_pad")->textValue, "VALID");
    EXPECT_EQ(ints(step(2), "strides"), (std::vector<int>{2, 2}));
    EXPECT_EQ(ints(step(5), "strides"), (std::vector<int>{1, 1}));
    EXPECT_EQ(find(step(5), "pads"), nullptr);

    // Maps each depthwise kernel to its first dimension, the number of filters. Convs are sorted
    // by the kernel they read because their own names do not tell: block2_sepconv10 is depthwise,
    // but only its kernel's name says so.
    std::map<std::string, size_t> depthwiseChannels;
    for (const parameterInfo& p : parameterManifest())
        if (p.name.find("depthwise") != std::string::npos) depthwiseChannels[p.name] = p.shape[0];
    int depthwise = 0, pointwise = 0, shortcut = 0;
    for (const networkNode& n : nodes()) {
        SCOPED_TRACE(n.name);
        // The order of the branches sorts the Convs: first by kernel, then the "conv2d" ones by
        // prefix. The block1_conv nodes are passed over, and what remains must be pointwise.
        if (n.kind == operatorKind::Conv) {
            EXPECT_EQ(ints(n, "dilations"), (std::vector<int>{1, 1}));
            if (depthwiseChannels.count(n.inputs[1])) {
                ++depthwise;
                // As many groups as filters, so each filter works within its own group of
                // channels. With a 3x3 kernel and one row or column of padding per side, a stride
                // of 1 keeps the size: n + 2 - 3 + 1 = n.
                EXPECT_EQ(find(n, "group")->intValue, int(depthwiseChannels[n.inputs[1]]));
                EXPECT_EQ(ints(n, "pads"), (std::vector<int>{1, 1, 1, 1}));
                EXPECT_EQ(ints(n, "kernel_shape"), (std::vector<int>{3, 3}));
                EXPECT_EQ(find(n, "auto_pad"), nullptr);
            } else if (n.name.compare(0, 6, "conv2d") == 0) {
                ++shortcut;
                EXPECT_EQ(ints(n, "pads"), (std::vector<int>{0, 0, 0, 0}));
                // The MaxPool in the parallel branch also has stride 2; the two outputs meet in an
                // Add, as in Add12, so their sizes must agree.
                EXPECT_EQ(ints(n, "strides"), (std::vector<int>{2, 2}));
            } else if (n.name.compare(0, 11, "block1_conv") != 0) {
                ++pointwise;
                EXPECT_EQ(ints(n, "kernel_shape"), (std::vector<int>{1, 1}));
                EXPECT_EQ(find(n, "pads"), nullptr);
                EXPECT_EQ(find(n, "group")->intValue, 1);
            }
        } else if (n.kind == operatorKind::BatchNormalization) {
            // Stops the test here if the count is off, since the next line reads the first
            // attribute without looking at its name.
            ASSERT_EQ(n.attributes.size(), 1u);
            float epsilon = n.attributes[0].realValue;
            uint32_t bits;
            // Copying the bytes is the well-defined way to see a float's bits. Comparing bits
            // accepts exactly one value, where a printed decimal could hide a difference in the
            // last place.
            std::memcpy(&bits, &epsilon, 4);
            EXPECT_EQ(bits, 0x358637BDu);
        } else if (n.kind == operatorKind::MaxPool) {
            // With SAME_UPPER the output size is the input's divided by the stride, rounded up,
            // whatever the kernel: 125 rows become 63.
            EXPECT_EQ(find(n, "auto_pad")->textValue, "SAME_UPPER");
            EXPECT_EQ(ints(n, "kernel_shape"), (std::vector<int>{3, 3}));
            EXPECT_EQ(ints(n, "strides"), (std::vector<int>{2, 2}));
            // Together with the three checks above, this shows that no further attribute is set.
            EXPECT_EQ(n.attributes.size(), 3u);
        } else if (n.kind == operatorKind::Relu || n.kind == operatorKind::Add) {
            EXPECT_TRUE(n.attributes.empty());
        }
    }
    // 34 depthwise, 34 pointwise and 4 shortcut Convs leave 2 of the 74, the block1_conv nodes
    // that no counter takes.
    EXPECT_EQ(depthwise, 34);
    EXPECT_EQ(pointwise, 34);
    EXPECT_EQ(shortcut, 4);
    // Output axis i takes input axis perm[i], so {1, 256, 256, 3} becomes {1, 3, 256, 256}:
    // channels move ahead of the rows. Step 168 applies the inverse and puts them last again
    // before the Reshape flattens.
    EXPECT_EQ(ints(step(1), "perm"), (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(ints(step(168), "perm"), (std::vector<int>{0, 2, 3, 1}));
    // A negative axis counts from the end, so Softmax normalises over the last dimension.
    EXPECT_EQ(find(step(172), "axis")->intValue, -1);
}
