// From decoded pixels to the network's input: 256 x 256 RGB, channels last.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "composite.h"
#include "decode_image.h"
#include "resize.h"
#include "scale_values.h"

namespace prep {

constexpr int inputSide = 256;

// inputSide * inputSide * 3 values in 0..255, row by row, red green blue.
// row(y) gives source row y; rows are asked for in increasing order.
std::vector<double> toInputPixels(int width, int height, int channels,
                                  const std::function<const unsigned char*(int y)>& row, fitMode fit,
                                  rgbColour background);

std::vector<double> toInputPixels(const decodedImage& image, fitMode fit, rgbColour background);

struct conversionOutcome : decodeResult {
    std::vector<double> pixels;
};

// Decodes row by row straight into the resizing, so that only a few rows of
// the picture exist at a time (except for formats that need it whole). Every
// row is decoded, also those a crop leaves out, so that damage anywhere shows.
conversionOutcome convertImage(byteSource& source, const std::string& label, fitMode fit, rgbColour background,
                               const imageLimits& limits = imageLimits());

// The values of the data file for the pixels, as a reader of the file gets
// them: scaled, then printed as the file prints them (%g, which keeps six
// significant digits of a 0..255 value's six decimals).
std::vector<float> dataFileValues(const std::vector<double>& pixels, valueScale scale);

// Writes the values as a tensor text file; a failure is reported on standard
// error and leaves any earlier file of that name as it was.
bool writeDataFile(std::vector<float>& values, const std::string& path);

}  // namespace prep
