#include "image_classification.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>

#include "convert.h"
#include "scale_values.h"

namespace classify {

namespace {

// The probabilities as dense.out holds them.
std::array<std::string, 3> printed(const std::array<float, 3>& p) {
    std::array<std::string, 3> text;
    for (size_t i = 0; i < 3; ++i) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", double(p[i]));
        text[i] = buffer;
    }
    return text;
}

// The first of the largest, as the printed numbers read.
size_t likeliest(const std::array<std::string, 3>& p) {
    size_t best = 0;
    for (size_t i = 1; i < 3; ++i)
        if (std::strtod(p[i].c_str(), nullptr) > std::strtod(p[best].c_str(), nullptr)) best = i;
    return best;
}

bool needsQuotes(const std::string& name) {
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '"') return true;
    return false;
}

}  // namespace

std::string printableName(const std::string& image) {
    if (!needsQuotes(image)) return image;
    std::string quoted = "\"";
    for (unsigned char c : image) {
        const char* escape = nullptr;
        switch (c) {
            case '\a': escape = "\\a"; break;
            case '\b': escape = "\\b"; break;
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\v': escape = "\\v"; break;
            case '\f': escape = "\\f"; break;
            case '\r': escape = "\\r"; break;
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
        }
        char octal[5];
        if (!escape && (c < 0x20 || c == 0x7f)) {
            std::snprintf(octal, sizeof octal, "\\%03o", unsigned(c));
            escape = octal;
        }
        if (escape)
            quoted += escape;
        else
            quoted += char(c);
    }
    return quoted + "\"";
}

namespace {

const std::string errorPrefix = "Error: ";

imageResult failed(const std::string& sentence, const std::string& image) {
    imageResult result;
    result.text = errorPrefix + sentence;
    result.image = image;
    return result;
}

}  // namespace

std::string imageResult::error() const { return ok ? std::string() : text.substr(errorPrefix.size()); }

imageResult failure(const std::string& image, const std::string& reason) {
    return failed("could not classify " + printableName(image) + ": " + reason, image);
}

bool imageValues(const std::string& image, prep::fitMode fit, prep::valueScale scale, prep::rgbColour background,
                 std::vector<float>& values, std::string& reason, const prep::imageLimits& limits) {
    const std::string label = image == "-" ? "standard input" : printableName(image);
    try {
        prep::imageInput input = prep::openImageInput(image, limits, label);
        if (input.status != prep::decodeStatus::ok) {
            reason = input.message;
            return false;
        }
        prep::conversionOutcome converted = prep::convertImage(*input.source, input.label, fit, background, limits);
        if (converted.status != prep::decodeStatus::ok) {
            reason = converted.message;
            return false;
        }
        input.source.reset();
        values = prep::dataFileValues(converted.pixels, scale);
        return true;
    } catch (const std::bad_alloc&) {
        reason = "could not classify " + label + ": out of memory.";
        return false;
    }
}

imageResult classifyImage(brelo::classifier& network, const std::string& image, prep::fitMode fit,
                          prep::valueScale scale, prep::rgbColour background, const std::vector<std::string>& labels,
                          decodeBudget* budget) {
    std::vector<float> values;
    std::string reason;
    {
        std::optional<decodeShare> share;
        prep::imageLimits limits;
        if (budget) limits.wholePictures = &share.emplace(*budget);
        if (!imageValues(image, fit, scale, background, values, reason, limits)) return failed(reason, image);
    }
    const brelo::classification result = network.classify(values);
    if (!result.ok()) return failure(image, result.error);
    imageResult classified;
    classified.ok = true;
    classified.image = image;
    classified.probabilities = result.probabilities;
    classified.printed = printed(result.probabilities);
    classified.top = likeliest(classified.printed);
    classified.text = printableName(image) + ":";
    if (labels.size() == 3) classified.text += " " + labels[classified.top];
    for (const std::string& v : classified.printed) classified.text += " " + v;
    return classified;
}

}  // namespace classify
