#pragma once

// The network as data: 172 nodes in execution order, each with its name, its
// operator, its inputs by name and the attributes set on it. The run, the
// graph dump (and through it the ONNX exporter) and the benchmarks all read
// this one list.

#include <cstddef>
#include <string>
#include <vector>

#include "operators/baseOperator"

namespace brelo {

enum class operatorKind {
    Conv,
    BatchNormalization,
    Relu,
    Add,
    MaxPool,
    GlobalAveragePool,
    Transpose,
    Reshape,
    MatMul,
    Softmax
};

const char* kindName(operatorKind kind);

struct nodeAttribute {
    enum valueType { integer, integers, text, real };
    std::string name;
    vetra::OPATTR id = vetra::auto_pad;
    valueType type = integer;
    int intValue = 0;
    std::vector<int> intValues;
    std::string textValue;
    float realValue = 0;
};

struct networkNode {
    std::string name;
    operatorKind kind;
    // Node outputs, parameter names or the network input; a Conv lists X and
    // W only, its absent bias is implied.
    std::vector<std::string> inputs;
    // In alphabetical order of name, the order they are set in.
    std::vector<nodeAttribute> attributes;
};

// The name by which nodes refer to the network's input tensor, and its
// shape: one image, channels last.
extern const char* const networkInputName;
const std::vector<size_t>& networkInputShape();

// What one run allocates in 64-byte blocks of its own: every node output
// that is not a view, and the one small temporary a node makes. The size of
// the run's arena; a test checks that a run fills it exactly. The second is
// the same for a run that leaves out its unread results.
extern const size_t runStorageBytes;
extern const size_t leanRunStorageBytes;

const std::vector<networkNode>& networkNodes();

}  // namespace brelo
