#include "onnx_parameters.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <set>

#include "network_graph.h"
#include "onnx.pb.h"
#include "parameter_manifest.h"

namespace brelo {

namespace {

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

template <class dimensions>
std::string shapeText(const dimensions& shape) {
    std::string text = "[";
    for (auto d = shape.begin(); d != shape.end(); ++d) text += (d == shape.begin() ? "" : ", ") + std::to_string(*d);
    return text + "]";
}

// The element type as the importer names it.
std::string elementName(int dataType) {
    if (dataType == onnx::TensorProto_DataType_FLOAT) return "float";
    if (!onnx::TensorProto_DataType_IsValid(dataType)) return "unknown (" + std::to_string(dataType) + ")";
    std::string name = onnx::TensorProto_DataType_Name(static_cast<onnx::TensorProto_DataType>(dataType));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Initializers and the values of Constant nodes, by name, as the importer
// finds them (an initializer first).
std::map<std::string, onnx::TensorProto*> storedTensors(onnx::GraphProto& graph) {
    std::map<std::string, onnx::TensorProto*> found;
    for (onnx::TensorProto& t : *graph.mutable_initializer()) found.emplace(t.name(), &t);
    for (onnx::NodeProto& node : *graph.mutable_node()) {
        if (node.op_type() != "Constant" || node.output_size() != 1) continue;
        for (onnx::AttributeProto& a : *node.mutable_attribute())
            if (a.name() == "value" && a.type() == onnx::AttributeProto_AttributeType_TENSOR)
                found.emplace(node.output(0), a.mutable_t());
    }
    return found;
}

// The one line for a model of another network, or empty: its interface,
// then its operators and how they connect (Constant nodes hold parameters).
std::string otherNetwork(const onnx::GraphProto& graph) {
    std::set<std::string> initializers;
    for (const onnx::TensorProto& t : graph.initializer()) initializers.insert(t.name());
    std::vector<std::string> inputs, outputs;
    for (const onnx::ValueInfoProto& v : graph.input())
        if (!initializers.count(v.name())) inputs.push_back(v.name());
    for (const onnx::ValueInfoProto& v : graph.output()) outputs.push_back(v.name());
    if (inputs != std::vector<std::string>{networkInputName} || outputs != std::vector<std::string>{"Softmax"})
        return "its input is (" + listed(inputs) + ") and its output (" + listed(outputs) +
               "), this network's are (input_2) and (Softmax).";
    std::vector<const onnx::NodeProto*> operators;
    for (const onnx::NodeProto& n : graph.node())
        if (n.op_type() != "Constant") operators.push_back(&n);
    const std::vector<networkNode>& nodes = networkNodes();
    if (operators.size() != nodes.size())
        return "it has " + std::to_string(operators.size()) + " operator nodes, this network " +
               std::to_string(nodes.size()) + ".";
    for (size_t i = 0; i < nodes.size(); ++i) {
        const onnx::NodeProto& n = *operators[i];
        const std::vector<std::string> theirs(n.input().begin(), n.input().end());
        const std::vector<std::string> theirOutputs(n.output().begin(), n.output().end());
        if (n.op_type() != kindName(nodes[i].kind) || theirs != nodes[i].inputs ||
            theirOutputs != std::vector<std::string>{nodes[i].name})
            return "its node " + std::to_string(i + 1) + " is " + n.op_type() + "(" + listed(theirs) + ") -> " +
                   listed(theirOutputs) + ", this network's is " + kindName(nodes[i].kind) + "(" +
                   listed(nodes[i].inputs) + ") -> " + nodes[i].name + ".";
    }
    return "";
}

// Copies one checked tensor's values to where the blob holds them; the
// problem, or empty. The model's copy is released as soon as it is taken.
std::string copyValues(onnx::TensorProto& t, const parameterInfo& p, unsigned char* to) {
    if (t.data_location() == onnx::TensorProto_DataLocation_EXTERNAL)
        return "parameter " + p.name + " is stored in an external file, which is not read.";
    if (t.has_raw_data()) {
        if (t.raw_data().size() != p.bytes())
            return "parameter " + p.name + " holds " + std::to_string(t.raw_data().size()) +
                   " bytes, its shape needs " + std::to_string(p.bytes()) + ".";
        // ONNX stores little-endian values, as every processor brelo runs on.
        std::memcpy(to, t.raw_data().data(), p.bytes());
        std::string().swap(*t.mutable_raw_data());
        return "";
    }
    const size_t count = p.type == elementType::int64 ? size_t(t.int64_data_size()) : size_t(t.float_data_size());
    if (count != p.count())
        return "parameter " + p.name + " holds " + std::to_string(count) + " values, its shape needs " +
               std::to_string(p.count()) + ".";
    if (p.type == elementType::int64) {
        std::memcpy(to, t.int64_data().data(), p.bytes());
        t.clear_int64_data();
    } else {
        std::memcpy(to, t.float_data().data(), p.bytes());
        t.clear_float_data();
    }
    return "";
}

}  // namespace

onnxReading readOnnxParameters(const void* bytes, size_t size, const std::string& label, unsigned char* blob) {
    onnxReading reading;
    onnx::ModelProto model;
    if (size > size_t(INT_MAX) || !model.ParseFromArray(bytes, int(size)) || !model.has_graph()) return reading;
    reading.isModel = true;
    onnx::GraphProto& graph = *model.mutable_graph();
    const std::string other = otherNetwork(graph);
    if (!other.empty()) {
        reading.problems.push_back("model " + label + " is not this network's: " + other);
        return reading;
    }
    const std::map<std::string, onnx::TensorProto*> tensors = storedTensors(graph);
    const std::vector<parameterInfo>& manifest = parameterManifest();
    const std::vector<size_t> offsets = blobOffsets();
    for (size_t i = 0; i < manifest.size(); ++i) {
        const parameterInfo& p = manifest[i];
        const auto found = tensors.find(p.name);
        std::string problem;
        if (found == tensors.end()) {
            problem = "parameter " + p.name + " is missing.";
        } else {
            onnx::TensorProto& t = *found->second;
            const std::string expected = p.type == elementType::int64 ? "int64" : "float";
            const std::vector<size_t> shape(t.dims().begin(), t.dims().end());
            if (elementName(t.data_type()) != expected)
                problem = "parameter " + p.name + " has element type " + elementName(t.data_type()) + ", expected " +
                          expected + ".";
            else if (std::any_of(t.dims().begin(), t.dims().end(), [](int64_t d) { return d < 0; }) || shape != p.shape)
                problem = "parameter " + p.name + " has shape " + shapeText(t.dims()) + ", expected " +
                          shapeText(p.shape) + ".";
            else
                problem = copyValues(t, p, blob + offsets[i]);
        }
        if (!problem.empty()) reading.problems.push_back("model " + label + ": " + problem);
    }
    return reading;
}

}  // namespace brelo
