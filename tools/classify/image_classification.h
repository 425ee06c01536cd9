// One image from its file to its line: decoded and scaled by the
// converter's library, exactly as brelo-prep writes its data file, then
// classified.
#pragma once

#include <string>
#include <vector>

#include "brelo/classifier.h"
#include "composite.h"
#include "resize.h"
#include "scale_values.h"

namespace classify {

struct imageResult {
    bool ok = false;
    std::string text;  // "IMAGE: [NAME ]P1 P2 P3", or the error line, without a line feed
};

// The network's input for the image, the values brelo-prep writes; false
// with the reason (the converter's words) when it cannot be had.
bool imageValues(const std::string& image, prep::fitMode fit, prep::valueScale scale, prep::rgbColour background,
                 std::vector<float>& values, std::string& reason);

// labels: three class names, or none.
imageResult classifyImage(brelo::classifier& network, const std::string& image, prep::fitMode fit,
                          prep::valueScale scale, prep::rgbColour background, const std::vector<std::string>& labels);

}  // namespace classify
