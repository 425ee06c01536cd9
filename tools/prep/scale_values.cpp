#include "scale_values.h"

#include <cmath>

namespace prep {

bool parseValueScale(const std::string& text, valueScale& scale) {
    if (text == "-1..1")
        scale = valueScale::signedUnit;
    else if (text == "0..1")
        scale = valueScale::unit;
    else if (text == "0..255")
        scale = valueScale::byte;
    else
        return false;
    return true;
}

double scaleValue(double v, valueScale scale) {
    double scaled = scale == valueScale::signedUnit ? v / 127.5 - 1.0 : scale == valueScale::unit ? v / 255.0 : v;
    // Six decimals keep far more than 8-bit input carries, and hide the last-bit
    // noise of resizing (a mid-grey prints 0, not -7.8e-08).
    double rounded = std::round(scaled * 1e6) / 1e6;
    return rounded == 0 ? 0.0 : rounded;
}

std::vector<float> scaleValues(const std::vector<double>& values, valueScale scale) {
    std::vector<float> result(values.size());
    for (size_t i = 0; i < values.size(); ++i) result[i] = static_cast<float>(scaleValue(values[i], scale));
    return result;
}

}  // namespace prep
