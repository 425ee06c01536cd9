#pragma once

// The parameters of an ONNX model of this network, checked as the importer
// (tools/params/import_onnx.py) checks them.

#include <cstddef>
#include <string>
#include <vector>

namespace brelo {

struct onnxReading {
    // False when the bytes are no ONNX model at all.
    bool isModel = false;
    // Every problem, one sentence each; the blob is complete only without any.
    std::vector<std::string> problems;
};

// Writes the model's parameters into blob, laid out as the parameter blob
// (blobOffsets()), its padding already zero. label names the file in the
// problems.
onnxReading readOnnxParameters(const void* bytes, size_t size, const std::string& label, unsigned char* blob);

}  // namespace brelo
