// The network's node outputs and layer shapes as the benchmarks use them,
// worked out from the graph and the parameter manifest with the operators'
// own window rules, so that they follow every change of the network.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "network_graph.h"
#include "operators/detail/window_geometry.h"
#include "parameter_manifest.h"

namespace bench {

struct nodeOutput {
    const brelo::networkNode* node;
    // A Reshape keeps its element count; without the parameter values its
    // shape is taken as flat, which is all the benchmarks need.
    std::vector<size_t> shape;
    vetra::windowGeometry window;  // Conv and MaxPool only
    int group = 1;                 // Conv only

    size_t count() const {
        size_t n = 1;
        for (size_t d : shape) n *= d;
        return n;
    }
};

namespace detail {

inline const brelo::nodeAttribute* attributeOf(const brelo::networkNode& node, vetra::OPATTR id) {
    for (const brelo::nodeAttribute& a : node.attributes)
        if (a.id == id) return &a;
    return nullptr;
}

inline std::vector<int> listOf(const brelo::networkNode& node, vetra::OPATTR id) {
    const brelo::nodeAttribute* a = attributeOf(node, id);
    return a ? a->intValues : std::vector<int>();
}

inline std::string autoPadOf(const brelo::networkNode& node) {
    const brelo::nodeAttribute* a = attributeOf(node, vetra::auto_pad);
    return a ? a->textValue : std::string("NOTSET");
}

// The output extents of the spatial axes, as Conv and MaxPool set them.
template <typename ExplicitExtent>
void spatialExtents(vetra::windowGeometry& g, size_t rank, const std::string& autoPad, ExplicitExtent extent) {
    const vetra::windowPadding padding = vetra::windowPaddingOf(autoPad);
    for (size_t a = 2; a < rank; ++a) {
        if (padding == vetra::padExplicit)
            extent(int(a));
        else
            vetra::samePadding(g, int(a), padding == vetra::padSameLower);
    }
}

inline void convOutput(nodeOutput& o, const std::vector<size_t>& x, const std::vector<size_t>& w) {
    std::vector<int> kernel = listOf(*o.node, vetra::kernel_shape), pads = listOf(*o.node, vetra::pads);
    if (kernel.empty())
        for (size_t a = 2; a < w.size(); ++a) kernel.push_back(int(w[a]));
    const std::string autoPad = autoPadOf(*o.node);
    if (autoPad == "VALID") pads.clear();
    const brelo::nodeAttribute* group = attributeOf(*o.node, vetra::group);
    o.group = group ? group->intValue : 1;
    vetra::windowGeometry& g = o.window;
    g = vetra::alignWindow(x, kernel, listOf(*o.node, vetra::strides), listOf(*o.node, vetra::dilations), pads);
    if (kernel.size() < 3) g.k[1] = int(w[1]);
    g.out[1] = int(w[0]);
    spatialExtents(g, x.size(), autoPad, [&g](int a) { vetra::convExtent(g, a); });
    o.shape.assign(g.out, g.out + x.size());
}

inline void maxPoolOutput(nodeOutput& o, const std::vector<size_t>& x) {
    const brelo::nodeAttribute* ceil = attributeOf(*o.node, vetra::ceil_mode);
    vetra::windowGeometry& g = o.window;
    g = vetra::alignWindow(x, listOf(*o.node, vetra::kernel_shape), listOf(*o.node, vetra::strides),
                           listOf(*o.node, vetra::dilations), listOf(*o.node, vetra::pads));
    spatialExtents(g, x.size(), autoPadOf(*o.node), [&g, ceil](int a) {
        bool partial = false;
        vetra::poolExtent(g, a, ceil != nullptr && ceil->intValue != 0, partial);
    });
    o.shape.assign(g.out, g.out + x.size());
}

}  // namespace detail

// Every node's output, in run order.
inline std::vector<nodeOutput> networkOutputs() {
    std::map<std::string, std::vector<size_t>> shapes;
    for (const brelo::parameterInfo& p : brelo::parameterManifest()) shapes[p.name] = p.shape;
    shapes[brelo::networkInputName] = brelo::networkInputShape();
    std::vector<nodeOutput> outputs;
    for (const brelo::networkNode& node : brelo::networkNodes()) {
        nodeOutput o;
        o.node = &node;
        const std::vector<size_t>& x = shapes.at(node.inputs[0]);
        switch (node.kind) {
            case brelo::operatorKind::Conv: detail::convOutput(o, x, shapes.at(node.inputs[1])); break;
            case brelo::operatorKind::MaxPool: detail::maxPoolOutput(o, x); break;
            case brelo::operatorKind::GlobalAveragePool: o.shape = {x[0], x[1], 1, 1}; break;
            case brelo::operatorKind::Transpose:
                for (int axis : detail::listOf(node, vetra::perm)) o.shape.push_back(x[size_t(axis)]);
                break;
            case brelo::operatorKind::Reshape: {
                size_t n = 1;
                for (size_t d : x) n *= d;
                o.shape = {n};
                break;
            }
            case brelo::operatorKind::MatMul: {
                const std::vector<size_t>& b = shapes.at(node.inputs[1]);
                o.shape.assign(x.begin(), x.end() - 1);
                o.shape.push_back(b.back());
                break;
            }
            default: o.shape = x;  // element-wise
        }
        shapes[node.name] = o.shape;
        outputs.push_back(o);
    }
    return outputs;
}

// The distinct geometries of one windowed kind, in order of first
// appearance, each with one node that has it and how many have it.
struct windowedLayer {
    nodeOutput first;
    int count;
};

inline std::vector<windowedLayer> distinctLayers(brelo::operatorKind kind) {
    std::vector<windowedLayer> layers;
    for (const nodeOutput& o : networkOutputs()) {
        if (o.node->kind != kind) continue;
        bool seen = false;
        for (windowedLayer& l : layers) {
            const vetra::windowGeometry &a = l.first.window, &b = o.window;
            const bool same = l.first.group == o.group && std::equal(a.x, a.x + 4, b.x) &&
                              std::equal(a.k, a.k + 4, b.k) && std::equal(a.s, a.s + 4, b.s) &&
                              std::equal(a.d, a.d + 4, b.d) && std::equal(a.pb, a.pb + 4, b.pb) &&
                              std::equal(a.pe, a.pe + 4, b.pe) && std::equal(a.out, a.out + 4, b.out);
            if (same) {
                ++l.count;
                seen = true;
                break;
            }
        }
        if (!seen) layers.push_back({o, 1});
    }
    return layers;
}

}  // namespace bench
