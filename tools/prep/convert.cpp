#include "convert.h"

#include <cstdio>
#include <cstdlib>

#include "core/tensor"

namespace prep {

std::vector<double> toInputPixels(int width, int height, int channels,
                                  const std::function<const unsigned char*(int y)>& row, fitMode fit,
                                  rgbColour background) {
    auto rows = [&](int y, double* out) { premultiplyRow(row(y), channels, width, out); };
    std::vector<double> premultiplied =
        resizeImage(width, height, 4, rows, chooseWindow(width, height, fit), inputSide, inputSide);
    std::vector<double> rgb(size_t(inputSide) * inputSide * 3);
    compositeOnBackground(premultiplied.data(), size_t(inputSide) * inputSide, background, rgb.data());
    return rgb;
}

std::vector<double> toInputPixels(const decodedImage& image, fitMode fit, rgbColour background) {
    const unsigned char* pixels = image.pixels.get();
    const size_t rowBytes = size_t(image.width) * image.channels;
    return toInputPixels(
        image.width, image.height, image.channels, [&](int y) { return pixels + y * rowBytes; }, fit, background);
}

conversionOutcome convertImage(byteSource& source, const std::string& label, fitMode fit, rgbColour background,
                               const imageLimits& limits) {
    conversionOutcome outcome;
    decodeResult result = withImageRows(source, label, limits, [&](imageRows& rows) {
        std::vector<unsigned char> current(size_t(rows.width) * rows.channels);
        int decoded = 0;  // rows so far
        auto row = [&](int y) {
            while (decoded <= y) rows.next(current.data()), ++decoded;
            return current.data();
        };
        outcome.pixels = toInputPixels(rows.width, rows.height, rows.channels, row, fit, background);
        if (decoded < rows.height) row(rows.height - 1);
    });
    static_cast<decodeResult&>(outcome) = result;
    if (result.status != decodeStatus::ok) outcome.pixels.clear();
    return outcome;
}

std::vector<float> dataFileValues(const std::vector<double>& pixels, valueScale scale) {
    std::vector<float> values = scaleValues(pixels, scale);
    char text[64];
    for (float& v : values) {
        std::snprintf(text, sizeof text, "%g", double(v));
        v = std::strtof(text, nullptr);
    }
    return values;
}

bool writeDataFile(std::vector<float>& values, const std::string& path) {
    vetra::tensor<float> input(values.data(), {1, size_t(inputSide), size_t(inputSide), 3}, "");
    return input.write(path);
}

}  // namespace prep
