#include "network_graph.h"

#include <string>

namespace brelo {

using vetra::OPATTR;

const char* const networkInputName = "input_2";

const std::vector<size_t>& networkInputShape() {
    static const std::vector<size_t> shape = {1, 256, 256, 3};
    return shape;
}

const size_t runStorageBytes = 223295104;
const size_t leanRunStorageBytes = 182630144;

const char* kindName(operatorKind kind) {
    switch (kind) {
        case operatorKind::Conv: return "Conv";
        case operatorKind::BatchNormalization: return "BatchNormalization";
        case operatorKind::Relu: return "Relu";
        case operatorKind::Add: return "Add";
        case operatorKind::MaxPool: return "MaxPool";
        case operatorKind::GlobalAveragePool: return "GlobalAveragePool";
        case operatorKind::Transpose: return "Transpose";
        case operatorKind::Reshape: return "Reshape";
        case operatorKind::MatMul: return "MatMul";
        case operatorKind::Softmax: return "Softmax";
    }
    return "";
}

namespace {

typedef std::vector<nodeAttribute> attributeSet;

// An attribute of one value type; field is where nodeAttribute holds it.
template <typename T>
nodeAttribute valued(const char* name, OPATTR id, nodeAttribute::valueType type, T nodeAttribute::*field, T value) {
    nodeAttribute a;
    a.name = name;
    a.id = id;
    a.type = type;
    a.*field = value;
    return a;
}
nodeAttribute integer(const char* name, OPATTR id, int value) {
    return valued(name, id, nodeAttribute::integer, &nodeAttribute::intValue, value);
}
nodeAttribute integers(const char* name, OPATTR id, std::vector<int> values) {
    return valued(name, id, nodeAttribute::integers, &nodeAttribute::intValues, values);
}
nodeAttribute text(const char* name, OPATTR id, std::string value) {
    return valued(name, id, nodeAttribute::text, &nodeAttribute::textValue, value);
}
nodeAttribute real(const char* name, OPATTR id, float value) {
    return valued(name, id, nodeAttribute::real, &nodeAttribute::realValue, value);
}

// The attribute sets, each already in alphabetical order.
attributeSet validConv3x3(std::vector<int> strides) {
    return {text("auto_pad", vetra::auto_pad, "VALID"), integers("dilations", vetra::dilations, {1, 1}),
            integer("group", vetra::group, 1), integers("kernel_shape", vetra::kernel_shape, {3, 3}),
            integers("strides", vetra::strides, strides)};
}
attributeSet depthwiseConv3x3(int channels) {
    return {integers("dilations", vetra::dilations, {1, 1}), integer("group", vetra::group, channels),
            integers("kernel_shape", vetra::kernel_shape, {3, 3}), integers("pads", vetra::pads, {1, 1, 1, 1}),
            integers("strides", vetra::strides, {1, 1})};
}
attributeSet pointwiseConv() {
    return {integers("dilations", vetra::dilations, {1, 1}), integer("group", vetra::group, 1),
            integers("kernel_shape", vetra::kernel_shape, {1, 1}), integers("strides", vetra::strides, {1, 1})};
}
attributeSet stride2PointwiseConv() {
    return {integers("dilations", vetra::dilations, {1, 1}), integer("group", vetra::group, 1),
            integers("kernel_shape", vetra::kernel_shape, {1, 1}), integers("pads", vetra::pads, {0, 0, 0, 0}),
            integers("strides", vetra::strides, {2, 2})};
}
// The float nearest to 1e-6, bit pattern 0x358637BD.
attributeSet batchNormEpsilon() { return {real("epsilon", vetra::epsilon, 1e-6f)}; }
attributeSet sameUpperMaxPool3x3Stride2() {
    return {text("auto_pad", vetra::auto_pad, "SAME_UPPER"), integers("kernel_shape", vetra::kernel_shape, {3, 3}),
            integers("strides", vetra::strides, {2, 2})};
}

// Suffix of a normalisation set: 0 stands for the set without a number
// (scale, bias, mean, var), n for scale<n> to var<n>.
std::string suffix(int set) { return set == 0 ? std::string() : std::to_string(set); }

class graphBuilder {
public:
    std::vector<networkNode> nodes;

