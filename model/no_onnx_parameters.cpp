// A build without protobuf reads parameter blobs only.
#include "onnx_parameters.h"

namespace brelo {

onnxReading readOnnxParameters(const void*, size_t, const std::string& label, unsigned char*) {
    onnxReading reading;
    reading.isModel = true;
    reading.problems.push_back("model " + label + " is no parameter blob, and this build reads no ONNX models.");
    return reading;
}

}  // namespace brelo
