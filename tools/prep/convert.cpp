#include "convert.h"

#include "core/tensor"

namespace prep {

std::vector<double> toInputPixels(const decodedImage& image, fitMode fit, rgbColour background) {
    const unsigned char* pixels = image.pixels.get();
    const size_t rowBytes = size_t(image.width) * image.channels;
    auto rows = [&](int y, double* row) { premultiplyRow(pixels + y * rowBytes, image.channels, image.width, row); };
    std::vector<double> premultiplied = resizeImage(image.width, image.height, 4, rows,
                                                    chooseWindow(image.width, image.height, fit), inputSide, inputSide);
    std::vector<double> rgb(size_t(inputSide) * inputSide * 3);
    compositeOnBackground(premultiplied.data(), size_t(inputSide) * inputSide, background, rgb.data());
    return rgb;
}

bool writeDataFile(std::vector<float>& values, const std::string& path) {
    vetra::tensor<float> input(values.data(), {1, size_t(inputSide), size_t(inputSide), 3}, "");
    return input.write(path);
}

}  // namespace prep