    std::string node(const std::string& name, operatorKind kind, std::vector<std::string> inputs,
                     attributeSet attributes = {}) {
        nodes.push_back({name, kind, inputs, attributes});
        return name;
    }
    std::string conv(const std::string& name, const std::string& x, const std::string& kernel, attributeSet set) {
        return node(name, operatorKind::Conv, {x, kernel}, set);
    }
    std::string batchNorm(const std::string& name, const std::string& x, int set) {
        const std::string n = suffix(set);
        return node(name, operatorKind::BatchNormalization, {x, "scale" + n, "bias" + n, "mean" + n, "var" + n},
                    batchNormEpsilon());
    }
    std::string relu(const std::string& name, const std::string& x) { return node(name, operatorKind::Relu, {x}); }
    std::string add(const std::string& name, const std::string& a, const std::string& b) {
        return node(name, operatorKind::Add, {a, b});
    }
    std::string maxPool(const std::string& name, const std::string& x) {
        return node(name, operatorKind::MaxPool, {x}, sameUpperMaxPool3x3Stride2());
    }
    // Separable convolution k of block b: a depthwise 3 x 3 Conv, then a
    // pointwise one; returns the pointwise node.
    std::string separable(int block, int k, const std::string& x, int channels, const std::string& pointwiseKernel) {
        const std::string base = "block" + std::to_string(block) + "_sepconv" + std::to_string(k);
        std::string dw = conv(base + "0", x, base + "_depthwise_kernel_0", depthwiseConv3x3(channels));
        return conv(base + "1", dw, pointwiseKernel, pointwiseConv());
    }
};

// Blocks 2, 3, 4 and 13: two separable convolutions, max pooling and a
// stride-2 shortcut, joined by an Add.
struct downsamplingBlock {
    int block;
    const char* input;
    const char* leadingRelu;  // empty: the block starts with its first separable convolution
    int channels1;
    const char* pointwise1;
    int norm1;
    const char* middleRelu;
    int channels2;
    const char* pointwise2;
    const char* shortcutSuffix;  // conv2d<suffix>, batch_normalization<suffix>
    int norm2;
    int shortcutNorm;
    const char* addNode;
};

const downsamplingBlock entryBlocks[] = {
    {2, "Relu31", "", 64, "W33", 38, "Relu33", 128, "W32", "", 36, 34, "Add12"},
    {3, "Add12", "Relu32", 128, "W31", 35, "Relu29", 256, "W29", "_1", 32, 29, "Add11"},
    {4, "Add11", "Relu28", 256, "W28", 31, "Relu23", 728, "W23", "_2", 25, 22, "Add10"},
};
const downsamplingBlock block13 = {13, "Add2", "Relu4", 728, "W4", 5, "Relu2", 728, "W2", "_3", 3, 2, "Add1"};

void addDownsamplingBlock(graphBuilder& g, const downsamplingBlock& d) {
    const std::string b = "block" + std::to_string(d.block);
    std::string x = d.input;
    if (*d.leadingRelu) x = g.relu(d.leadingRelu, d.input);
    std::string y = g.separable(d.block, 1, x, d.channels1, d.pointwise1);
    y = g.batchNorm(b + "_sepconv1_bn", y, d.norm1);
    y = g.relu(d.middleRelu, y);
    y = g.separable(d.block, 2, y, d.channels2, d.pointwise2);
    const std::string shortcutConv = std::string("conv2d") + d.shortcutSuffix;
    std::string s = g.conv(shortcutConv, d.input, shortcutConv + "_kernel_0", stride2PointwiseConv());
    y = g.batchNorm(b + "_sepconv2_bn", y, d.norm2);
    s = g.batchNorm(std::string("batch_normalization") + d.shortcutSuffix, s, d.shortcutNorm);
    y = g.maxPool("xception_" + b + "_sepconv2_bn_FusedBatchNormV3_0_pooling", y);
    g.add(d.addNode, y, s);
}

// Blocks 5 to 12: three separable convolutions at 728 channels and a
// residual Add of the block's input.
struct middleBlock {
    int block;
    const char* input;
    const char* relus[3];
    const char* pointwise[3];
    int norms[3];
    const char* addNode;
};

const middleBlock middleBlocks[] = {
    {5, "Add10", {"Relu30", "Relu25", "Relu18"}, {"W30", "W25", "W18"}, {33, 27, 19}, "Add9"},
    {6, "Add9", {"Relu27", "Relu22", "Relu15"}, {"W27", "W22", "W15"}, {30, 24, 16}, "Add8"},
    {7, "Add8", {"Relu26", "Relu20", "Relu12"}, {"W26", "W20", "W12"}, {28, 21, 13}, "Add7"},
    {8, "Add7", {"Relu24", "Relu17", "Relu10"}, {"W24", "W17", "W10"}, {26, 18, 11}, "Add6"},
    {9, "Add6", {"Relu21", "Relu14", "Relu8"}, {"W21", "W14", "W8"}, {23, 15, 9}, "Add5"},
    {10, "Add5", {"Relu19", "Relu11", "Relu6"}, {"W19", "W11", "W6"}, {20, 12, 7}, "Add4"},
    {11, "Add4", {"Relu16", "Relu9", "Relu5"}, {"W16", "W9", "W5"}, {17, 10, 6}, "Add3"},
    {12, "Add3", {"Relu13", "Relu7", "Relu3"}, {"W13", "W7", "W3"}, {14, 8, 4}, "Add2"},
};

void addMiddleBlock(graphBuilder& g, const middleBlock& m) {
    const std::string b = "block" + std::to_string(m.block);
    std::string y = m.input;
    for (int k = 0; k < 3; ++k) {
        y = g.relu(m.relus[k], y);
        y = g.separable(m.block, k + 1, y, 728, m.pointwise[k]);
        y = g.batchNorm(b + "_sepconv" + std::to_string(k + 1) + "_bn", y, m.norms[k]);
    }
    g.add(m.addNode, y, m.input);
}

std::vector<networkNode> buildNetwork() {
    graphBuilder g;
    // Channels-last input to channels-first, then block 1.
    g.node("Transpose163", operatorKind::Transpose, {networkInputName}, {integers("perm", vetra::perm, {0, 3, 1, 2})});
    g.conv("block1_conv1", "Transpose163", "block1_conv1_kernel_0", validConv3x3({2, 2}));
    g.batchNorm("block1_conv1_bn", "block1_conv1", 39);
    g.relu("Relu34", "block1_conv1_bn");
    g.conv("block1_conv2", "Relu34", "block1_conv2_kernel_0", validConv3x3({1, 1}));
    g.batchNorm("block1_conv2_bn", "block1_conv2", 37);
    g.relu("Relu31", "block1_conv2_bn");

    for (const downsamplingBlock& d : entryBlocks) addDownsamplingBlock(g, d);
    for (const middleBlock& m : middleBlocks) addMiddleBlock(g, m);
    addDownsamplingBlock(g, block13);

    // Block 14 takes Add1 without a Relu in front.
    std::string y = g.separable(14, 1, "Add1", 1024, "W1");
    y = g.batchNorm("block14_sepconv1_bn", y, 1);
    y = g.relu("Relu1", y);
    y = g.separable(14, 2, y, 1536, "W");
    y = g.batchNorm("block14_sepconv2_bn", y, 0);
    y = g.relu("Relu", y);

    // Head: average, channels last, a 1 x 2048 row, dense layer, softmax.
    const std::string head = "xception_block14_sepconv2_act_Relu_0_";
    g.node(head + "pooling", operatorKind::GlobalAveragePool, {y});
    g.node(head + "transpose", operatorKind::Transpose, {head + "pooling"},
           {integers("perm", vetra::perm, {0, 2, 3, 1})});
    g.node(head + "reshape", operatorKind::Reshape, {head + "transpose", head + "reshape_start"});
    g.node("dense", operatorKind::MatMul, {head + "reshape", "dense_kernel_0"});
    g.add("Add", "dense", "dense_bias_0");
    g.node("Softmax", operatorKind::Softmax, {"Add"}, {integer("axis", vetra::axis, -1)});
    return g.nodes;
}

}  // namespace

const std::vector<networkNode>& networkNodes() {
    static const std::vector<networkNode> nodes = buildNetwork();
    return nodes;
}

}  // namespace brelo
