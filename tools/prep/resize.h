// Resampling an image to a fixed size. Each axis is handled on its own: when
// it shrinks, an output pixel is the average of the source area it covers
// (partly covered source pixels count by the part covered); when it grows,
// output pixels are interpolated linearly between the nearest source pixel
// centres, edges repeated.
#pragma once

#include <functional>
#include <vector>

namespace prep {

enum class fitMode {
    stretch,  // the whole image, its aspect ratio given up
    crop      // the largest centred square
};

struct span {
    int start = 0;
    int length = 0;
};

struct sourceWindow {
    span x, y;
};

// A centred square that cannot sit exactly in the middle sits half a pixel
// towards the top left, so that no resampling by half a pixel blurs it.
sourceWindow chooseWindow(int width, int height, fitMode fit);

struct tap {
    int source;
    double weight;
};

// For each of outputSize pixels, the source pixels it takes and their
// weights, which add up to 1.
std::vector<std::vector<tap>> axisTaps(span window, int outputSize);

// Fills row (width * channels values) with source row y.
using rowSource = std::function<void(int y, double* row)>;

// outWidth * outHeight pixels of channels values each, row by row. Rows are
// fetched one at a time, in order, each once, so the source never has to
// exist as a whole at this precision.
std::vector<double> resizeImage(int width, int height, int channels, const rowSource& rows, sourceWindow window,
                                int outWidth, int outHeight);

}  // namespace prep
