// From decoded pixels to the network's input: 256 x 256 RGB, channels last.
#pragma once

#include <string>
#include <vector>

#include "composite.h"
#include "decode_image.h"
#include "resize.h"

namespace prep {

constexpr int inputSide = 256;

// inputSide * inputSide * 3 values in 0..255, row by row, red green blue.
std::vector<double> toInputPixels(const decodedImage& image, fitMode fit, rgbColour background);

// Writes the values as a tensor text file; a failure is reported on standard
// error and leaves any earlier file of that name as it was.
bool writeDataFile(std::vector<float>& values, const std::string& path);

}  // namespace prep
