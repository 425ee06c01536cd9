#pragma once

// The parameters from a model file given at run time: an ONNX model of this
// network, or a parameter blob as tools/params/import_onnx.py writes it (a
// file of exactly the blob's size). A blob is mapped, not copied; an ONNX
// model's arrays are copied once into the blob's layout, since protobuf
// holds them at no fixed alignment.

#include <memory>
#include <string>
#include <vector>

#include "parameter_set.h"

namespace brelo {

struct parameterFileResult {
    // The 237 tensors, kept alive with what holds their arrays; null when
    // the file cannot be used.
    std::shared_ptr<const parameterSet> parameters;
    // Every problem found, one sentence each, without "Error: ".
    std::vector<std::string> problems;
};

// Reads the file on every call.
parameterFileResult readParameterFile(const std::string& path);

// Reads a file once for the process: the same file (device, inode, size and
// modification time) later gives views of the same arrays, held until the
// process ends. Every call gets tensors of its own: handles count their
// copies without atomics, so classifiers on other threads must not share
// them. Problems are not kept: a refused file is read again.
parameterFileResult sharedParameterFile(const std::string& path);

}  // namespace brelo
