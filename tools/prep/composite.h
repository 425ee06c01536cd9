// Colour handling before and after resizing. Pixels are resized as
// premultiplied RGBA (colour times alpha, in 0..255, and alpha in 0..1), which
// gives the same result as compositing each pixel first, because both steps
// are linear; afterwards the alpha left over is filled with the background.
#pragma once

#include <cstddef>

namespace prep {

struct rgbColour {
    unsigned char red = 255, green = 255, blue = 255;
};

// One row of width pixels with channels 1 (grey), 2 (grey, alpha), 3 (RGB)
// or 4 (RGBA) becomes width premultiplied RGBA quadruples.
void premultiplyRow(const unsigned char* pixels, int channels, int width, double* out);

// count premultiplied RGBA quadruples become count RGB triples in 0..255.
void compositeOnBackground(const double* premultiplied, size_t count, rgbColour background, double* out);

}  // namespace prep
