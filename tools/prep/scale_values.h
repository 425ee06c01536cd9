// Mapping 8-bit colour values (0..255, fractional after resizing) to the
// numbers the network's input file holds.
#pragma once

#include <string>
#include <vector>

namespace prep {

enum class valueScale {
    signedUnit,  // -1..1: v / 127.5 - 1
    unit,        // 0..1:  v / 255
    byte         // 0..255: v itself
};

// Accepts "-1..1", "0..1" and "0..255".
bool parseValueScale(const std::string& text, valueScale& scale);

// Rounded to six decimals; never negative zero.
double scaleValue(double v, valueScale scale);

std::vector<float> scaleValues(const std::vector<double>& values, valueScale scale);

}  // namespace prep
