#include "image_classification.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "brelo/prepare.h"

namespace classify {

namespace {

imageResult failure(const std::string& image, const std::string& reason) {
    return {false, "Error: could not classify " + image + ": " + reason};
}

// The probabilities as dense.out holds them.
std::vector<std::string> printed(const std::array<float, 3>& p) {
    std::vector<std::string> text;
    for (float v : p) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", double(v));
        text.push_back(buffer);
    }
    return text;
}

}  // namespace

bool imageValues(const std::string& image, prep::fitMode fit, prep::valueScale scale, prep::rgbColour background,
                 std::vector<float>& values, std::string& reason) {
    brelo::prepareOptions options;
    options.fit = fit == prep::fitMode::crop ? brelo::fitMode::crop : brelo::fitMode::stretch;
    options.scale = scale == prep::valueScale::byte   ? brelo::valueScale::byte
                    : scale == prep::valueScale::unit ? brelo::valueScale::unit
                                                      : brelo::valueScale::signedUnit;
    options.background[0] = background.red;
    options.background[1] = background.green;
    options.background[2] = background.blue;
    brelo::preparedImage prepared = brelo::prepare(image, options);
    if (!prepared.ok()) {
        reason = prepared.error;
        return false;
    }
    values = std::move(prepared.values);
    return true;
}

imageResult classifyImage(brelo::classifier& network, const std::string& image, prep::fitMode fit,
                          prep::valueScale scale, prep::rgbColour background, const std::vector<std::string>& labels) {
    std::vector<float> values;
    std::string reason;
    if (!imageValues(image, fit, scale, background, values, reason)) return failure(image, reason);
    const brelo::classification result = network.classify(values);
    if (!result.ok()) return failure(image, result.error);
    const std::vector<std::string> p = printed(result.probabilities);
    std::string line = image + ":";
    if (labels.size() == 3) {
        // The first of the largest, as the printed numbers read.
        size_t best = 0;
        for (size_t i = 1; i < 3; ++i)
            if (std::strtod(p[i].c_str(), nullptr) > std::strtod(p[best].c_str(), nullptr)) best = i;
        line += " " + labels[best];
    }
    for (const std::string& v : p) line += " " + v;
    return {true, line};
}

}  // namespace classify
