#include "composite.h"

namespace prep {

void premultiplyRow(const unsigned char* pixels, int channels, int width, double* out) {
    const bool grey = channels <= 2;
    const bool hasAlpha = channels == 2 || channels == 4;
    for (int x = 0; x < width; ++x, pixels += channels, out += 4) {
        // An opaque pixel has alpha exactly 1, so its colour passes unchanged.
        double alpha = hasAlpha ? pixels[channels - 1] / 255.0 : 1.0;
        for (int c = 0; c < 3; ++c) out[c] = (grey ? pixels[0] : pixels[c]) * alpha;
        out[3] = alpha;
    }
}

void compositeOnBackground(const double* premultiplied, size_t count, rgbColour background, double* out) {
    const double colour[3] = {double(background.red), double(background.green), double(background.blue)};
    for (size_t i = 0; i < count; ++i, premultiplied += 4, out += 3) {
        double uncovered = 1.0 - premultiplied[3];
        for (int c = 0; c < 3; ++c) out[c] = premultiplied[c] + colour[c] * uncovered;
    }
}

}  // namespace prep
